#pragma once
// Rewriting every match of a pattern in a text, as the import and export
// formats do for links, attachments and tasks.

#include <QRegularExpression>
#include <QString>
#include <QStringView>

namespace vorn::ui {

// A replacement for every match of `pattern` by `replace`, text between
// matches copied unchanged; the replacement is never searched again.
template <typename Replace>
QString replace_matches(const QString& text, const QRegularExpression& pattern, Replace replace)
{
    QString out;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replace(m);
        last = m.capturedEnd();
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

} // namespace vorn::ui
