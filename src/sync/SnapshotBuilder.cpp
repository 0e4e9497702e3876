/*
 * Turns lists of records into the content objects of a page snapshot and into the compact JSON
 * that is sent. The list forms of buildChunks and buildChunkedPayloads go through the callback
 * form, which walks the categories in order and calls buildChunkFrom until each list is used up.
 * buildChunkFrom takes the text around the records from frame_for, measures every record once by
 * its element_json text and joins the same texts into the result. The cursor and attachment
 * functions stand apart from this path and work on their arguments alone.
 */
#include "SnapshotBuilder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>

namespace vorn::ui {

namespace {

// The order here is the order in which chunks leave: pages first, attachments last.
constexpr std::array<const char*, 5> kCategories = {"pages", "deletedPages", "notebooks", "deletedNotebooks",
                                                     "attachments"};

// Empties all five lists before setting the one asked for, so lists that `base` already carries do
// not travel again in every chunk. The caller's `full` also replaces the one in `base`.
QVariantMap chunk_payload(const QVariantMap& base, const QString& category, const QVariantList& items, bool full)
{
    QVariantMap object = base;
    for (const char* key : kCategories)
        object.insert(QLatin1String(key), QVariantList());
    object.insert(category, items);
    object.insert(QStringLiteral("full"), full);
    return object;
}

// Tries `key`, then "attachmentId", then "id", and gives an empty text when none is filled. With
// key "attachmentId" an entry holding only {"id": "a1"} still yields "a1".
QString attachment_id_from_entry(const QVariantMap& entry, const QString& key)
{
    const QString preferred = entry.value(key).toString();
    if (!preferred.isEmpty())
        return preferred;
    const QString attachmentId = entry.value(QStringLiteral("attachmentId")).toString();
    if (!attachmentId.isEmpty())
        return attachmentId;
    return entry.value(QStringLiteral("id")).toString();
}

// The reference text for the whole file: sorted keys and no white space. The hand-written path
// below has to give the same bytes, since chunks are joined from both.
QByteArray compact_json(const QVariantMap& object)
{
    return QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Compact);
}

// One bit at the bottom of each 16-bit lane; multiplied by a code unit it repeats that unit in all
// four lanes.
constexpr quint64 kLanes = 0x0001000100010001ull;
// The top bit of each lane, where the subtractions below leave their mark.
constexpr quint64 kLaneHighs = 0x8000800080008000ull;

// Whether one of the four code units in `w` is `unit` (below 0x80, as all are).
constexpr quint64 has_unit(quint64 w, char16_t unit)
{
    // A lane equal to `unit` becomes 0. Taking 1 from it borrows into the top bit: for a quote,
    // 0x0022 ^ 0x0022 = 0 and 0 - 1 = 0xffff, so the mask keeps 0x8000. A borrow can also mark the
    // lane above a match, so the result tells that a match exists and not where.
    const quint64 x = w ^ (kLanes * unit);
    return (x - kLanes) & ~x & kLaneHighs;
}

// The end of the run from `p` that JSON writes as it stands: printable
// ASCII but the quote and the back-slash. Runs are as long as an
// attachment's Base64, so they are looked at four code units at a time.
const char16_t* plain_run_end(const char16_t* p, const char16_t* end)
{
    for (; end - p >= 4; p += 4) {
        quint64 w;
        std::memcpy(&w, p, sizeof w);
        // A bit at 0x80 or above means a unit beyond ASCII. Once this test passes, the top bit of
        // every lane is clear, which the subtraction below relies on.
        if ((w & (kLanes * 0xff80)) != 0)
            break;
        // A control borrows when 0x20 is taken from it: a newline gives 0x000a - 0x0020 = 0xffea,
        // with the top bit set. A space gives 0 and passes.
        if ((((w - kLanes * 0x20) & ~w & kLaneHighs) | has_unit(w, u'"') | has_unit(w, u'\\')) != 0)
            break;
    }
    // Finds the exact unit that stopped the loop above, or checks the last one to three units that
    // do not fill a word.
    while (p != end && *p >= 0x20 && *p < 0x80 && *p != u'"' && *p != u'\\')
        ++p;
    return p;
}

// A text as compact JSON writes it: quotes, back-slashes and controls
// escaped, the rest UTF-8. False (nothing written) for a lone surrogate,
// which is left to the JSON writer itself.
bool append_json_string(QByteArray& out, const QString& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t* run = p;
        p = plain_run_end(p, end);
        if (const qsizetype n = p - run) {
            // The bytes are sized once and then filled by narrowing each code unit, which loses
            // nothing because a plain run lies below 0x80.
            const qsizetype at = out.size();
            out.resize(at + n);
            std::copy(run, p, out.data() + at);
        }
        if (p == end)
            break;
        // The run ended here, so this unit is a quote, a back-slash, a control or beyond ASCII.
        const char16_t u = *p;
        if (u < 0x80) {
            out += '\\';
            switch (u) {
            case u'"': out += '"'; break;
            case u'\\': out += '\\'; break;
            case 0x8: out += 'b'; break;
            case 0xc: out += 'f'; break;
            case 0xa: out += 'n'; break;
            case 0xd: out += 'r'; break;
            case 0x9: out += 't'; break;
            default:
                // Controls without a short form: 0x1f is written as a back-slash, "u00", then '1'
                // from the high four bits and 'f' from the low four.
                out += "u00";
                out += hex[(u >> 4) & 0xf];
                out += hex[u & 0xf];
            }
            ++p;
            continue;
        }
        // A run of non-ASCII characters, whole surrogate pairs only.
        const char16_t* wide = p;
        while (p != end && *p >= 0x80) {
            if (QChar::isHighSurrogate(*p)) {
                // By now `out` holds the opening quote and the runs before this one, so a caller
                // must drop the buffer on false, as element_json does.
                if (p + 1 == end || !QChar::isLowSurrogate(p[1]))
                    return false;
                p += 2;
            } else if (QChar::isLowSurrogate(*p)) {
                return false;
            } else {
                ++p;
            }
        }
        // The whole run is encoded at once; it ends at the next ASCII unit, so no surrogate pair
        // is cut in two.
        out += QStringView(wide, p - wide).toUtf8();
    }
    out += '"';
    return true;
}

