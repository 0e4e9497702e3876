/*
 * Turns the stored content strings of column, image and kanban blocks into values for a view and
 * back, with static functions that share no state between calls. write_columns asks read_columns
 * first whether the content can be rewritten, so both follow one rule. An image source passes
 * loadable_image_source before natural_image_size opens a file or decodes bytes, and the frame
 * functions clamp stored, natural or dragged sizes. The kanban lookups match by value and use the
 * old index to choose between equal candidates.
 */
#include "BlockContent.h"

#include "datastore_shared.h"
#include "nearest_match.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageIOHandler>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

constexpr auto kColsKey = "cols";
constexpr auto kAttachmentPrefix = "image://attachments/";
constexpr auto kDataImagePrefix = "data:image/";

// The lower bound of both sides. A width has no constant upper bound, since the area's width
// limits it.
constexpr double kMinFrameSide = 80;
constexpr double kMaxFrameHeight = 1200;
constexpr double kMinNaturalHeight = 120;
constexpr double kMaxNaturalHeight = 360;
constexpr double kLoadingHeight = 160;

QStringList twoEmptyColumns()
{
    return {QString(), QString()};
}

QVariantMap columnsResult(const QStringList& cols, bool writable)
{
    return {{QStringLiteral("cols"), cols}, {QStringLiteral("writable"), writable}};
}

// The text a scalar column entry shows; false for entries that are not
// scalars.
bool columnText(const QJsonValue& value, QString* text)
{
    switch (value.type()) {
    case QJsonValue::String:
        *text = value.toString();
        return true;
    // The shortest form that reads back as the same double: 3 gives "3" and 0.1 gives "0.1". After
    // write_columns the entry is stored as a string.
    case QJsonValue::Double:
        *text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        return true;
    case QJsonValue::Bool:
        *text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    case QJsonValue::Null:
        text->clear();
        return true;
    // Nested arrays and objects have no text that could be written back without loss.
    default:
        return false;
    }
}

bool parseObject(const QString& content, QJsonObject* object)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content.toUtf8(), &error);
    // On failure `object` stays untouched, so callers keep the value they started with.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    *object = document.object();
    return true;
}

// A stored size as a number: 0 when absent, not a number, negative or not
// finite.
double sizeValue(const QJsonValue& value)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        // " 120.5 " gives 120.5, while "12px" fails as a whole and counts as 0. Texts such as
        // "inf" and "nan" do parse, hence the finite check at the end.
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            number = 0;
    }
    return std::isfinite(number) && number > 0 ? number : 0;
}

QString roundedSize(double value)
{
    // 120.5 becomes "121"; a negative or non-finite value becomes "0", which read_image reports as
    // no size. The integer cast keeps exponents out of the text.
    const double rounded = std::isfinite(value) ? std::floor(value + 0.5) : 0;
    return QString::number(static_cast<qint64>(std::max(0.0, rounded)));
}

