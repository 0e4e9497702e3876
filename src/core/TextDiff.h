#pragma once
// Content patches: the compact JSON form of a line patch between two versions
// of a page's markdown, as stored by the pending-page journal and sent to peers.

#include "text_diff.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace vorn {

// {"del":[...],"ins":[[at,[lines]]...],"rep":[[line,start,length,text]...]},
// compact, keys sorted, a key only when its list is non-empty; the empty
// string for the empty patch.
QString write_content_patch(const LinePatch& patch);

// The line patch a content patch holds, or no value when the text is not a
// well-formed content patch: not a JSON object, a list that is not an array,
// an element of the wrong shape, or a number that is not a non-negative
// integer. Blank text is not a patch here; callers treat it as "no change".
std::optional<LinePatch> read_content_patch(const QString& patchJson);

namespace ui {

class TextDiff : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit TextDiff(QObject* parent = nullptr);

    // QML singleton factory: one instance per engine, owned by the engine.
    static TextDiff* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // The content patch from base to target, or an empty string when nothing
    // changed (equal texts, or texts that differ in carriage returns only).
    Q_INVOKABLE QString computeContentPatch(const QString& baseMarkdown, const QString& targetMarkdown) const;

    // The base with the patch applied; the base unchanged for a blank patch; a
    // null string when the patch is malformed or does not fit. A patch whose
    // result is empty gives an empty but non-null string; native code should
    // prefer tryApplyContentPatch, which cannot be misread.
    Q_INVOKABLE QString applyContentPatch(const QString& baseMarkdown, const QString& patchJson) const;

    static QString applyContentPatchStatic(const QString& baseMarkdown, const QString& patchJson);

    // Merges two versions of a page's text against the version both came
    // from: {status, text}, status as three_way_merge_text reports it. While
    // the three texts have the same block structure the merge goes block by
    // block, so a long page stays within the line merge's limit. Where both
    // sides changed the same text, the result keeps both: the local side
    // between "<<<<<<< ours" and "=======", the other up to ">>>>>>> theirs"
    // (written "\\>>>>>>> theirs" so it stays a paragraph), each marker a
    // paragraph of its own; status 2 keeps both whole texts that way.
    Q_INVOKABLE QVariantMap mergePageText(const QString& baseMarkdown, const QString& oursMarkdown,
                                          const QString& theirsMarkdown) const;
    static QVariantMap merge_page_text(const QString& baseMarkdown, const QString& oursMarkdown,
                                       const QString& theirsMarkdown);

    // As applyContentPatch, with "did not apply" as no value, so an empty
    // result text is never mistaken for a refused patch.
    static std::optional<QString> tryApplyContentPatch(const QString& baseMarkdown, const QString& patchJson);
};

} // namespace ui
} // namespace vorn