// The compact JSON of a record whose values are texts, whole numbers and
// flags, written directly; false for anything else.
bool append_simple_record(QByteArray& out, const QVariantMap& map)
{
    out += '{';
    bool first = true;
    // A QVariantMap is walked in key order, so the members come out sorted as in a JSON object
    // made from the same map.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        if (!append_json_string(out, it.key()))
            return false;
        out += ':';
        const QVariant& value = it.value();
        switch (value.metaType().id()) {
        case QMetaType::QString:
            if (!append_json_string(out, value.toString()))
                return false;
            break;
        case QMetaType::Bool:
            out += value.toBool() ? "true" : "false";
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong: {
            const qlonglong number = value.toLongLong();
            // Beyond 2^53 the writer's own rules apply.
            if (number > (qlonglong(1) << 53) || number < -(qlonglong(1) << 53))
                return false;
            out += QByteArray::number(number);
            break;
        }
        // Doubles, nulls, nested lists and maps end up here and make the whole record go through
        // the JSON writer.
        default:
            return false;
        }
    }
    out += '}';
    return true;
}

// One element as it stands inside a compact JSON array, converted the way
// the whole object converts it.
QByteArray element_json(const QVariant& item)
{
    if (item.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap map = item.toMap();
        QByteArray out;
        if (append_simple_record(out, map))
            return out;
        // Records are maps: their own document is their text inside an array.
        return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
    }
    // A JSON document holds an array or an object, so a bare value is wrapped in a list of one and
    // the brackets are cut off again: [5] becomes 5.
    QJsonArray one;
    one.append(QJsonValue::fromVariant(item));
    QByteArray json = QJsonDocument(one).toJson(QJsonDocument::Compact);
    return json.mid(1, json.size() - 2);
}

// The compact JSON of a chunk object with an empty list for its category,
// cut where the category's records go.
struct Frame {
    // Ends with the opening bracket of the category's list.
    QByteArray before;
    // Starts with the closing bracket of that list.
    QByteArray after;
    // False when the empty list was not found; `before` is then the whole text and buildChunkFrom
    // serialises the finished object instead of joining pieces.
    bool valid = false;
};

Frame frame_for(const QVariantMap& base, const QString& category, bool full)
{
    const QByteArray json = compact_json(chunk_payload(base, category, QVariantList(), full));
    // Keys are escaped and sorted and every other list is empty, so the
    // category's own key with its empty list occurs once.
    const QByteArray marker = '"' + category.toUtf8() + "\":[]";
    const qsizetype at = json.indexOf(marker);
    if (at < 0)
        return {json, QByteArray(), false};
    // Cuts between the two brackets: the marker for "pages" is 10 bytes long, so 9 of them stay in
    // `before` and the closing bracket opens `after`.
    const qsizetype cut = at + marker.size() - 1;
    return {json.left(cut), json.mid(cut), true};
}

} // namespace

