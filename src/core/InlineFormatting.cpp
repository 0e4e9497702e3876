/*
 * Works out the text, selection and cursor that follow from putting markers around a selection or
 * taking them off. wrapSelectionImpl computes them and wrapSelection packs them into a map for
 * QML. The input is left unchanged, so the caller has to apply the result.
 */
#include "InlineFormatting.h"

#include <QJSEngine>

#include <algorithm>

namespace vorn::ui {
namespace {

struct WrapResult {
    QString text;
    int selectionStart = 0;
    int selectionEnd = 0;
    int cursorPosition = 0;
};

WrapResult wrapSelectionImpl(const QString& text, int selectionStart, int selectionEnd,
                             int cursorPosition, const QString& prefix, const QString& suffix,
                             bool toggle)
{
    const int length = int(text.size());
    const int pl = int(prefix.size());
    const int sl = int(suffix.size());

    bool hasSelection = selectionStart >= 0 && selectionEnd >= 0;
    int start = 0;
    int end = 0;
    if (hasSelection) {
        // The ends may come reversed or lie past the text: 9 and 2 in a text of 5 become 2 and 5.
        // Ends that clamp to one place count as no selection.
        start = std::clamp(std::min(selectionStart, selectionEnd), 0, length);
        end = std::clamp(std::max(selectionStart, selectionEnd), 0, length);
        hasSelection = start != end;
    }

    if (!hasSelection) {
        const int pos = std::clamp(cursorPosition, 0, length);
        // The cursor lands between the markers: "ab" at 1 with "**" gives "a****b" and 3.
        const int inside = pos + pl;
        return {text.left(pos) + prefix + suffix + text.mid(pos), inside, inside, inside};
    }

    const QStringView view(text);
    const bool unwrap = toggle && pl > 0 && sl > 0 && start >= pl && end + sl <= length
        && view.mid(start - pl, pl) == prefix && view.mid(end, sl) == suffix;
    if (unwrap) {
        // Removing the prefix shifts the selection left: 2 to 4 in "**ab**" becomes 0 to 2 in
        // "ab".
        return {text.left(start - pl) + text.mid(start, end - start) + text.mid(end + sl),
                start - pl, end - pl, end - pl};
    }
    return {text.left(start) + prefix + text.mid(start, end - start) + suffix + text.mid(end),
            start + pl, end + pl, end + pl};
}

} // namespace

InlineFormatting::InlineFormatting(QObject* parent)
    : QObject(parent)
{
}

InlineFormatting* InlineFormatting::create(QQmlEngine*, QJSEngine*)
{
    static InlineFormatting instance;
    // The instance is static, so the script engine must not delete it.
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}

QVariantMap InlineFormatting::wrapSelection(const QString& text, int selectionStart,
                                            int selectionEnd, int cursorPosition,
                                            const QString& prefix, const QString& suffix,
                                            bool toggle) const
{
    const WrapResult r = wrapSelectionImpl(text, selectionStart, selectionEnd, cursorPosition,
                                           prefix, suffix, toggle);
    QVariantMap map;
    map.insert(QStringLiteral("text"), r.text);
    map.insert(QStringLiteral("selectionStart"), r.selectionStart);
    map.insert(QStringLiteral("selectionEnd"), r.selectionEnd);
    map.insert(QStringLiteral("cursorPosition"), r.cursorPosition);
    return map;
}

} // namespace vorn::ui
