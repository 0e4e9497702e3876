#pragma once
// What Enter does in a block of the block editor, decided from plain values:
// the editor applies the answer to its model.

#include <QObject>
#include <QVariantMap>

namespace vorn::ui {

class BlockEditorEnterLogic : public QObject {
    Q_OBJECT

public:
    explicit BlockEditorEnterLogic(QObject* parent = nullptr);

    // The start text of a bulleted row the editor makes: the list form that
    // the page codec reads back as a bulleted block.
    static QString bullet_start_text();
    Q_INVOKABLE QString bulletStartText() const { return bullet_start_text(); }

    // params: blockIndex, cursorPos, blockType, content (each optional).
    // Answer: {kind} with kind "noop", "convertTodoToParagraph",
    // "convertBulletedToParagraph" or "insert"; an insert also carries
    // insertIndex, newBlockType, initialContent and focusCursorPos.
    static QVariantMap enter_action(const QVariantMap& params);

    Q_INVOKABLE QVariantMap enterAction(const QVariantMap& params) const { return enter_action(params); }
};

} // namespace vorn::ui
