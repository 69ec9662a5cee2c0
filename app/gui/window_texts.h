// The window's added texts in the user's language: Traditional Chinese, as
// the rest of the window, or English for an English locale. The texts of the
// original window stay as they are in every language.
#pragma once

#include <QLocale>
#include <QString>
#include <string>

class QCoreApplication;

namespace mendal {

// The translation's name for `locale` ("mendal_zh_TW"), or empty for English.
QString WindowTranslationName(const QLocale& locale);

// Installs the translation for `locale` (by default the user's) into `app`;
// false when the locale is English or the translation is missing.
bool InstallWindowTranslation(QCoreApplication& app, const QLocale& locale = QLocale::system());

// A line as the window shows it: an added text (a format filled in, its
// values translated where they are added texts too) in the installed
// language; any other line as it is.
QString WindowLine(const std::string& line);

// The time a step has taken, as "m:ss" or "h:mm:ss".
QString ElapsedText(qint64 seconds);

}  // namespace mendal