SnapshotBuilder::SnapshotBuilder(QObject* parent) : QObject(parent) {}

SnapshotBuilder* SnapshotBuilder::create(QQmlEngine* engine, QJSEngine* /*scriptEngine*/)
{
    // Made at the first call and kept until the process ends. CppOwnership keeps a QML engine from
    // deleting this static object.
    static SnapshotBuilder instance;
    if (engine)
        QQmlEngine::setObjectOwnership(&instance, QQmlEngine::CppOwnership);
    return &instance;
}

// A missing "full" reads as false and a missing list becomes an empty one, so the result has all
// five lists whatever `options` holds.
QVariantMap SnapshotBuilder::buildPayloadBase(const QString& workspaceId, const QVariantMap& options) const
{
    QVariantMap base;
    base.insert(QStringLiteral("v"), 3);
    base.insert(QStringLiteral("workspaceId"), workspaceId);
    base.insert(QStringLiteral("full"), options.value(QStringLiteral("full")).toBool());
    for (const char* key : kCategories) {
        const QString name = QLatin1String(key);
        base.insert(name, options.contains(name) ? options.value(name) : QVariant(QVariantList()));
    }
    // Copied only when present, so a receiver can tell an absent key from an empty value.
    for (const char* key : {"workspaceProposal", "workspaceDecisionLocked", "deviceName"}) {
        const QString name = QLatin1String(key);
        if (options.contains(name))
            base.insert(name, options.value(name));
    }
    return base;
}

QVariantMap SnapshotBuilder::buildPayloadBase(const QString& workspaceId) const
{
    return buildPayloadBase(workspaceId, QVariantMap());
}

// Compares the pair (time, id) as texts, so the times need a format whose text order is their time
// order. From cursor ("10", "b") an item ("10", "c") moves it on, while ("10", "a") and ("09",
// "z") do not. An empty cursor time takes the next item whatever it holds.
QVariantMap SnapshotBuilder::advanceCursorFrom(const QVariantList& items, const QString& cursorAt,
                                               const QString& cursorId, const QString& cursorAtField,
                                               const QString& idField) const
{
    QString at = cursorAt;
    QString id = cursorId;
    for (const QVariant& item : items) {
        const QVariantMap map = item.toMap();
        const QString itemAt = map.value(cursorAtField).toString();
        const QString itemId = map.value(idField).toString();
        if (at.isEmpty() || itemAt > at || (itemAt == at && itemId > id)) {
            at = itemAt;
            id = itemId;
        }
    }
    return {{QStringLiteral("cursorAt"), at}, {QStringLiteral("cursorId"), id}};
}

QVariantList SnapshotBuilder::collectAttachmentIdsFromPages(const QVariantList& pages) const
{
    static const QRegularExpression pattern(QStringLiteral("image://attachments/([0-9a-fA-F-]{36})"));
    QVariantList ids;
    QSet<QString> seen;
    for (const QVariant& page : pages) {
        const QString text = page.toMap().value(QStringLiteral("contentMarkdown")).toString();
        if (text.isEmpty())
            continue;
        auto matches = pattern.globalMatch(text);
        while (matches.hasNext()) {
            const QString id = matches.next().captured(1);
            if (id.isEmpty() || seen.contains(id))
                continue;
            // The set answers whether an id was seen; the list keeps the order, which a set would
            // lose.
            seen.insert(id);
            ids.append(id);
        }
    }
    return ids;
}

QVariantList SnapshotBuilder::filterAttachmentsNotYetSent(const QVariantList& attachments, const QString& cursorAt,
                                                          const QString& cursorId, const QString& cursorAtField,
                                                          const QString& idField) const
{
    // Without a cursor time nothing counts as sent, so the list goes back unchanged.
    if (attachments.isEmpty() || cursorAt.isEmpty())
        return attachments;
    QVariantList kept;
    for (const QVariant& entry : attachments) {
        const QVariantMap map = entry.toMap();
        const QString at = map.value(cursorAtField).toString();
        const QString id = attachment_id_from_entry(map, idField);
        // Strictly greater: the entry the cursor stands on has been sent. Entries sharing its time
        // are told apart by id, so a cut between two equal times neither repeats nor skips one.
        if (at > cursorAt || (at == cursorAt && id > cursorId))
            kept.append(map);
    }
    return kept;
}

