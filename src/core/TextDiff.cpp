/*
 * Writes line patches as compact JSON, reads and checks them, applies them to page text, and
 * merges two edited copies of a page against their common base. Qt strings become UTF-8 bytes
 * before each call that computes, applies or merges, and the results are turned back into strings.
 * The writer and reader share one layout, so a change to one needs the same change in the other. A
 * merge first pairs the three texts block by block and turns to the text as a whole when their
 * blocks don't line up. The functions here keep nothing between calls.
 */
#include "TextDiff.h"

#include "MarkdownBlocks.h"
#include "three_way_merge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QQmlEngine>
#include <QStringDecoder>

namespace vorn {

namespace {

const QString kDelKey = QStringLiteral("del");
const QString kInsKey = QStringLiteral("ins");
const QString kRepKey = QStringLiteral("rep");

// Qt's plain decoding takes a leading U+FEFF for a byte order mark and drops
// it; a page's text, or a line of it, may begin with that character.
QString from_utf8(std::string_view bytes)
{
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (!view.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(view);
    // ConvertInitialBom has the decoder treat the mark as text: the bytes EF BB BF 61 give two
    // characters, U+FEFF and "a".
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(view);
}

// A JSON number holding an exact non-negative integer; anything else makes
// the patch malformed.
std::optional<std::uint64_t> read_index(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // A number with a fraction, such as 1.5, has no integer form and yields the default -1, so the
    // one test below refuses it together with real negatives.
    const qint64 k = value.toInteger(-1);
    if (k < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(k);
}

std::optional<std::string> read_text(const QJsonValue& value)
{
    // Without this test a number or null would turn into an empty string and pass for an empty
    // line.
    if (!value.isString())
        return std::nullopt;
    return value.toString().toStdString();
}

// A missing list is an empty one; a present list must be an array.
std::optional<QJsonArray> read_list(const QJsonObject& object, const QString& key)
{
    // Absent and null differ: a missing "del" is an empty list, but "del": null is present, is no
    // array, and fails the whole patch.
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return QJsonArray();
    if (!it->isArray())
        return std::nullopt;
    return it->toArray();
}

} // namespace

QString write_content_patch(const LinePatch& patch)
{
    if (patch.empty())
        return QString();
    QJsonObject object;
    if (!patch.del.empty()) {
        QJsonArray del;
        for (std::uint64_t d : patch.del)
            del.append(static_cast<qint64>(d));
        object.insert(kDelKey, del);
    }
    if (!patch.ins.empty()) {
        QJsonArray ins;
        for (const LinePatch::Insertion& insertion : patch.ins) {
            QJsonArray lines;
            for (const std::string& line : insertion.lines)
                lines.append(from_utf8(line));
            // The lines go in as one nested array, so an entry has exactly the two elements the
            // reader insists on, however many lines it inserts.
            ins.append(QJsonArray{static_cast<qint64>(insertion.at), lines});
        }
        object.insert(kInsKey, ins);
    }
    if (!patch.rep.empty()) {
        QJsonArray rep;
        for (const LinePatch::Replacement& r : patch.rep) {
            // The order is line, start, length, text, and the reader takes the fields by position.
            // The text passes through a QString, so it has to be whole UTF-8 characters to come
            // back unchanged.
            rep.append(QJsonArray{static_cast<qint64>(r.line), static_cast<qint64>(r.start),
                                  static_cast<qint64>(r.length), from_utf8(r.text)});
        }
        object.insert(kRepKey, rep);
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// All or nothing: one bad entry refuses the patch, so no half-read patch is ever returned. Only
// the shape is checked here, not whether the numbers fit a text. Unknown keys are ignored and "{}"
// reads as an empty patch, but an empty string is not JSON and is refused.
std::optional<LinePatch> read_content_patch(const QString& patchJson)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(patchJson.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const auto del = read_list(object, kDelKey);
    const auto ins = read_list(object, kInsKey);
    const auto rep = read_list(object, kRepKey);
    if (!del || !ins || !rep)
        return std::nullopt;

    LinePatch patch;
    patch.del.reserve(static_cast<std::size_t>(del->size()));
    for (const QJsonValue& item : *del) {
        const auto index = read_index(item);
        if (!index)
            return std::nullopt;
        patch.del.push_back(*index);
    }

    patch.ins.reserve(static_cast<std::size_t>(ins->size()));
    for (const QJsonValue& item : *ins) {
        if (!item.isArray())
            return std::nullopt;
        const QJsonArray pair = item.toArray();
        // [4, ["a", "b"]] is accepted and [4, "a"] is not; an empty list of lines passes.
        if (pair.size() != 2 || !pair.at(1).isArray())
            return std::nullopt;
        const auto at = read_index(pair.at(0));
        if (!at)
            return std::nullopt;
        LinePatch::Insertion insertion;
        insertion.at = *at;
        const QJsonArray lines = pair.at(1).toArray();
        insertion.lines.reserve(static_cast<std::size_t>(lines.size()));
        for (const QJsonValue& line : lines) {
            auto text = read_text(line);
            if (!text)
                return std::nullopt;
            insertion.lines.push_back(std::move(*text));
        }
        patch.ins.push_back(std::move(insertion));
    }

    patch.rep.reserve(static_cast<std::size_t>(rep->size()));
    for (const QJsonValue& item : *rep) {
        if (!item.isArray())
            return std::nullopt;
        const QJsonArray fields = item.toArray();
        if (fields.size() != 4)
            return std::nullopt;
        const auto line = read_index(fields.at(0));
        const auto start = read_index(fields.at(1));
        const auto length = read_index(fields.at(2));
        auto text = read_text(fields.at(3));
        if (!line || !start || !length || !text)
            return std::nullopt;
        patch.rep.push_back({*line, *start, *length, std::move(*text)});
    }
    return patch;
}

namespace ui {

TextDiff::TextDiff(QObject* parent)
    : QObject(parent)
{
}

// The QML engine becomes the parent, so the object is destroyed along with it.
TextDiff* TextDiff::create(QQmlEngine* qmlEngine, QJSEngine* jsEngine)
{
    Q_UNUSED(jsEngine);
    return new TextDiff(qmlEngine);
}

QString TextDiff::computeContentPatch(const QString& baseMarkdown, const QString& targetMarkdown) const
{
    // The views handed on point into these arrays, so both have to stay alive until the patch is
    // computed.
    const QByteArray base = baseMarkdown.toUtf8();
    const QByteArray target = targetMarkdown.toUtf8();
    const LinePatch patch = compute_line_patch(std::string_view(base.constData(), static_cast<std::size_t>(base.size())),
                                               std::string_view(target.constData(), static_cast<std::size_t>(target.size())),
                                               kLineTableCellLimit);
    return write_content_patch(patch);
}

// A refused patch gives a null string, while a patch that empties the page gives an empty one that
// is not null. Callers have to tell them apart with isNull(), not isEmpty().
QString TextDiff::applyContentPatch(const QString& baseMarkdown, const QString& patchJson) const
{
    return tryApplyContentPatch(baseMarkdown, patchJson).value_or(QString());
}

QString TextDiff::applyContentPatchStatic(const QString& baseMarkdown, const QString& patchJson)
{
    return TextDiff().applyContentPatch(baseMarkdown, patchJson);
}

std::optional<QString> TextDiff::tryApplyContentPatch(const QString& baseMarkdown, const QString& patchJson)
{
    // This has to come before the parsing, which would refuse a blank string, the very form
    // write_content_patch gives an empty patch.
    if (patchJson.trimmed().isEmpty())
        return baseMarkdown;
    const std::optional<LinePatch> patch = read_content_patch(patchJson);
    if (!patch)
        return std::nullopt;
    const QByteArray base = baseMarkdown.toUtf8();
    const std::optional<std::string> result =
        apply_line_patch(std::string_view(base.constData(), static_cast<std::size_t>(base.size())), *patch);
    if (!result)
        return std::nullopt;
    QString text = from_utf8(*result);
    // Keep an applied empty result apart from the null string of a refusal.
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

namespace {

const QString kStatusKey = QStringLiteral("status");
const QString kTextKey = QStringLiteral("text");
const QString kOursMarker = QStringLiteral("<<<<<<< ours");
const QString kSeparatorMarker = QStringLiteral("=======");
// The closing marker as page text: a line that begins with ">" would be read
// back as a quote block.
const QString kTheirsMarkerText = QString::fromUtf8(kTheirsMarkerPageLine.data(), kTheirsMarkerPageLine.size());

QVariantMap merged(int status, const QString& text)
{
    return {{kStatusKey, status}, {kTextKey, text}};
}

// The byte arrays own what the views point at for the length of the call. The merge of single
// blocks keeps the default markers because it uses the merged text only when it is clean; the
// merge of whole pages asks for PageBlocks.
MergeResult merge_strings(const QString& base, const QString& ours, const QString& theirs,
                          ConflictMarkers markers = ConflictMarkers::Lines)
{
    const QByteArray b = base.toUtf8();
    const QByteArray o = ours.toUtf8();
    const QByteArray t = theirs.toUtf8();
    return three_way_merge_text(std::string_view(b.constData(), static_cast<std::size_t>(b.size())),
                                std::string_view(o.constData(), static_cast<std::size_t>(o.size())),
                                std::string_view(t.constData(), static_cast<std::size_t>(t.size())), markers);
}

// Content is not compared: two paragraphs with different words match, a level 2 heading and a
// level 3 one don't. A key missing from both maps counts as equal.
bool same_shape(const QVariantMap& a, const QVariantMap& b)
{
    using namespace block_keys;
    for (const char* key : {blockType, depth, checked, collapsed, language, headingLevel}) {
        if (a.value(QLatin1String(key)) != b.value(QLatin1String(key)))
            return false;
    }
    return true;
}

// Blocks are paired by position alone, so one paragraph added to a page of three already makes the
// structures differ.
bool same_structure(const QVariantList& a, const QVariantList& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!same_shape(a.at(i).toMap(), b.at(i).toMap()))
            return false;
    }
    return true;
}

// Markers are paragraph blocks of their own, so they pass through the same serializer as the
// page's blocks.
QVariantMap marker_block(const QString& text)
{
    return markdown_blocks::make_block(QStringLiteral("paragraph"), text);
}

// Trailing newlines are trimmed first so that one blank line stands on each side of the separator.
// In Markdown a row of "=" directly under a line of text would turn that text into a heading.
QString both_whole_texts(const QString& ours, const QString& theirs)
{
    return kOursMarker + QStringLiteral("\n\n") + markdown_blocks::trim_right_newlines(ours)
        + QStringLiteral("\n\n") + kSeparatorMarker + QStringLiteral("\n\n")
        + markdown_blocks::trim_right_newlines(theirs) + QStringLiteral("\n\n") + kTheirsMarkerText
        + QStringLiteral("\n");
}

} // namespace

QVariantMap TextDiff::mergePageText(const QString& baseMarkdown, const QString& oursMarkdown,
                                    const QString& theirsMarkdown) const
{
    return merge_page_text(baseMarkdown, oursMarkdown, theirsMarkdown);
}

QVariantMap TextDiff::merge_page_text(const QString& base, const QString& ours, const QString& theirs)
{
    // When at most one side changed, or both made the same change, the winning text is returned as
    // it was given, without being parsed and serialized again.
    if (ours == theirs || theirs == base)
        return merged(MergeResult::kClean, ours);
    if (ours == base)
        return merged(MergeResult::kClean, theirs);

    const QVariantList baseBlocks = markdown_blocks::parse(base);
    const QVariantList ourBlocks = markdown_blocks::parse(ours);
    const QVariantList theirBlocks = markdown_blocks::parse(theirs);
    // Both sides must match the base block for block. The test for an empty base keeps three texts
    // without blocks from matching trivially and merging into an empty list.
    if (!baseBlocks.isEmpty() && same_structure(baseBlocks, ourBlocks) && same_structure(baseBlocks, theirBlocks)) {
        const QString contentKey = QLatin1String(block_keys::content);
        int status = MergeResult::kClean;
        QVariantList out;
        out.reserve(ourBlocks.size());
        for (qsizetype i = 0; i < ourBlocks.size(); ++i) {
            QVariantMap mine = ourBlocks.at(i).toMap();
            const QVariantMap other = theirBlocks.at(i).toMap();
            const QString b = baseBlocks.at(i).toMap().value(contentKey).toString();
            const QString o = mine.value(contentKey).toString();
            const QString t = other.value(contentKey).toString();
            // The rule used above for whole pages, now for one block's content. With base "a",
            // ours "a" and theirs "b", the other block is taken whole, including fields same_shape
            // doesn't compare.
            if (o == t || t == b) {
                out << mine;
                continue;
            }
            if (o == b) {
                out << other;
                continue;
            }
            const MergeResult result = merge_strings(b, o, t);
            if (result.status == MergeResult::kClean) {
                // Only the content is replaced, so the other fields stay as in our block.
                mine.insert(contentKey, QString::fromStdString(result.text));
                out << mine;
                continue;
            }
            // Every status but clean counts as a conflict here, a fallback included. The text from
            // merge_strings is dropped; five blocks take the place of one, holding both versions
            // whole between markers, and the loop goes on merging the blocks after them.
            status = MergeResult::kConflict;
            out << marker_block(kOursMarker) << mine << marker_block(kSeparatorMarker) << other
                << marker_block(kTheirsMarkerText);
        }
        return merged(status, markdown_blocks::serializeContent(out));
    }

    const MergeResult result = merge_strings(base, ours, theirs, ConflictMarkers::PageBlocks);
    // The merge's own text is not used on a fallback: both pages are given in full, and the status
    // still tells the caller which case it was.
    if (result.status == MergeResult::kFallback)
        return merged(result.status, both_whole_texts(ours, theirs));
    return merged(result.status, QString::fromStdString(result.text));
}

} // namespace ui
} // namespace vorn
