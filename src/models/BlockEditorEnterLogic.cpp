#include "BlockEditorEnterLogic.h"

namespace vorn::ui {

namespace {

const QString kNoop = QStringLiteral("noop");
const QString kConvertTodo = QStringLiteral("convertTodoToParagraph");
const QString kConvertBulleted = QStringLiteral("convertBulletedToParagraph");
const QString kInsert = QStringLiteral("insert");
const QString kParagraph = QStringLiteral("paragraph");
const QString kTodo = QStringLiteral("todo");
const QString kBulleted = QStringLiteral("bulleted");
const QString kKanban = QStringLiteral("kanban");

// A value that QML left out (undefined) or set to null counts as missing.
bool present(const QVariantMap& params, const char* key)
{
    const QVariant value = params.value(QLatin1String(key));
    return value.isValid() && !value.isNull();
}

int intOr(const QVariantMap& params, const char* key, int fallback)
{
    if (!present(params, key))
        return fallback;
    bool ok = false;
    // A value that is there but doesn't convert, such as "abc", also gives the fallback.
    const int value = params.value(QLatin1String(key)).toInt(&ok);
    return ok ? value : fallback;
}

QString stringOr(const QVariantMap& params, const char* key, const QString& fallback)
{
    return present(params, key) ? params.value(QLatin1String(key)).toString() : fallback;
}

QVariantMap insertAction(int index, const QString& type, const QString& content, int caret)
{
    return {{QStringLiteral("kind"), kInsert},
            {QStringLiteral("insertIndex"), index},
            {QStringLiteral("newBlockType"), type},
            {QStringLiteral("initialContent"), content},
            {QStringLiteral("focusCursorPos"), caret}};
}

} // namespace

BlockEditorEnterLogic::BlockEditorEnterLogic(QObject* parent) : QObject(parent) {}

QString BlockEditorEnterLogic::bullet_start_text()
{
    return QStringLiteral("- ");
}

QVariantMap BlockEditorEnterLogic::enter_action(const QVariantMap& params)
{
    // The fallback -1 leads to "noop" below, as no row can be named without an index.
    const int blockIndex = intOr(params, "blockIndex", -1);
    const int cursorPos = intOr(params, "cursorPos", -1);
    QString blockType = stringOr(params, "blockType", kParagraph);
    if (blockType.isEmpty())
        blockType = kParagraph;
    const QString content = stringOr(params, "content", QString());
    const QString trimmed = content.trimmed();

    if (blockIndex < 0)
        return {{QStringLiteral("kind"), kNoop}};
    if (blockType == kTodo && content.isEmpty())
        return {{QStringLiteral("kind"), kConvertTodo}};
    // A fresh row's "- " trims to "-", so Enter on a bullet without text of its own ends the list.
    if (blockType == kBulleted
        && (trimmed.isEmpty() || trimmed == QStringLiteral("\u2022") || trimmed == QStringLiteral("-")
            || trimmed == QStringLiteral("*")))
        return {{QStringLiteral("kind"), kConvertBulleted}};
    // Decided before the cursor is looked at: a board always gets its new paragraph below it.
    if (blockType == kKanban)
        return insertAction(blockIndex + 1, kParagraph, QString(), 0);

    // At the start of a text the new row takes this block's index and pushes it down: block 3
    // gives insertIndex 3, otherwise 4. An empty block or a missing cursor position (-1) inserts
    // below.
    const bool above = cursorPos == 0 && !content.isEmpty();
    const int index = above ? blockIndex : blockIndex + 1;
    if (blockType == kTodo)
        return insertAction(index, kTodo, QString(), 0);
    // The caret goes behind the marker, at 2 for "- ", so typing continues after it.
    if (blockType == kBulleted)
        return insertAction(index, kBulleted, bullet_start_text(), static_cast<int>(bullet_start_text().size()));
    return insertAction(index, kParagraph, QString(), 0);
}

} // namespace vorn::ui
