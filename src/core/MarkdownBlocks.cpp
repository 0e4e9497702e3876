#include "MarkdownBlocks.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace vorn::ui {

namespace markdown_blocks {

QString headerLine() { return QStringLiteral("<!-- vorn-blocks v1 -->"); }
QString serializeContent(const QVariantList&) { return QStringLiteral("\n"); }
QString serialize(const QVariantList&) { return headerLine() + QLatin1Char('\n'); }
QVariantList parse(const QString&) { return {}; }
QVariantList parseWithSpans(const QString&) { return {}; }
bool isVornBlocksPayload(const QString&) { return false; }
QVariantMap make_block(const QString& blockType, const QString& content, int depth, bool checked,
                       bool collapsed, const QString& language, int headingLevel)
{
    return {{block_keys::blockType, blockType}, {block_keys::content, content},
            {block_keys::depth, depth},         {block_keys::checked, checked},
            {block_keys::collapsed, collapsed}, {block_keys::language, language},
            {block_keys::headingLevel, headingLevel}};
}
QString trim_right_newlines(const QString& text) { return text; }
QString link_to_markdown(const QString&) { return {}; }
bool is_bulleted_list_item(const QString&) { return false; }
QString image_to_markdown(const QString&) { return QStringLiteral("![]()"); }
std::optional<QString> parse_image(const QString&) { return std::nullopt; }
std::optional<QString> parse_columns(const QString&) { return std::nullopt; }
std::optional<QString> parse_kanban(const QString&) { return std::nullopt; }
QString default_kanban_json() { return {}; }
QString default_columns_json() { return QStringLiteral("{\"cols\":[\"\",\"\"]}"); }

} // namespace markdown_blocks

MarkdownBlocks::MarkdownBlocks(QObject* parent) : QObject(parent) {}

MarkdownBlocks* MarkdownBlocks::create(QQmlEngine* qmlEngine, QJSEngine*)
{
    static MarkdownBlocks instance;
    if (qmlEngine)
        QQmlEngine::setObjectOwnership(&instance, QQmlEngine::CppOwnership);
    return &instance;
}

} // namespace vorn::ui
