/*
 * Translates lines after they have been filled in: each line is matched against patterns made from
 * the known source texts, its values are captured, and the translated format is filled with them
 * again. The patterns are built on first use and shared by later calls. The lookup goes through
 * the application's installed translators, so WindowLine gives the source wording until a
 * translation is installed. Elapsed times are formatted here too, without any translation.
 */
#include "app/gui/window_texts.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTranslator>
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/gui/added_texts.h"

namespace mendal {
namespace {

constexpr char kContext[] = "Mendal";

struct AddedText {
    const char* source;
    QRegularExpression pattern;  // the filled-in format, each value captured
};

// Longest first, so that a format that holds another one's words wins.
const std::vector<AddedText>& AddedTexts() {
    static const std::vector<AddedText> texts = [] {
        std::vector<AddedText> out;
        for (const char* source : added::kTexts) {
            const QStringList pieces = QString::fromUtf8(source).split(QStringLiteral("%s"));
            QStringList escaped;
            for (const QString& piece : pieces) escaped << QRegularExpression::escape(piece);
            // The groups are greedy, so an earlier slot takes as much as it can: "copy %s to %s"
            // on "copy a to b to c" captures "a to b" and "c".
            out.push_back({source, QRegularExpression(QRegularExpression::anchoredPattern(
                                       escaped.join(QStringLiteral("(.*)"))))});
        }
        std::stable_sort(out.begin(), out.end(), [](const AddedText& a, const AddedText& b) {
            return std::strlen(a.source) > std::strlen(b.source);
        });
        return out;
    }();
    return texts;
}

QString Translate(const QString& line, int depth) {
    // WindowLine starts at 0, so a line, its values and their values are looked up; the limit ends
    // the recursion for a format that captures the whole line again.
    if (depth > 2) return line;
    for (const AddedText& text : AddedTexts()) {
        const QRegularExpressionMatch m = text.pattern.match(line);
        if (!m.hasMatch()) continue;
        const QString format = QCoreApplication::translate(kContext, text.source);
        std::vector<std::string> values;
        for (int i = 1; i <= m.lastCapturedIndex(); ++i) {
            values.push_back(Translate(m.captured(i), depth + 1).toStdString());
        }
        // Fill() takes the values as they are: a "%s" in one is no slot.
        std::string filled = format.toStdString();
        std::string out;
        size_t at = 0;
        for (const std::string& value : values) {
            const size_t slot = filled.find("%s", at);
            // Values go into the slots in source order; a translation with fewer slots drops the
            // remaining values.
            if (slot == std::string::npos) break;
            out += filled.substr(at, slot - at) + value;
            at = slot + 2;
        }
        out += filled.substr(at);
        return QString::fromStdString(out);
    }
    return line;
}

}  // namespace

QString WindowTranslationName(const QLocale& locale) {
    if (locale.language() == QLocale::English) return {};
    return QStringLiteral("mendal_zh_TW");
}

bool InstallWindowTranslation(QCoreApplication& app, const QLocale& locale) {
    const QString name = WindowTranslationName(locale);
    if (name.isEmpty()) return false;
    auto* translator = new QTranslator(&app);
    if (!translator->load(name, QStringLiteral(":/translations"))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QString WindowLine(const std::string& line) {
    return Translate(QString::fromStdString(line), 0);
}

QString ElapsedText(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    // 3725 seconds split into 1, 2 and 5 and give "1:02:05"; 65 seconds give "1:05", since minutes
    // are padded only behind an hour.
    const QString mmss = QStringLiteral("%1:%2")
                             .arg(m, h ? 2 : 1, 10, QLatin1Char('0'))
                             .arg(s, 2, 10, QLatin1Char('0'));
    return h ? QStringLiteral("%1:%2").arg(h).arg(mmss) : mmss;
}

}  // namespace mendal
