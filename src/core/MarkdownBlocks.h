#pragma once
// The codec between a page's blocks (lists of BlockRecord maps) and their
// BlockMarkdown text: the stored page text and the clipboard form of copied
// blocks.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace vorn::ui {

// BlockRecord: a QVariantMap with the keys below. The writer reads them by
// conversion, so maps from QML objects or SQL rows (numbers as text and so
// on) work unchanged; every other key is ignored.
namespace block_keys {
inline constexpr auto blockType = "blockType";
inline constexpr auto content = "content";
inline constexpr auto depth = "depth";
inline constexpr auto checked = "checked";
inline constexpr auto collapsed = "collapsed";
inline constexpr auto language = "language";
inline constexpr auto headingLevel = "headingLevel";
// Added by parseWithSpans.
inline constexpr auto start = "start";
inline constexpr auto end = "end";
inline constexpr auto raw = "raw";
} // namespace block_keys

// The pure functions of the codec, callable without an instance. The
// MarkdownBlocks object forwards to them.
namespace markdown_blocks {

// The deepest nesting the editor model keeps; the writer and the reader clamp
// a todo's depth to it.
inline constexpr int maxDepth = 64;

// "<!-- vorn-blocks v1 -->", the first line of the clipboard form.
QString headerLine();

// The page text: blocks separated by one empty line, ending with a line feed.
QString serializeContent(const QVariantList& blocks);
// The clipboard text: the header line, then the same text as serializeContent.
QString serialize(const QVariantList& blocks);

// BlockRecord maps (all seven keys) in text order; never fails.
QVariantList parse(const QString& markdown);
// As parse, for the markdown source editor and search: each record also has
// `start`, `end` (UTF-16 offsets; end lies past the block's last line feed)
// and `raw`. Paragraphs run to the next blank line.
QVariantList parseWithSpans(const QString& markdown);
// The `content` of each parseWithSpans record, in order, without building
// the records: search reads nothing else, on every page it finds. With
// `blockTypes`, each record's `blockType` is appended there.
QStringList blockContentsWithSpans(const QString& markdown, QStringList* blockTypes = nullptr);
// True when the first non-blank line, trimmed, is the header line.
bool isVornBlocksPayload(const QString& markdown);

// A BlockRecord with exactly the seven keys, values taken as given.
QVariantMap make_block(const QString& blockType, const QString& content, int depth = 0,
                       bool checked = false, bool collapsed = false,
                       const QString& language = QString(), int headingLevel = 0);

// Drops trailing line feeds only; carriage returns and other spaces stay.
QString trim_right_newlines(const QString& text);
// "[title](vorn://page/id)" from a "link" block's "id|title" content.
QString link_to_markdown(const QString& content);
// The line tests below take one line, without its line feed.
bool is_bulleted_list_item(const QString& line);

// Rich block lines: image, columns and kanban blocks keep JSON in `content`
// and are one line each in the text.
QString image_to_markdown(const QString& content);
// The image JSON ({"h","src","w"}, compact) of an image line, else nothing.
std::optional<QString> parse_image(const QString& rawLine);
// The columns JSON exactly as written on a columns comment line, else nothing.
std::optional<QString> parse_columns(const QString& rawLine);
// The board JSON, compact with sorted keys, of a kanban comment line, else
// nothing (also when its `columns` is not an array).
std::optional<QString> parse_kanban(const QString& rawLine);
// The board of a new kanban block: "To Do" (one card), "Doing", "Done".
QString default_kanban_json();
// {"cols":["",""]}, written for a columns block with empty content.
QString default_columns_json();

} // namespace markdown_blocks

// The QML singleton `MarkdownBlocks` (module "vorn" 1.0). Stateless: native
// code may also make a temporary instance, or call markdown_blocks directly.
class MarkdownBlocks : public QObject {
    Q_OBJECT
public:
    explicit MarkdownBlocks(QObject* parent = nullptr);

    // The one process-wide instance, owned by native code.
    static MarkdownBlocks* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    static QString headerLine() { return markdown_blocks::headerLine(); }

    Q_INVOKABLE QString serializeContent(const QVariantList& blocks) const
    {
        return markdown_blocks::serializeContent(blocks);
    }
    Q_INVOKABLE QString serialize(const QVariantList& blocks) const
    {
        return markdown_blocks::serialize(blocks);
    }
    Q_INVOKABLE QVariantList parse(const QString& markdown) const
    {
        return markdown_blocks::parse(markdown);
    }
    Q_INVOKABLE QVariantList parseWithSpans(const QString& markdown) const
    {
        return markdown_blocks::parseWithSpans(markdown);
    }
    Q_INVOKABLE bool isVornBlocksPayload(const QString& markdown) const
    {
        return markdown_blocks::isVornBlocksPayload(markdown);
    }
};

} // namespace vorn::ui