QVariantList SnapshotBuilder::mergeAttachments(const QVariantList& primaryList, const QVariantList& extraList) const
{
    QVariantList merged;
    QSet<QString> taken;
    for (const QVariantList* list : {&primaryList, &extraList}) {
        for (const QVariant& entry : *list) {
            const QVariantMap map = entry.toMap();
            const QString id = attachment_id_from_entry(map, QStringLiteral("attachmentId"));
            // Entries without any id are dropped, since they could not be told from duplicates.
            if (id.isEmpty() || taken.contains(id))
                continue;
            taken.insert(id);
            merged.append(map);
        }
    }
    return merged;
}

QVariantList SnapshotBuilder::buildChunkedPayloads(const QVariantMap& basePayload, const QVariantMap& itemsByCategory,
                                                   bool full, int maxPayloadBytes) const
{
    QVariantList result;
    for (Chunk& chunk : buildChunks(basePayload, itemsByCategory, full, maxPayloadBytes))
        result.append(std::move(chunk.object));
    return result;
}

std::vector<SnapshotBuilder::Chunk> SnapshotBuilder::buildChunks(const QVariantMap& basePayload,
                                                                 const QVariantMap& itemsByCategory, bool full,
                                                                 int maxPayloadBytes) const
{
    std::vector<Chunk> result;
    buildChunks(basePayload, itemsByCategory, full, maxPayloadBytes,
                [&result](Chunk&& chunk) { result.push_back(std::move(chunk)); });
    return result;
}

// One counter runs over all categories: two chunks of pages and one of attachments carry `full`,
// false, false. A category without records makes no chunk, so `take` is not called at all when
// every list is empty.
void SnapshotBuilder::buildChunks(const QVariantMap& basePayload, const QVariantMap& itemsByCategory, bool full,
                                  int maxPayloadBytes, const std::function<void(Chunk&&)>& take) const
{
    int counter = 0;
    for (const char* key : kCategories) {
        const QString category = QLatin1String(key);
        const QVariantList items = itemsByCategory.value(category).toList();
        qsizetype from = 0;
        // Ends because buildChunkFrom takes at least one record each time, even one larger than
        // the limit.
        while (from < items.size()) {
            take(buildChunkFrom(basePayload, category, items, &from, counter == 0 ? full : false, maxPayloadBytes));
            ++counter;
        }
    }
}

SnapshotBuilder::Chunk SnapshotBuilder::buildChunkFrom(const QVariantMap& basePayload, const QString& category,
                                                       const QVariantList& records, qsizetype* from, bool full,
                                                       int maxPayloadBytes) const
{
    // Each record is measured once: an object of n records is as long as the
    // same object with an empty list, plus the records, plus n - 1 commas.
    const Frame frame = frame_for(basePayload, category, full);
    // Built with the real `full`, as "true" and "false" differ by a byte.
    const qsizetype frameBytes = frame.before.size() + frame.after.size();
    QVariantList current;
    QList<QByteArray> currentJson;
    qsizetype currentBytes = 0;
    qsizetype at = *from;
    for (; at < records.size(); ++at) {
        const QVariant& item = records.at(at);
        QByteArray itemJson = element_json(item);
        // current.size() is the number of commas once this record is added. With a frame of 100
        // bytes and records of 40 and 50, the second measures 100 + 40 + 50 + 1 = 191.
        const qsizetype measured = frameBytes + currentBytes + itemJson.size() + current.size();
        // The first record is taken whatever its size, or a record over the limit would stop the
        // caller's loop from moving on.
        if (!current.isEmpty() && measured > qsizetype(maxPayloadBytes))
            break;
        current.append(item);
        currentBytes += itemJson.size();
        currentJson.append(std::move(itemJson));
    }
    *from = at;
    if (!frame.valid) {
        QVariantMap object = chunk_payload(basePayload, category, current, full);
        QByteArray json = compact_json(object);
        return {std::move(object), std::move(json)};
    }
    QByteArray json;
    json.reserve(frame.before.size() + currentBytes + currentJson.size() + frame.after.size());
    json += frame.before;
    for (qsizetype i = 0; i < currentJson.size(); ++i) {
        if (i > 0)
            json += ',';
        json += currentJson.at(i);
    }
    json += frame.after;
    // The object is put together from the records whose texts were just joined, so both halves of
    // the chunk describe the same content.
    return {chunk_payload(basePayload, category, current, full), std::move(json)};
}

} // namespace vorn::ui