QString jsonString(const QString& text)
{
    // A JSON document holds an array or object at its top, so the text is escaped inside a
    // one-element array and the two brackets are cut off.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QSize orientedSize(QImageReader& reader)
{
    reader.setAutoTransform(true);
    // size() gives the size as stored, whatever the auto-transform setting, so a quarter turn is
    // applied by hand. The Rotate90 bit is also set in the 270 degree and mirrored quarter turns:
    // a picture stored as 4000x3000 with any of them gives 3000x4000.
    QSize size = reader.size();
    if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

} // namespace

BlockContent::BlockContent(QObject* parent) : QObject(parent) {}

QVariantMap BlockContent::read_columns(const QString& content)
{
    if (content.isEmpty())
        return columnsResult(twoEmptyColumns(), true);
    QJsonObject object;
    if (!parseObject(content, &object))
        return columnsResult(twoEmptyColumns(), false);
    if (!object.contains(QLatin1String(kColsKey)))
        return columnsResult(twoEmptyColumns(), true);
    const QJsonValue colsValue = object.value(QLatin1String(kColsKey));
    if (!colsValue.isArray())
        return columnsResult(twoEmptyColumns(), false);
    QStringList cols;
    for (const QJsonValue& entry : colsValue.toArray()) {
        QString text;
        // One entry without a text makes the whole content unwritable, because writing the other
        // columns back would lose it.
        if (!columnText(entry, &text))
            return columnsResult(twoEmptyColumns(), false);
        cols.append(text);
    }
    return columnsResult(cols.isEmpty() ? twoEmptyColumns() : cols, true);
}

QString BlockContent::write_columns(const QString& content, const QStringList& cols)
{
    if (!read_columns(content).value(QStringLiteral("writable")).toBool())
        return content;
    // Starting from the stored object keeps its other keys. The parse result needs no check, as
    // read_columns has already accepted this content. With cols ["b"], {"z":1,"cols":["a"]}
    // becomes {"cols":["b"],"z":1}.
    QJsonObject object;
    if (!content.isEmpty())
        parseObject(content, &object);
    object.insert(QLatin1String(kColsKey), QJsonArray::fromStringList(cols));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QVariantMap BlockContent::read_image(const QString& content)
{
    QString src = content;
    double width = 0;
    double height = 0;
    QJsonObject object;
    // Only text that begins with a brace is parsed, which spares a bare source, perhaps a long
    // data address, the conversion. If parsing fails, `src` is still the whole content.
    const qsizetype firstNonBlank = std::find_if(content.cbegin(), content.cend(),
                                                 [](QChar c) { return !c.isSpace(); })
        - content.cbegin();
    if (firstNonBlank < content.size() && content.at(firstNonBlank) == QLatin1Char('{')
        && parseObject(content, &object)) {
        const QJsonValue srcValue = object.value(QStringLiteral("src"));
        // A number becomes its text; a missing "src" becomes an empty source rather than the raw
        // JSON.
        src = srcValue.isString() ? srcValue.toString() : srcValue.toVariant().toString();
        width = sizeValue(object.value(QStringLiteral("w")));
        height = sizeValue(object.value(QStringLiteral("h")));
    }
    return {{QStringLiteral("src"), src}, {QStringLiteral("w"), width}, {QStringLiteral("h"), height}};
}

QString BlockContent::write_image(const QString& src, double width, double height)
{
    // Joined by hand because QJsonObject sorts its keys and would write h before src.
    return QStringLiteral("{\"src\":") + jsonString(src) + QStringLiteral(",\"w\":") + roundedSize(width)
        + QStringLiteral(",\"h\":") + roundedSize(height) + QLatin1Char('}');
}

QString BlockContent::loadable_image_source(const QString& src)
{
    if (src.startsWith(QLatin1String(kAttachmentPrefix))) {
        // The normalised id serves only the check; the address itself goes back as it came.
        const QString id = normalize_attachment_id(src.mid(qsizetype(qstrlen(kAttachmentPrefix))));
        return is_safe_attachment_id(id) ? src : QString();
    }
    if (src.startsWith(QLatin1String(kDataImagePrefix)))
        return src;
    return QString();
}

QSize BlockContent::natural_image_size(const QString& src)
{
    const QString loadable = loadable_image_source(src);
    if (loadable.isEmpty())
        return QSize();
    if (loadable.startsWith(QLatin1String(kAttachmentPrefix))) {
        const QString path = attachment_file_path_for_id(loadable.mid(qsizetype(qstrlen(kAttachmentPrefix))));
        if (path.isEmpty())
            return QSize();
        QImageReader reader(path);
        return orientedSize(reader);
    }
    const qsizetype comma = loadable.indexOf(QLatin1Char(','));
    // Only base64 data is measured: "data:image/png;base64,..." passes, a percent-encoded address
    // gives an invalid size.
    if (comma < 0 || !loadable.left(comma).endsWith(QLatin1String(";base64")))
        return QSize();
    // The buffer refers to `bytes` without copying it, so `bytes` must outlive both buffer and
    // reader.
    QByteArray bytes = QByteArray::fromBase64(loadable.mid(comma + 1).toLatin1());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return orientedSize(reader);
}

double BlockContent::image_area_height(double desiredHeight, double naturalHeight)
{
    // A stored height wins over the natural one, and 0 means none is stored: 50 gives 80, 2000
    // gives 1200.
    if (std::isfinite(desiredHeight) && desiredHeight > 0)
        return std::clamp(desiredHeight, kMinFrameSide, kMaxFrameHeight);
    // Natural heights get a tighter range, so a 900 pixel picture starts at 360 although a drag
    // may enlarge it to 1200.
    if (std::isfinite(naturalHeight) && naturalHeight > 0)
        return std::clamp(naturalHeight, kMinNaturalHeight, kMaxNaturalHeight);
    return kLoadingHeight;
}

double BlockContent::image_frame_width(double desiredWidth, double areaWidth)
{
    // The outer max lets 80 win in a narrow area: with an area of 60 and a stored 200, min gives
    // 60 and max gives 80. std::clamp would be undefined there, its lower bound being above the
    // upper.
    if (std::isfinite(desiredWidth) && desiredWidth > 0)
        return std::max(kMinFrameSide, std::min(areaWidth, desiredWidth));
    return areaWidth;
}

QVariantMap BlockContent::image_resize(double startWidth, double startHeight, int dirX, int dirY, double dx,
                                       double dy, double areaWidth)
{
    QVariantMap sizes;
    // The direction's sign turns pointer travel into growth: from 300, dirX -1 and dx -20 give
    // 320. A direction of 0 leaves its key out of the result.
    if (dirX != 0)
        sizes.insert(QStringLiteral("w"), std::max(kMinFrameSide, std::min(areaWidth, startWidth + dirX * dx)));
    if (dirY != 0)
        sizes.insert(QStringLiteral("h"), std::clamp(startHeight + dirY * dy, kMinFrameSide, kMaxFrameHeight));
    return sizes;
}

QVariantMap BlockContent::find_kanban_card(const QVariantList& columns, const QString& columnTitle,
                                           const QString& cardText, int columnIndex, int cardIndex)
{
    const auto cardsOf = [&](int c) { return columns.at(c).toMap().value(QStringLiteral("cards")).toStringList(); };
    // The column must hold the card as well as the title, so a nearer column of the same title
    // without the card is passed over.
    const int column = nearest_match(columns.size(), columnIndex, [&](int c) {
        return columns.at(c).toMap().value(QStringLiteral("title")).toString() == columnTitle
               && cardsOf(c).contains(cardText);
    });
    int card = -1;
    if (column >= 0) {
        const QStringList cards = cardsOf(column);
        card = nearest_match(cards.size(), cardIndex, [&](int i) { return cards.at(i) == cardText; });
    }
    return {{QStringLiteral("columnIndex"), column}, {QStringLiteral("cardIndex"), card}};
}

int BlockContent::find_kanban_column(const QVariantList& columns, const QVariantMap& column, int columnIndex)
{
    const QString title = column.value(QStringLiteral("title")).toString();
    const QStringList cards = column.value(QStringLiteral("cards")).toStringList();
    // The card lists must be equal in order too, so a column whose cards were edited or rearranged
    // no longer matches.
    return nearest_match(columns.size(), columnIndex, [&](int c) {
        const QVariantMap candidate = columns.at(c).toMap();
        return candidate.value(QStringLiteral("title")).toString() == title
               && candidate.value(QStringLiteral("cards")).toStringList() == cards;
    });
}

} // namespace vorn::ui
