// A page to hand back with a drive: its runs from the history as one
// self-contained HTML file (no network, no script), the verify's speed
// across the drive drawn as inline SVG.
#pragma once

#include <string>
#include <vector>

#include "frontend/history.h"

namespace mendal::history {

std::string ReportHtml(const std::vector<RunRow>& runs);

// `text` with the characters HTML gives a meaning escaped.
std::string HtmlEscape(const std::string& text);

// The SVG plot of a verify's figures (RunEnd::check's "verify"); empty when
// there are no speeds to draw.
std::string SpeedPlotSvg(const std::string& checkFigures);

}  // namespace mendal::history
