/*
 * Ties the network manager, the data store and the two coordinators together and holds the
 * identity this device syncs under. configureInternal or startPairingListener gives the manager
 * that identity before it is started, and the pins of paired devices are read from the store again
 * at each start and store change. Incoming snapshots, parsed here or on worker threads but taken
 * in order of arrival, end as a manifest for the outbound coordinator or as signals and queued
 * records for the inbound one. The outbound coordinator's JSON leaves through
 * sendPageSnapshotJson.
 */
#include "SyncController.h"

#include "DataStore.h"
#include "datastore_sync.h"
#include "SnapshotBuilder.h"
#include "SyncInboundCoordinator.h"
#include "SyncOutboundCoordinator.h"
#include "discovery_datagram.h"
#include "sync_manager.h"
#include "sync_trace.h"

#include <QAbstractSocket>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaMethod>
#include <QMetaObject>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

namespace vorn::ui {

namespace {

// Filled by storedDeviceId the first time an id is needed and read back later, so the id outlives
// a restart.
const QString kDeviceIdKey = QStringLiteral("sync/device_id");
const QString kWorkspaceNameKey = QStringLiteral("sync/workspace_name");
const QString kDeviceNameKey = QStringLiteral("sync/device_name");
// Not read here; configureInternal removes it when it saves a workspace name.
const QString kLegacyWorkspaceIdKey = QStringLiteral("sync/workspace_id");
// Stands in wherever a given device name is blank.
const QString kDefaultDeviceName = QStringLiteral("This Device");

bool debug_enabled()
{
    return qEnvironmentVariableIsSet("VORN_DEBUG_SYNC");
}

// Debugging includes profiling. Both variables are looked up at each call, so code that pairs two
// checks should allow for the answer changing between them.
bool profile_enabled()
{
    return qEnvironmentVariableIsSet("VORN_DEBUG_SYNC") || qEnvironmentVariableIsSet("VORN_PROFILE_SYNC");
}

QString id_text(const Uuid& id)
{
    return QString::fromStdString(id.to_string());
}

// Gives nullopt for text that is no id; callers turn that into an error signal or a quiet refusal.
std::optional<Uuid> parse_id(const QString& text)
{
    return Uuid::parse(text.toStdString());
}

const char* bool_text(bool value)
{
    return value ? "true" : "false";
}

// Lets a debug line identify a payload without printing its content.
QString sha256_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Counts for the profiling lines. A page that has both a full text and a patch is counted in both
// groups.
struct SnapshotShape {
    int pages = 0;
    int fullContentPages = 0;
    int patchPages = 0;
    qint64 contentBytes = 0;
    qint64 patchBytes = 0;
};

// Sizes are UTF-8 bytes, not characters, so "é" adds 2. An object whose "pages" is no array gives
// all zeros.
SnapshotShape page_snapshot_shape(const QJsonObject& object)
{
    SnapshotShape shape;
    const QJsonValue pages = object.value(QStringLiteral("pages"));
    if (!pages.isArray())
        return shape;
    const QJsonArray array = pages.toArray();
    shape.pages = int(array.size());
    for (const QJsonValue& element : array) {
        const QJsonObject page = element.toObject();
        if (page.contains(QStringLiteral("contentMarkdown"))) {
            ++shape.fullContentPages;
            shape.contentBytes += page.value(QStringLiteral("contentMarkdown")).toString().toUtf8().size();
        }
        if (page.contains(QStringLiteral("contentPatch"))) {
            ++shape.patchPages;
            shape.patchBytes += page.value(QStringLiteral("contentPatch")).toString().toUtf8().size();
        }
    }
    return shape;
}

// One line per page. Page text and patches appear only as sizes.
void log_page_snapshot_deltas(const char* tag, const QJsonObject& object)
{
    const QString label = QString::fromLatin1(tag);
    for (const QJsonValue& element : object.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject page = element.toObject();
        const bool hasFull = page.contains(QStringLiteral("contentMarkdown"));
        const bool hasPatch = page.contains(QStringLiteral("contentPatch"));
        const QString patch = page.value(QStringLiteral("contentPatch")).toString();
        qInfo().noquote() << "[SYNC_PROFILE]" << label
                          << "pageId=" << ('"' + page.value(QStringLiteral("pageId")).toString() + '"')
                          << "updatedAt=" << ('"' + page.value(QStringLiteral("updatedAt")).toString() + '"')
                          << "baseUpdatedAt=" << ('"' + page.value(QStringLiteral("baseUpdatedAt")).toString() + '"')
                          << "hasFullContent=" << bool_text(hasFull) << "hasPatch=" << bool_text(hasPatch)
                          << "contentBytes="
                          << page.value(QStringLiteral("contentMarkdown")).toString().toUtf8().size()
                          << "patchBytes=" << patch.toUtf8().size();
        // This length is in UTF-16 units, while patchBytes above counts UTF-8, so the two differ
        // for text beyond ASCII.
        if (debug_enabled() && hasPatch)
            qInfo().noquote() << "[SYNC_DEBUG]" << label
                              << "pageId=" << ('"' + page.value(QStringLiteral("pageId")).toString() + '"')
                              << "contentPatchLength=" << patch.size();
    }
}

void log_shape(const char* line, const SnapshotShape& shape)
{
    qInfo().noquote() << line << "pages=" << shape.pages << "fullContentPages=" << shape.fullContentPages
                      << "patchPages=" << shape.patchPages << "contentBytes=" << shape.contentBytes
                      << "patchBytes=" << shape.patchBytes;
}

// The lists of a content object whose "pages" is an array.
void fill_snapshot(ParsedPageSnapshot& snapshot, const QJsonObject& object)
{
    const QJsonValue pages = object.value(QStringLiteral("pages"));
    if (!pages.isArray())
        return;
    // An array is enough, even an empty one: a snapshot that brings only deletions or an identity
    // still has to carry "pages": [] to be accepted.
    snapshot.ok = true;
    // A list that is missing or of another type reads as empty and does not spoil the rest of the
    // snapshot.
    auto list = [&](const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isArray() ? value.toArray().toVariantList() : QVariantList();
    };
    snapshot.pages = pages.toArray().toVariantList();
    snapshot.attachments = list("attachments");
    snapshot.blocks = list("blocks");
    snapshot.deletedPages = list("deletedPages");
    snapshot.notebooks = list("notebooks");
    snapshot.deletedNotebooks = list("deletedNotebooks");
    snapshot.confirmations = list(sync_keys::pageConfirmations);
    // Present in the snapshots that sendPairingIdentity makes.
    const QJsonValue identity = object.value(QStringLiteral("pairingIdentity"));
    if (identity.isObject())
        snapshot.pairingIdentity = identity.toObject().toVariantMap();
}

// Each page record names the device it came from, by the key the store
// keeps what it agreed on per device: a peer never names the device itself.
void tag_page(QVariant& element, const QString& remoteId, const QString& remoteName)
{
    QVariantMap page = element.toMap();
    // Lets go of the list's share of the map, so the changes below are made in place; otherwise
    // the first insert would copy the record.
    element = QVariant();
    if (!remoteName.isEmpty())
        page.insert(QStringLiteral("remoteDeviceName"), remoteName);
    // A remoteDeviceId that the peer wrote into the page itself is replaced here, or removed when
    // the sender is unknown.
    if (!remoteId.isEmpty())
        page.insert(QStringLiteral("remoteDeviceId"), remoteId);
    else
        page.remove(QStringLiteral("remoteDeviceId"));
    element = std::move(page);
}

void tag_pages(ParsedPageSnapshot& snapshot, const QString& remoteId, const QString& remoteName)
{
    snapshot.remoteDeviceId = remoteId;
    snapshot.remoteDeviceName = remoteName;
    // Keeps dispatchParsedPageSnapshot from tagging the same pages again.
    snapshot.pagesTagged = true;
    for (QVariant& element : snapshot.pages)
        tag_page(element, remoteId, remoteName);
}

// Both keys are there even if the peer left one out, so the handlers need not test for them.
QVariantMap manifest_map(const QJsonObject& object)
{
    auto list = [&](const char* key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isArray() ? value.toArray().toVariantList() : QVariantList();
    };
    return {{QStringLiteral("pageManifest"), list("pageManifest")},
            {QStringLiteral("attachmentManifest"), list("attachmentManifest")}};
}

// A host that is a name and not an address matches nothing. An IPv4 address in its IPv6-mapped
// form counts as equal to the plain one, as a dual-stack socket reports peers that way.
bool same_address(const QString& host, const QHostAddress& address)
{
    const QHostAddress parsed(host);
    return !parsed.isNull() && parsed.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}


// ---- Large snapshots, a part at a time ----

// JSON text per part: its parsed records cost a few times this.
constexpr qsizetype kSnapshotPartBytes = 256 * 1024;

// A half-open range [begin, end) of byte offsets into the payload, so cutting a snapshot into
// parts copies no text.
struct JsonSpan {
    qsizetype begin = 0;
    qsizetype end = 0;
};

bool json_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returns s.size() when only white space is left; callers test for that before they read s[i].
qsizetype skip_space(const QByteArray& s, qsizetype i)
{
    while (i < s.size() && json_space(s[i]))
        ++i;
    return i;
}

// The end of the string starting at s[i] == '"', or -1.
qsizetype skip_string(const QByteArray& s, qsizetype i)
{
    const char* const begin = s.constData();
    const char* p = begin + i + 1;
    const char* const end = begin + s.size();
    while (p < end) {
        // Strings run to megabytes (Base64): the quote is searched for, and
        // the run before it only for a back-slash.
        const char* quote = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
        // The text ended inside the string.
        if (!quote)
            return -1;
        const char* slash = static_cast<const char*>(std::memchr(p, '\\', size_t(quote - p)));
        if (!slash)
            return quote - begin + 1;
        // Jumps over the back-slash and the character it escapes, so an escaped quote does not end
        // the string. In "a\"b" the quote at index 3 is passed because of the slash at 2, and the
        // search from 4 finds the one at 5: the result is 6. The slash lies before a quote, so `p`
        // goes no further than `end`.
        p = slash + 2;
    }
    return -1;
}

// The end of the JSON value starting at s[i], or -1. Only the structure is
// followed; the parts are checked by the JSON parser afterwards.
qsizetype skip_value(const QByteArray& s, qsizetype i)
{
    if (i >= s.size())
        return -1;
    const char c = s[i];
    if (c == '"')
        return skip_string(s, i);
    if (c == '{' || c == '[') {
        // Braces and brackets share one counter, so a wrong pairing is not noticed here. Counting
        // instead of recursing keeps deep nesting off the stack.
        int depth = 0;
        while (i < s.size()) {
            const char d = s[i];
            // Strings are skipped whole, because brackets inside a text must not change the depth.
            if (d == '"') {
                i = skip_string(s, i);
                if (i < 0)
                    return -1;
                continue;
            }
            if (d == '{' || d == '[') {
                ++depth;
            } else if (d == '}' || d == ']') {
                if (--depth == 0)
                    return i + 1;
            }
            ++i;
        }
        return -1;
    }
    // A number, true, false or null ends at a comma, a closing bracket or white space. The span is
    // empty when the value is missing.
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !json_space(s[i]))
        ++i;
    return i;
}

// The members of the top-level object: raw key text and value span.
std::optional<QList<std::pair<QByteArray, JsonSpan>>> top_level_members(const QByteArray& s)
{
    // Spans are in the order of the text, and repeated keys are all listed. nullopt means the text
    // is no object, is cut short, or has something other than white space after the closing brace.
    QList<std::pair<QByteArray, JsonSpan>> members;
    qsizetype i = skip_space(s, 0);
    if (i >= s.size() || s[i] != '{')
        return std::nullopt;
    i = skip_space(s, i + 1);
    if (i < s.size() && s[i] == '}')
        return skip_space(s, i + 1) == s.size() ? std::make_optional(members) : std::nullopt;
    while (i < s.size()) {
        // This also refuses a comma before the closing brace, because a further key must follow
        // it.
        if (s[i] != '"')
            return std::nullopt;
        const qsizetype keyEnd = skip_string(s, i);
        if (keyEnd < 0)
            return std::nullopt;
        // The text between the quotes with its escapes left as they are: for a key at i with its
        // end at keyEnd, both quotes make up the 2 taken off.
        const QByteArray key = s.mid(i + 1, keyEnd - i - 2);
        i = skip_space(s, keyEnd);
        if (i >= s.size() || s[i] != ':')
            return std::nullopt;
        i = skip_space(s, i + 1);
        const qsizetype valueEnd = skip_value(s, i);
        if (valueEnd < 0)
            return std::nullopt;
        members.append({key, JsonSpan{i, valueEnd}});
        i = skip_space(s, valueEnd);
        if (i < s.size() && s[i] == ',') {
            i = skip_space(s, i + 1);
            continue;
        }
        if (i < s.size() && s[i] == '}')
            return skip_space(s, i + 1) == s.size() ? std::make_optional(members) : std::nullopt;
        return std::nullopt;
    }
    return std::nullopt;
}

// The elements of the array at `span`, grouped into parts of about
// kSnapshotPartBytes of text each; nullopt when it is not an array.
std::optional<QList<JsonSpan>> array_parts(const QByteArray& s, JsonSpan span)
{
    if (span.begin >= span.end || s[span.begin] != '[')
        return std::nullopt;
    QList<JsonSpan> parts;
    qsizetype i = skip_space(s, span.begin + 1);
    // An empty array has no parts, which differs from the nullopt given for a value that is no
    // array.
    if (i < span.end && s[i] == ']')
        return parts;
    JsonSpan part{i, i};
    while (i < span.end) {
        const qsizetype end = skip_value(s, i);
        // Stops an element whose end was not found or lies beyond the array it belongs to.
        if (end < 0 || end > span.end)
            return std::nullopt;
        part.end = end;
        i = skip_space(s, end);
        // A part is closed by the element that brings it to the limit, so elements are not split
        // and a part can exceed the limit by nearly one element. With elements of 100 KiB, the
        // third closes a part of about 300 KiB.
        if (part.end - part.begin >= kSnapshotPartBytes) {
            parts.append(part);
            // -1 says that no part is open. The next one opens at the element after the comma, so
            // an array ending right here gets no empty part at its end.
            part = JsonSpan{-1, -1};
        }
        if (i < span.end && s[i] == ',') {
            i = skip_space(s, i + 1);
            if (part.begin < 0)
                part = JsonSpan{i, i};
            continue;
        }
        if (i < span.end && s[i] == ']') {
            if (part.begin >= 0)
                parts.append(part);
            return parts;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// No byte of [p, end) is a control, a back-slash or beyond ASCII.
bool plain_ascii(const char* p, const char* end)
{
    constexpr quint64 ones = 0x0101010101010101ull;
    constexpr quint64 highs = 0x8080808080808080ull;
    // Eight bytes at a time. A borrow spills only out of a byte that fails the test itself, so it
    // cannot make a word of plain bytes look bad.
    for (; end - p >= 8; p += 8) {
        quint64 w;
        std::memcpy(&w, p, 8);
        const quint64 slash = w ^ (ones * '\\');
        // A high bit of its own, a byte below 0x20, or a back-slash.
        if ((w | ((w - ones * 0x20) & ~w) | ((slash - ones) & ~slash)) & highs)
            return false;
    }
    // The same tests byte by byte for the last one to seven.
    for (; p != end; ++p)
        if (uchar(*p) < 0x20 || uchar(*p) >= 0x80 || *p == '\\')
            return false;
    return true;
}

// The records of a part whose members are all texts of plain ASCII, as
// attachment records are, read straight from the bytes into the list the
// JSON parser would give. Anything else (escapes, other values, repeated
// keys, broken text) is left to the parser: nullopt.
std::optional<QVariantList> parse_plain_records(const QByteArray& s, JsonSpan part)
{
    const char* p = s.constData() + part.begin;
    const char* const end = s.constData() + part.end;
    const auto space = [&] {
        while (p != end && json_space(*p))
            ++p;
    };
    // Gives a view into the payload without the quotes and moves `p` past the closing one.
    const auto text = [&]() -> std::optional<QLatin1StringView> {
        if (p == end || *p != '"')
            return std::nullopt;
        const char* const first = ++p;
        const char* quote = static_cast<const char*>(std::memchr(first, '"', size_t(end - first)));
        // Since a back-slash is refused, the first quote found cannot be an escaped one and really
        // ends the text.
        if (!quote || !plain_ascii(first, quote))
            return std::nullopt;
        p = quote + 1;
        return QLatin1StringView(first, quote - first);
    };
    QVariantList list;
    space();
    while (p != end && *p == '{') {
        ++p;
        space();
        QVariantMap record;
        if (p != end && *p == '}') {
            ++p;
        } else {
            while (true) {
                const auto key = text();
                space();
                // Covers a key that was not plain and a missing colon alike; the caller then
                // parses the part again from its start.
                if (!key || p == end || *p != ':')
                    return std::nullopt;
                ++p;
                space();
                const auto value = text();
                // A number, a flag, null or a nested value is no text, so the part goes to the
                // JSON parser.
                if (!value)
                    return std::nullopt;
                const QString name = *key;
                // The parser has its own rule for repeated keys, so the choice is left to it.
                if (record.contains(name))
                    return std::nullopt;
                // Copies the characters, so the record does not depend on the payload's bytes
                // staying alive.
                record.insert(name, QString(*value));
                space();
                if (p != end && *p == ',') {
                    ++p;
                    space();
                    continue;
                }
                if (p == end || *p != '}')
                    return std::nullopt;
                ++p;
                break;
            }
        }
        list.append(std::move(record));
        space();
        // The only way to succeed: the part ends right after a record. A comma with nothing behind
        // it leaves the loop and gives nullopt.
        if (p == end)
            return list;
        if (*p != ',')
            return std::nullopt;
        ++p;
        space();
    }
    return std::nullopt;
}

// A part is a run of elements without the array's own brackets, so for the JSON parser they are
// put back around a copy. The plain reader before it avoids both the copy and the JSON tree.
std::optional<QVariantList> parse_part(const QByteArray& s, JsonSpan part)
{
    if (auto plain = parse_plain_records(s, part))
        return plain;
    QByteArray text;
    text.reserve(part.end - part.begin + 2);
    text.append('[');
    text.append(s.constData() + part.begin, part.end - part.begin);
    text.append(']');
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array().toVariantList();
}
} // namespace

namespace {
// Shared by the whole process and copied by each controller when it is made, so a later
// setDefaultListenPort does not reach existing ones. It is atomic because controllers need not all
// live on one thread.
std::atomic<quint16> g_defaultListenPort{vorn::ui::SyncController::defaultPort};
}

// Trust is loaded before the manager's signals are connected, and the coordinators are made last.
// Code that may run before then tests m_inbound and m_outbound for null.
SyncController::SyncController(QObject* parent)
    : QObject(parent), m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }), m_listenPort(g_defaultListenPort)
{
    m_syncManager = new network::SyncManager(this);
    // A first sync's frames come faster than one thread parses them while
    // this one applies the ones before.
    m_parsePool.setMaxThreadCount(2);
    // A negative timeout keeps idle worker threads, so the next burst of frames does not start new
    // ones.
    m_parsePool.setExpiryTimeout(-1);
    m_manifestPruneTimer.setSingleShot(true);
    connect(&m_manifestPruneTimer, &QTimer::timeout, this, &SyncController::pruneManifestCollections);

    m_dataStore = DataStore::create(nullptr, nullptr);
    watchStore();
    rebuildTrustedPeers();
    connectManager();

    m_inbound = new SyncInboundCoordinator(this);
    connect(m_inbound, &SyncInboundCoordinator::applyingIncomingSnapshotsChanged, this,
            &SyncController::applyingIncomingSnapshotsChanged);
    connect(m_inbound, &SyncInboundCoordinator::incomingSnapshotsApplied, this,
            &SyncController::incomingSnapshotsApplied);
    // Both coordinators work on the same store as this controller; setDataStore has to change all
    // three together.
    m_inbound->setDataStore(m_dataStore);

    m_outbound = new SyncOutboundCoordinator(this);
    m_outbound->setDataStore(m_dataStore);
    // The current state is handed over once here; afterwards only changes are passed on by the
    // setters and the manager's signals.
    m_outbound->setWorkspaceId(m_workspaceName);
    m_outbound->setSyncing(m_syncManager->isSyncing());
    m_outbound->setPeerCount(m_syncManager->connectedPeerCount());
    m_outbound->setLocalAutoSyncEnabled(true);
    m_outbound->setPairingFlowActive(false);
    m_outbound->setRemoteAutoSyncEnabled(remoteAutoSyncEnabled());
    // What the connections' sockets still have to write: large attachment
    // sends wait for it instead of piling up in memory.
    m_outbound->setTransportBacklog([this] { return transportBacklog(); });

    connect(m_outbound, &SyncOutboundCoordinator::sendPageSnapshotBytesRequested, this,
            &SyncController::sendPageSnapshotJson);
    // Connected with the outbound coordinator as the context, so the connection ends with it.
    connect(m_inbound, &SyncInboundCoordinator::incomingSnapshotsApplied, m_outbound,
            [this] { m_outbound->noteIncomingSnapshotsApplied(QString()); });
    connect(m_inbound, &SyncInboundCoordinator::applyingIncomingSnapshotsChanged, m_outbound, [this] {
        m_outbound->setApplyingIncomingSnapshots(m_inbound ? m_inbound->applyingIncomingSnapshots() : false);
    });
}

SyncController::~SyncController()
{
    // Workers post their results to this object, so they have to finish while it still exists.
    // Results still waiting in the event queue are discarded with the object.
    m_parsePool.waitForDone();
    // A lookup that is still running would otherwise go on for a target nobody waits for.
    if (m_pendingPairTarget && m_pendingPairTarget->lookupId >= 0)
        QHostInfo::abortHostLookup(m_pendingPairTarget->lookupId);
    m_pendingPairTarget.reset();
    m_dataStore.clear();
    m_presences.clear();
    m_discoveredPeers.clear();
    // Overwrites the private key before its memory is given back.
    if (m_deviceKey)
        m_deviceKey->private_key.fill(0);
    // The manager's last signals (stopping closes its connections) must not
    // reach a controller that is going away.
    m_syncManager->disconnect(this);
    // Deleted here and not left to the QObject parent, which would do it only after this class's
    // members are gone.
    delete m_syncManager;
    // syncing(), peerCount() and transportBacklog() test for null and answer false or 0 from here
    // on.
    m_syncManager = nullptr;
}

// ---- Properties ----

SyncInboundCoordinator* SyncController::inboundCoordinator() const
{
    return m_inbound;
}

SyncOutboundCoordinator* SyncController::outboundCoordinator() const
{
    return m_outbound;
}

bool SyncController::syncing() const
{
    return m_syncManager && m_syncManager->isSyncing();
}

// The order matters: the coordinators are switched before trust is read, and the signal comes
// last, when all of them use the new store. A null store is allowed and leaves no paired device
// known.
void SyncController::setDataStore(QObject* store)
{
    if (store == m_dataStore)
        return;
    m_dataStore = store;
    if (m_inbound)
        m_inbound->setDataStore(store);
    if (m_outbound)
        m_outbound->setDataStore(store);
    // Ids and pins come from the store this controller writes, so two
    // stores in one process each trust their own devices.
    watchStore();
    rebuildTrustedPeers();
    emit dataStoreChanged();
}

void SyncController::setApplyIncomingEnabled(bool enabled)
{
    if (enabled == m_applyIncomingEnabled)
        return;
    // dispatchLargeSnapshot reads this flag as well: it flushes after each part only while the
    // flag is set.
    m_applyIncomingEnabled = enabled;
    // Records that arrive meanwhile wait in the queue and apply afterwards.
    if (m_inbound)
        m_inbound->setFlushHeld(!enabled);
    emit applyIncomingEnabledChanged();
}

bool SyncController::applyingIncomingSnapshots() const
{
    return m_inbound ? m_inbound->applyingIncomingSnapshots() : false;
}

void SyncController::setLocalAutoSyncEnabled(bool enabled)
{
    // An unchanged value returns early here and in the setters like it, so writing the same value
    // back raises no signal.
    if (enabled == m_localAutoSyncEnabled)
        return;
    m_localAutoSyncEnabled = enabled;
    if (m_outbound)
        m_outbound->setLocalAutoSyncEnabled(enabled);
    emit localAutoSyncEnabledChanged();
}

bool SyncController::pairingPayloadsAsSnapshots() const
{
    // The value lives in the manager alone; the setter compares with it there, so no copy can fall
    // out of step.
    return m_syncManager->pairingPayloadsAsSnapshots();
}

void SyncController::setPairingPayloadsAsSnapshots(bool on)
{
    if (on == m_syncManager->pairingPayloadsAsSnapshots())
        return;
    m_syncManager->setPairingPayloadsAsSnapshots(on);
    emit pairingPayloadsAsSnapshotsChanged();
}

void SyncController::setPairingFlowActive(bool active)
{
    if (active == m_pairingFlowActive)
        return;
    m_pairingFlowActive = active;
    if (m_outbound)
        m_outbound->setPairingFlowActive(active);
    emit pairingFlowActiveChanged();
}

int SyncController::peerCount() const
{
    return m_syncManager ? m_syncManager->connectedPeerCount() : 0;
}

// ---- Identity storage ----

void SyncController::setIdentityStorage(const QString& settingsFile, const QString& keyFile)
{
    m_settingsFile = settingsFile;
    m_keyFile = keyFile;
    // A key already loaded belongs to the old file. It is wiped and dropped, and the next
    // deviceKeyPair call reads the new file.
    if (m_deviceKey)
        m_deviceKey->private_key.fill(0);
    m_deviceKey.reset();
}

// Without a path set by setIdentityStorage the key lies in the application's own data folder.
QString SyncController::keyFilePath() const
{
    if (!m_keyFile.isEmpty())
        return m_keyFile;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("sync/device_key"));
}

// An empty function restores the system clock, so nowMs can call m_clock without a test.
void SyncController::setClock(std::function<qint64()> clock)
{
    m_clock = clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); };
}

void SyncController::setDefaultListenPort(quint16 port)
{
    g_defaultListenPort = port;
}

// Read when the listener starts; one that is already running keeps its port.
void SyncController::setListenPort(quint16 port)
{
    m_listenPort = port;
}

qint64 SyncController::nowMs() const
{
    return m_clock();
}

// Every call opens a new object: the application's default settings, or an INI file when one was
// set. Callers keep it for a short scope and sync() what they write.
std::unique_ptr<QSettings> SyncController::settings() const
{
    if (m_settingsFile.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(m_settingsFile, QSettings::IniFormat);
}

// An id that is missing or cannot be read is replaced by a new one and written at once. For paired
// devices the new id is a stranger, so the settings file has to last as long as the pairing.
Uuid SyncController::storedDeviceId(QSettings& store) const
{
    const QString text = store.value(kDeviceIdKey).toString();
    if (!text.isEmpty()) {
        if (const auto parsed = parse_id(text))
            return *parsed;
    }
    const Uuid id = Uuid::generate();
    store.setValue(kDeviceIdKey, id_text(id));
    // On disk before the id is used, or a crash could leave peers with an id this device no longer
    // has.
    store.sync();
    return id;
}

void SyncController::persistSetting(const QString& key, const QString& value)
{
    auto store = settings();
    store->setValue(key, value);
    store->sync();
}

// The pair is kept after the first load. A failure is reported by the error signal and not
// remembered, so a later call tries the file again. Callers get a copy, which they wipe themselves
// where they hand it to the manager.
std::optional<crypto::KeyPair> SyncController::deviceKeyPair()
{
    if (m_deviceKey)
        return m_deviceKey;
    auto loaded = crypto::load_or_create_key_pair(keyFilePath());
    if (loaded.is_err()) {
        const QString message = QString::fromStdString(loaded.unwrap_err().message);
        qWarning().noquote() << "SYNC: device key unavailable:" << message;
        emit error(QStringLiteral("Cannot use the device key: %1").arg(message));
        return std::nullopt;
    }
    m_deviceKey = loaded.unwrap();
    return m_deviceKey;
}

// ---- Identity and lifecycle ----

bool SyncController::configure(const QString& workspaceId, const QString& deviceName)
{
    // The lasting form: names are saved, and the stored id and key are used.
    return configureInternal(workspaceId, deviceName, true, true);
}

// Uses the stored id and key but leaves the saved names alone.
bool SyncController::configureTransient(const QString& workspaceId, const QString& deviceName)
{
    return configureInternal(workspaceId, deviceName, false, true);
}

// A fresh id and key that are kept in no file; peers cannot match them with any pin.
bool SyncController::configureTransientEphemeral(const QString& workspaceId, const QString& deviceName)
{
    return configureInternal(workspaceId, deviceName, false, false);
}

// Each refusal (blank workspace, no usable key) comes before the first change to the members, so
// the old identity stays whole on false. After that the order is members, settings, manager,
// outbound coordinator, signals, so a listener that reads back sees only new values.
bool SyncController::configureInternal(const QString& workspaceName, const QString& deviceName, bool persist,
                                       bool useStoredDeviceId)
{
    const QString workspace = workspaceName.trimmed();
    if (workspace.isEmpty()) {
        emit error(QStringLiteral("Workspace name is required"));
        return false;
    }
    const QString trimmedName = deviceName.trimmed();
    const QString name = trimmedName.isEmpty() ? kDefaultDeviceName : trimmedName;

    // The installation's key goes with its stored id, so peers' pins hold
    // across starts; only the ephemeral identity of a pairing run is fresh.
    crypto::KeyPair keyPair;
    Uuid id;
    if (useStoredDeviceId) {
        const auto key = deviceKeyPair();
        if (!key)
            return false;
        keyPair = *key;
        auto store = settings();
        id = storedDeviceId(*store);
    } else {
        keyPair = crypto::generate_key_pair();
        id = Uuid::generate();
    }

    // Kept for the log line only, since the member is overwritten next.
    const QString oldWorkspace = m_workspaceName;
    m_workspaceName = workspace;
    m_deviceName = name;
    if (oldWorkspace != workspace)
        qInfo() << "SYNC: workspace name changed" << "from=" << oldWorkspace << "to=" << workspace;

    if (persist) {
        auto store = settings();
        store->remove(kLegacyWorkspaceIdKey);
        store->sync();
        persistSetting(kWorkspaceNameKey, workspace);
        persistSetting(kDeviceNameKey, name);
    } else if (debug_enabled()) {
        qInfo() << "SYNC: configureInternal transient" << "workspace=" << workspace << "device=" << name;
    }

    m_syncManager->initialize(keyPair, workspace, name, id);
    // Wiped only now that the manager has been initialised with it. This is the local copy; the
    // stored key stays loaded in m_deviceKey.
    keyPair.private_key.fill(0);
    m_deviceId = id;

    if (m_outbound) {
        m_outbound->setWorkspaceId(workspace);
        // What the outbound coordinator remembers of its session belongs to the identity before
        // this one.
        m_outbound->resetSessionState();
        m_outbound->setRemoteAutoSyncEnabled(false);
    }

    // From here on startSync and pairToHostWithPort accept calls; stopping does not take this
    // back.
    m_configured = true;
    // The two lists are parallel, entry by entry, so they have to be cleared together.
    m_discoveredPeers.clear();
    m_discoveredSeenMs.clear();
    emit discoveredPeersChanged();
    emit configuredChanged();
    emit workspaceNameChanged();
    emit deviceNameChanged();

    // Signals even if no presence was held, because readers should drop cursors shown under the
    // old identity.
    clearPresences(true);
    return true;
}

// A change of either name while syncing goes through stop, configure and start, so the manager
// does not change identity in the middle of a session. The result is then that of the new start;
// otherwise it only says that the identity was taken.
bool SyncController::saveIdentity(const QString& workspaceId, const QString& deviceName)
{
    const QString workspace = workspaceId.trimmed();
    const QString trimmedName = deviceName.trimmed();
    const QString name = trimmedName.isEmpty() ? kDefaultDeviceName : trimmedName;
    if (workspace.isEmpty()) {
        emit error(QStringLiteral("Workspace name is required"));
        return false;
    }
    // Taken before stopSync, after which it would read false and the restart below would be
    // skipped.
    const bool wasSyncing = syncing();
    // Compared before configureInternal overwrites both members.
    const bool workspaceChanged = workspace != m_workspaceName;
    const bool deviceChanged = name != m_deviceName;
    qInfo() << "SYNC: saveIdentity" << "workspace_changed=" << bool_text(workspaceChanged)
            << "device_changed=" << bool_text(deviceChanged) << "was_syncing=" << bool_text(wasSyncing)
            << "workspace=" << workspace << "device=" << name;
    if (wasSyncing && (workspaceChanged || deviceChanged))
        stopSync();
    if (!configureInternal(workspace, name, true, true))
        return false;
    return wasSyncing ? startSync() : true;
}

// Changes the workspace without the restart that saveIdentity does. A blank name is accepted here,
// while configureInternal refuses it.
void SyncController::setWorkspaceName(const QString& workspaceName)
{
    const QString workspace = workspaceName.trimmed();
    if (workspace == m_workspaceName)
        return;
    const QString old = m_workspaceName;
    m_workspaceName = workspace;
    qInfo() << "SYNC: workspace name changed" << "from=" << old << "to=" << workspace;
    persistSetting(kWorkspaceNameKey, workspace);
    if (m_outbound) {
        m_outbound->setWorkspaceId(workspace);
        m_outbound->resetSessionState();
    }
    emit workspaceNameChanged();
    // Here the manager gets the new name only while it is stopped; a running session keeps the one
    // it was initialised with.
    if (!syncing()) {
        if (const auto key = deviceKeyPair()) {
            // A second copy, since wiping has to follow the hand-over and the first is const.
            crypto::KeyPair pair = *key;
            m_syncManager->initialize(pair, workspace, m_deviceName, m_deviceId);
            pair.private_key.fill(0);
        }
    }
}

void SyncController::setDeviceName(const QString& deviceName)
{
    const QString trimmed = deviceName.trimmed();
    const QString name = trimmed.isEmpty() ? kDefaultDeviceName : trimmed;
    // Returns before the settings file is touched when the name is the same after trimming.
    if (name == m_deviceName)
        return;
    m_deviceName = name;
    persistSetting(kDeviceNameKey, name);
    emit deviceNameChanged();
}

// Starts only where a workspace name was saved before. On a first run it returns false without an
// error signal, as there is nothing wrong then.
bool SyncController::tryAutoStart(const QString& defaultDeviceName)
{
    QString workspace;
    QString name;
    {
        // The block closes this settings object before configureInternal opens its own on the same
        // storage.
        auto store = settings();
        workspace = store->value(kWorkspaceNameKey).toString();
        name = store->value(kDeviceNameKey, defaultDeviceName).toString();
    }
    if (workspace.isEmpty())
        return false;
    if (!configureInternal(workspace, name, true, true))
        return false;
    return startSync();
}

bool SyncController::startSync()
{
    if (!m_configured) {
        emit error(QStringLiteral("Sync not configured"));
        return false;
    }
    // The pins as stored now, before the listener takes anyone in.
    rebuildTrustedPeers();
    // The port is passed at each start; listeningPort() asks the manager for the one really in
    // use.
    const bool started = m_syncManager->start(m_listenPort);
    if (m_outbound) {
        // Read back from the manager and not taken from the attempt, so a failed start leaves the
        // coordinator with the true state.
        m_outbound->setSyncing(m_syncManager->isSyncing());
        m_outbound->setPeerCount(m_syncManager->connectedPeerCount());
    }
    return started;
}

// Listens without a workspace, so a device that has none yet can be found for pairing. It does not
// set m_configured, so startSync still asks for a proper configuration afterwards. A manager that
// is already running is left as it is.
bool SyncController::startPairingListener(const QString& defaultDeviceName)
{
    if (syncing())
        return true;
    const QString name = defaultDeviceName.isEmpty() ? kDefaultDeviceName : defaultDeviceName;
    const auto key = deviceKeyPair();
    if (!key)
        return false;
    Uuid id;
    {
        auto store = settings();
        id = storedDeviceId(*store);
    }
    // Shown and sent for this run but not saved; the settings keep the name they had.
    m_deviceName = name;
    emit deviceNameChanged();
    crypto::KeyPair pair = *key;
    // The empty workspace marks that this device has not joined one. The stored id and key are
    // used, so what a peer pins now holds later too.
    m_syncManager->initialize(pair, QString(), name, id);
    pair.private_key.fill(0);
    m_deviceId = id;
    rebuildTrustedPeers();
    return m_syncManager->start(m_listenPort);
}

void SyncController::stopSync()
{
    m_syncManager->stop();
    // Parts of a manifest from before the stop cannot be completed by a later session.
    m_manifestCollections.clear();
    // Quiet when there was no presence; the coordinator's flag is reset just below in either case.
    clearPresences(false);
    if (m_outbound) {
        m_outbound->setSyncing(false);
        m_outbound->setPeerCount(m_syncManager->connectedPeerCount());
        m_outbound->setRemoteAutoSyncEnabled(false);
    }
}

void SyncController::flushPendingIncomingSnapshots()
{
    if (m_inbound)
        m_inbound->flushPendingIncomingSnapshots();
}

void SyncController::resetPendingIncomingSnapshots()
{
    if (m_inbound)
        m_inbound->resetPendingIncomingSnapshots();
}

void SyncController::notifyLocalContentChanged()
{
    if (m_outbound)
        m_outbound->notifyLocalContentChanged();
}

void SyncController::requestManualSync()
{
    if (m_outbound)
        m_outbound->requestManualSync();
}

void SyncController::flushPendingSend()
{
    if (m_outbound)
        m_outbound->flushPendingSend();
}

// Covers both directions. Resetting only one side would leave queued records or send progress of
// the old session beside the new one.
void SyncController::resetSyncSessionState()
{
    if (m_inbound)
        m_inbound->resetPendingIncomingSnapshots();
    if (m_outbound)
        m_outbound->resetSessionState();
}

// ---- Trust from the store ----

qint64 SyncController::transportBacklog() const
{
    // Sums the unsent bytes of every socket below the manager in the object tree. A connection
    // whose socket has another parent would not be counted, and large sends would then not wait
    // for it.
    qint64 total = 0;
    if (m_syncManager)
        for (const QAbstractSocket* socket : m_syncManager->findChildren<QAbstractSocket*>())
            total += socket->bytesToWrite();
    return total;
}

// Called for each new store. The old connections go first, so changes in a store that is no longer
// used cannot rebuild trust here. The store is known only as a QObject, so signals are looked up
// by name and one it lacks is simply not watched.
void SyncController::watchStore()
{
    QObject::disconnect(m_storeWatch);
    QObject::disconnect(m_storeReadyWatch);
    m_storeWatch = {};
    m_storeReadyWatch = {};
    QObject* store = m_dataStore;
    if (!store)
        return;
    // The store's background work gives way to frames still leaving for a
    // peer, written or still to be built, as long as this controller writes
    // that store.
    if (auto* own = qobject_cast<DataStore*>(store))
        own->setPeerSendProbe([self = QPointer<SyncController>(this), own] {
            // The probe stays with the store it was given to. After the controller is gone or has
            // moved to another store it answers false, so the old store's work is not held back.
            if (!self || self->m_dataStore != own)
                return false;
            const SyncOutboundCoordinator* outbound = self->m_outbound;
            // Three sources: bytes the sockets still hold, answers not yet sent, and attachments
            // still to be built. The coordinator's two matter when the sockets are momentarily
            // empty between chunks.
            return self->transportBacklog() > 0
                || (outbound && (outbound->answerSendPending() || outbound->attachmentSendPending()));
        });
    const QMetaObject* meta = store->metaObject();
    // Looked up by its text, so renaming the slot without changing this string would end the
    // watching without any message.
    const int slot = metaObject()->indexOfMethod("rebuildTrustedPeersSlot()");
    if (slot < 0)
        return;
    const int signal = meta->indexOfSignal("pairedDevicesChanged()");
    if (signal >= 0)
        m_storeWatch = QMetaObject::connect(store, signal, this, slot);
    // Opening a database (the first start, a reset, a move, another file)
    // changes the paired devices without saying so: trust follows it.
    const int opened = meta->indexOfSignal("schemaVersionChanged()");
    if (opened >= 0)
        m_storeReadyWatch = QMetaObject::connect(store, opened, this, slot);
}

// The form without arguments that the index-based connections in watchStore need.
void SyncController::rebuildTrustedPeersSlot()
{
    rebuildTrustedPeers();
}

void SyncController::rebuildTrustedPeers()
{
    // Only a device with a pin is trusted: an id alone is in every discovery
    // datagram, so a row without a key is treated as a stranger's.
    std::set<Uuid> ids;
    std::map<Uuid, QByteArray> keys;
    // Without a store, or with one that lacks the method, both collections stay empty and the
    // manager is told to know nobody.
    QObject* store = m_dataStore;
    if (store && store->metaObject()->indexOfMethod("getPairedDevices()") >= 0) {
        QVariantList devices;
        // A direct call, because a return value cannot be fetched from a queued one.
        QMetaObject::invokeMethod(store, "getPairedDevices", Qt::DirectConnection, Q_RETURN_ARG(QVariantList, devices));
        for (const QVariant& element : devices) {
            const QVariantMap device = element.toMap();
            const auto id = parse_id(device.value(QStringLiteral("deviceId")).toString());
            // A row that cannot be used is skipped, so one bad entry does not cost the others
            // their trust.
            if (!id)
                continue;
            const QByteArray pin = QByteArray::fromBase64(device.value(QStringLiteral("publicKey")).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            // Malformed Base64 decodes to nothing with the option above, so this length test also
            // catches a damaged key.
            if (pin.size() != 32)
                continue;
            ids.insert(*id);
            keys.emplace(*id, pin);
        }
    }
    // Both sets replace the earlier ones whole, so a device removed from the store loses its
    // place. The keys go first, so an id is not listed before its pin is there.
    m_syncManager->setTrustedPeerKeys(keys);
    m_syncManager->setTrustedPeerIds(ids);
}

// ---- Peer events ----

void SyncController::connectManager()
{
    using network::SyncManager;
    // Most of these handlers only change types for QML: ids become text and ports become int.
    // Where the outbound coordinator needs the news it is told before the signal goes out.
    SyncManager* m = m_syncManager;
    connect(m, &SyncManager::syncingChanged, this, [this] {
        if (m_outbound)
            m_outbound->setSyncing(m_syncManager->isSyncing());
        emit syncingChanged();
    });
    connect(m, &SyncManager::peersChanged, this, [this] {
        if (m_outbound)
            m_outbound->setPeerCount(m_syncManager->connectedPeerCount());
        emit peerCountChanged();
        emit peersChanged();
    });
    connect(m, &SyncManager::peerConnected, this, &SyncController::onPeerConnected);
    connect(m, &SyncManager::peerDisconnected, this, &SyncController::onPeerDisconnected);
    connect(m, &SyncManager::peerDiscovered, this, &SyncController::onPeerDiscovered);
    connect(m, &SyncManager::peerHelloReceived, this,
            [this](const Uuid& id, const QString& name, const QString& workspace, const QString& host, uint16_t port) {
                onPeerHello(id, name, workspace, host, int(port));
            });
    connect(m, &SyncManager::peerIdentityMismatch, this,
            [this](const Uuid& expected, const Uuid& actual, const QString& name, const QString& host, uint16_t port) {
                emit peerIdentityMismatch(id_text(expected), id_text(actual), name, host, int(port));
            });
    connect(m, &SyncManager::peerWorkspaceMismatch, this,
            [this](const Uuid& id, const QString& remote, const QString& local, const QString& name, const QString& host,
                   uint16_t port) { emit peerWorkspaceMismatch(id_text(id), remote, local, name, host, int(port)); });
    connect(m, &SyncManager::peerApprovalRequired, this,
            [this](const Uuid& id, const QString& name, const QString& host, uint16_t port) {
                // Listed before the signal, so a handler that looks the device up among the
                // discovered peers finds it.
                upsertDiscovered(id_text(id), name, m_workspaceName, host, int(port));
                emit peerApprovalRequired(id_text(id), name, host, int(port));
            });
    connect(m, &SyncManager::pairingRequestReceived, this,
            [this](const Uuid& id, const QString& name, const QString& host, uint16_t port, const QString& workspace) {
                emit pairingRequestReceived(id_text(id), name, host, int(port), workspace);
            });
    connect(m, &SyncManager::pairingResponseReceived, this,
            [this](const Uuid& id, bool accepted, const QString& reason, const QString& workspace) {
                emit pairingResponseReceived(id_text(id), accepted, reason, workspace);
            });
    // The handler is overloaded; this picks the form that also takes the sender's id and name.
    connect(m, &SyncManager::pageSnapshotReceived, this,
            qOverload<QByteArray, QJsonObject, vorn::Uuid, QString>(&SyncController::handleIncomingPageSnapshot));
    connect(m, &SyncManager::presenceReceived, this, &SyncController::onPresenceReceived);
    connect(m, &SyncManager::error, this, &SyncController::error);
    connect(m, &SyncManager::peerKeyMismatch, this,
            [this](const Uuid& id, const QString& name, const QString& host, uint16_t port) {
                emit peerKeyMismatch(id_text(id), name, host, int(port));
            });
    connect(m, &SyncManager::pairingProofFailed, this,
            [this](const Uuid& id) { emit pairingProofFailed(id_text(id)); });
}

// The coordinator hears of the peer before the signals, so a handler that asks for a sync meets
// one that already counts it.
void SyncController::onPeerConnected(const Uuid& peerId)
{
    const QString id = id_text(peerId);
    if (m_outbound) {
        m_outbound->setPeerCount(m_syncManager->connectedPeerCount());
        m_outbound->handlePeerConnected(id);
    }
    emit peerConnected(id);
    emit peerCountChanged();
    emit peersChanged();
    // Over a connection that proved the pairing code, this installation
    // says who it is, so the peer can pin its real id and key.
    if (m_syncManager->pairingSecretAvailable())
        sendPairingIdentity();
}

void SyncController::onPeerDisconnected(const Uuid& peerId)
{
    if (m_outbound)
        m_outbound->setPeerCount(m_syncManager->connectedPeerCount());
    emit peerDisconnected(id_text(peerId));
    emit peerCountChanged();
    emit peersChanged();
    // A manifest it had begun cannot go on over a new connection.
    m_manifestCollections.erase(peerId);
    // Only a peer that had sent a presence changes the cursors. The flag is worked out again from
    // the peers that remain, so one leaving does not switch it off for the rest.
    if (m_presences.erase(peerId) > 0) {
        if (m_outbound)
            m_outbound->setRemoteAutoSyncEnabled(remoteAutoSyncEnabled());
        emit remotePresenceChanged();
    }
}

void SyncController::onPeerDiscovered(const network::PeerInfo& peer)
{
    // A datagram only lists the device: names and endpoints of paired
    // devices change from an accepted Hello alone.
    const QString id = id_text(peer.device_id);
    const QString host = peer.address.toString();
    // At the limit a new id empties the whole table, which keeps it bounded. Devices still there
    // return with their next datagram, and known ids are updated without this.
    if (m_datagramEndpoints.size() >= maxDiscoveredPeers && !m_datagramEndpoints.contains(id))
        m_datagramEndpoints.clear();
    // Kept as "host:port" text, the same form connectToPeer builds, because the two are compared
    // as strings.
    m_datagramEndpoints.insert(id, QStringLiteral("%1:%2").arg(host).arg(peer.port));
    emit peerDiscovered(id, peer.device_name, peer.workspace_name, host, int(peer.port));
    upsertDiscovered(id, peer.device_name, peer.workspace_name, host, int(peer.port));
}

void SyncController::onPeerHello(const Uuid& peerId, const QString& deviceName, const QString& workspaceName,
                                 const QString& host, int port)
{
    const QString id = id_text(peerId);
    // The list entry gets this device's own workspace name; the signal below passes on the name
    // the peer sent.
    upsertDiscovered(id, deviceName, m_workspaceName, host, port);
    // pairingStepForHello uses the target without testing it, so this test has to come first.
    if (m_pendingPairTarget && !m_workspaceName.isEmpty())
        pairingStepForHello(peerId, host, port, nowMs());
    emit peerHelloReceived(id, deviceName, workspaceName, host, port);
}

// One entry per device id: a known device is replaced in its place, and a new one is added or, in
// a full list, takes the place of another. Both lists are changed at the same index each time, as
// m_discoveredSeenMs holds the ages of m_discoveredPeers.
void SyncController::upsertDiscovered(const QString& deviceId, const QString& deviceName, const QString& workspace,
                                      const QString& host, int port)
{
    if (deviceId.isEmpty())
        return;
    // The workspace is written under two names with the same value, so readers of either key work.
    const QVariantMap record{
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("deviceName"), deviceName},
        {QStringLiteral("workspaceName"), workspace},
        {QStringLiteral("workspaceId"), workspace},
        {QStringLiteral("host"), host},
        {QStringLiteral("port"), port},
        {QStringLiteral("lastSeen"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
    // The age comes from the controller's clock, while "lastSeen" in the record is the system's
    // UTC time for display.
    const qint64 seen = nowMs();
    for (int i = 0; i < m_discoveredPeers.size(); ++i) {
        if (m_discoveredPeers.at(i).toMap().value(QStringLiteral("deviceId")).toString() == deviceId) {
            m_discoveredPeers[i] = record;
            m_discoveredSeenMs[i] = seen;
            emit discoveredPeersChanged();
            return;
        }
    }
    if (m_discoveredPeers.size() >= maxDiscoveredPeers) {
        // A flood of made-up devices cannot grow the list: the one heard
        // from longest ago gives way.
        const auto oldest = std::min_element(m_discoveredSeenMs.cbegin(), m_discoveredSeenMs.cend());
        // The distance from the start is the index of the oldest entry in both lists.
        const qsizetype index = oldest - m_discoveredSeenMs.cbegin();
        m_discoveredPeers[index] = record;
        m_discoveredSeenMs[index] = seen;
    } else {
        m_discoveredPeers.append(record);
        m_discoveredSeenMs.append(seen);
    }
    emit discoveredPeersChanged();
}

// ---- Commands ----

void SyncController::connectToPeer(const QString& deviceId, const QString& host, int port)
{
    const auto id = parse_id(deviceId);
    if (!id) {
        emit error(QStringLiteral("Invalid peer ID"));
        return;
    }
    {
        auto store = settings();
        // Read directly and not through storedDeviceId, which would create an id where none exists
        // yet.
        const auto own = parse_id(store->value(kDeviceIdKey).toString());
        // Dialling oneself is dropped without an error, since a device can see its own entry in a
        // list.
        if (own && *own == *id)
            return;
    }
    // Checked before the cast to quint16, which would turn 65537 into 1.
    if (port < 1 || port > 65535) {
        emit error(QStringLiteral("Invalid peer port"));
        return;
    }
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) {
        emit error(QStringLiteral("Invalid peer host"));
        return;
    }
    // The window dials a paired device again every few seconds while it is
    // away: a retry at the address that failed last is logged only when
    // diagnosing.
    if (!m_syncManager->failureLogged(*id, trimmed, quint16(port)) || debug_enabled())
        qInfo() << "SYNC: connectToPeer deviceId=" << deviceId << "host=" << trimmed << "port=" << port;
    m_syncManager->connectToEndpoint(*id, trimmed, quint16(port), false, false);
    const QString endpoint = QStringLiteral("%1:%2").arg(trimmed).arg(port);
    // The endpoint is marked as coming from discovery when it is the one the latest datagram gave
    // and the store does not know it for this device. An address the store has too counts as
    // stored.
    if (m_datagramEndpoints.value(id_text(*id)) == endpoint && !isStoredEndpoint(id_text(*id), endpoint))
        m_syncManager->markEndpointFromDiscovery(*id);
}

// Looks at the first row with this id and compares both its saved and its last seen endpoint. The
// id has to be in the text form the store uses. Without a store the answer is false.
bool SyncController::isStoredEndpoint(const QString& deviceId, const QString& endpoint) const
{
    QObject* store = m_dataStore;
    if (!store || store->metaObject()->indexOfMethod("getPairedDevices()") < 0)
        return false;
    QVariantList devices;
    QMetaObject::invokeMethod(store, "getPairedDevices", Qt::DirectConnection, Q_RETURN_ARG(QVariantList, devices));
    for (const QVariant& element : devices) {
        const QVariantMap device = element.toMap();
        if (device.value(QStringLiteral("deviceId")).toString() != deviceId)
            continue;
        const auto text = [&](const char* host, const char* port) {
            return QStringLiteral("%1:%2").arg(device.value(QLatin1String(host)).toString()).arg(device.value(QLatin1String(port)).toInt());
        };
        return text("host", "port") == endpoint || text("lastSeenHost", "lastSeenPort") == endpoint;
    }
    return false;
}

void SyncController::connectToHost(const QString& host)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) {
        emit error(QStringLiteral("Invalid peer host"));
        return;
    }
    qInfo() << "SYNC: connectToHost host=" << trimmed << "port=" << int(defaultPort);
    // The peer's id is not known when dialling by host alone, so a random one stands in for it.
    m_syncManager->connectToEndpoint(Uuid::generate(), trimmed, defaultPort, true, false);
}

void SyncController::connectToHostWithPort(const QString& host, int port)
{
    if (port < 1 || port > 65535) {
        emit error(QStringLiteral("Invalid peer port"));
        return;
    }
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) {
        emit error(QStringLiteral("Invalid peer host"));
        return;
    }
    qInfo() << "SYNC: connectToHost host=" << trimmed << "port=" << port;
    m_syncManager->connectToEndpoint(Uuid::generate(), trimmed, quint16(port), true, false);
}

// Dials the host and remembers it as the one pending target. The pairing request follows only when
// a Hello arrives from that address and port in time: at once for a literal address, after the
// name is resolved otherwise.
void SyncController::pairToHostWithPort(const QString& host, int port)
{
    // The request carries the workspace name, so pairing cannot begin without one.
    if (!m_configured || m_workspaceName.isEmpty()) {
        emit error(QStringLiteral("Sync not configured. Pairing requires an existing workspace."));
        return;
    }
    if (!syncing()) {
        emit error(QStringLiteral("Sync is not running"));
        return;
    }
    if (port < 1 || port > 65535) {
        emit error(QStringLiteral("Invalid peer port"));
        return;
    }
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) {
        emit error(QStringLiteral("Invalid peer host"));
        return;
    }
    // There is one target at a time; the lookup of the one being replaced has no further use.
    if (m_pendingPairTarget && m_pendingPairTarget->lookupId >= 0)
        QHostInfo::abortHostLookup(m_pendingPairTarget->lookupId);
    PendingPairTarget target;
    target.host = trimmed;
    target.port = port;
    // Starts the window in which a Hello still counts.
    target.requestMs = nowMs();
    const QHostAddress literal(trimmed);
    if (!literal.isNull()) {
        // A literal address needs no lookup and can be compared straight away.
        target.addresses = {literal};
        target.resolved = true;
    }
    // Stored before the lookup starts, because the lookup's number is written into the stored
    // target.
    m_pendingPairTarget = target;
    if (literal.isNull()) {
        // The Hello's host is an address; the name's addresses decide whether
        // it comes from the target.
        m_pendingPairTarget->lookupId = QHostInfo::lookupHost(
            trimmed, this, [this](const QHostInfo& info) { onPairTargetResolved(info.lookupId(), info.addresses()); });
    }
    qInfo() << "SYNC: pairToHost connect host=" << trimmed << "port=" << port;
    m_syncManager->connectToEndpoint(Uuid::generate(), trimmed, quint16(port), true, true);
}

// Completes the target and then judges the Hellos that came before its addresses were known. A
// failed lookup gives an empty list, which matches no Hello; the target then stays until one
// arrives outside the window or another request replaces it.
void SyncController::onPairTargetResolved(int lookupId, const QList<QHostAddress>& addresses)
{
    // The number tells an old lookup's late answer from that of the present target.
    if (!m_pendingPairTarget || m_pendingPairTarget->lookupId != lookupId)
        return;
    // Marks that nothing is left to abort.
    m_pendingPairTarget->lookupId = -1;
    m_pendingPairTarget->addresses = addresses;
    m_pendingPairTarget->resolved = true;
    // Taken out first, because a match below destroys the target that holds the list.
    const QList<PendingPairTarget::Hello> waiting = std::exchange(m_pendingPairTarget->waiting, {});
    for (const auto& hello : waiting) {
        // Tested again for each Hello, since the one before may have used up the target.
        if (!m_pendingPairTarget || m_workspaceName.isEmpty())
            break;
        pairingStepForHello(hello.peerId, hello.host, hello.port, hello.atMs);
    }
}

// Needs a pending target. A match in time sends the request and ends the target, and any Hello
// outside the window ends it too; one from elsewhere inside the window leaves it waiting.
void SyncController::pairingStepForHello(const Uuid& peerId, const QString& host, int port, qint64 atMs)
{
    PendingPairTarget& target = *m_pendingPairTarget;
    if (!target.resolved) {
        // Kept with its time of arrival, so a slow lookup does not make a Hello look late.
        target.waiting.append({peerId, host, port, atMs});
        return;
    }
    const qint64 elapsed = atMs - target.requestMs;
    // A negative value means the clock was set back; the window then counts as over.
    const bool inWindow = elapsed >= 0 && elapsed < pairTargetWindowMs;
    // The port has to match as well, since several instances can run on one machine.
    const bool matches = port == target.port
        && std::any_of(target.addresses.cbegin(), target.addresses.cend(),
                       [&](const QHostAddress& address) { return same_address(host, address); });
    if (matches && inWindow) {
        qInfo() << "SYNC: pairToHost hello received; sending PairingRequest" << "peer=" << id_text(peerId)
                << "ws=" << m_workspaceName;
        m_syncManager->sendPairingRequest(peerId, m_workspaceName);
    }
    if (matches || !inWindow) {
        if (target.lookupId >= 0)
            QHostInfo::abortHostLookup(target.lookupId);
        // `target` refers to this object, so it must not be used after this line.
        m_pendingPairTarget.reset();
    }
}

void SyncController::sendPairingResponse(const QString& deviceId, bool accepted, const QString& reason,
                                         const QString& workspaceId)
{
    const auto id = parse_id(deviceId);
    const QString workspace = workspaceId.trimmed();
    // A workspace is required for a refusal too.
    if (!id || workspace.isEmpty()) {
        emit error(QStringLiteral("Invalid pairing response parameters"));
        return;
    }
    m_syncManager->sendPairingResponse(*id, accepted, reason, workspace);
}

void SyncController::approvePeer(const QString& deviceId, bool approved)
{
    const auto id = parse_id(deviceId);
    if (!id) {
        emit error(QStringLiteral("Invalid peer ID"));
        return;
    }
    m_syncManager->approvePeer(*id, approved);
}

int SyncController::listeningPort() const
{
    return int(m_syncManager->listeningPort());
}

bool SyncController::isPeerConnected(const QString& deviceId) const
{
    const auto id = parse_id(deviceId);
    return id && m_syncManager->isPeerConnected(*id);
}

// ---- Pairing ----

void SyncController::setPairingSecret(const QString& secret)
{
    m_syncManager->setPairingSecret(secret);
}

// The key this peer's connection is using, as Base64. Empty when the id is no id or the manager
// has no key of 32 bytes for it.
QString SyncController::peerPublicKey(const QString& deviceId) const
{
    const auto id = parse_id(deviceId);
    if (!id)
        return {};
    const QByteArray key = m_syncManager->peerStaticKey(*id);
    return key.size() == 32 ? QString::fromLatin1(key.toBase64()) : QString();
}

namespace {

QString key_fingerprint(const QByteArray& key)
{
    if (key.size() != 32)
        return {};
    // 32 hex digits are the first 16 bytes of the hash. Cut into fours they make eight upper-case
    // groups, short enough for two people to read to each other.
    const QString hex = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
    QStringList groups;
    for (int i = 0; i < hex.size(); i += 4)
        groups << hex.mid(i, 4).toUpper();
    return groups.join(QLatin1Char(' '));
}

} // namespace

QString SyncController::peerKeyFingerprint(const QString& deviceId) const
{
    const auto id = parse_id(deviceId);
    return id ? key_fingerprint(m_syncManager->peerStaticKey(*id)) : QString();
}

// An unknown peer gives an empty map.
QVariantMap SyncController::pairingIdentity(const QString& peerId) const
{
    return m_pairingIdentities.value(peerId.trimmed().toLower());
}

// Sends the stored id and key, whatever identity the manager runs under now: during an ephemeral
// pairing m_deviceId is a passing one that a peer must not pin.
void SyncController::sendPairingIdentity()
{
    const auto key = deviceKeyPair();
    if (!key)
        return;
    Uuid id;
    {
        auto store = settings();
        id = storedDeviceId(*store);
    }
    const QByteArray publicKey(reinterpret_cast<const char*>(key->public_key.data()), qsizetype(key->public_key.size()));
    // The base brings an empty "pages" list, without which the receiver's fill_snapshot would
    // refuse the snapshot.
    QVariantMap object = SnapshotBuilder().buildPayloadBase(m_workspaceName);
    object.insert(QStringLiteral("pairingIdentity"),
                  QVariantMap{{QStringLiteral("deviceId"), id_text(id)},
                              {QStringLiteral("deviceName"), m_deviceName},
                              {QStringLiteral("publicKey"), QString::fromLatin1(publicKey.toBase64())}});
    sendPageSnapshotJson(QJsonDocument(QJsonObject::fromVariantMap(object)).toJson(QJsonDocument::Compact));
}

// Checks what a peer says of itself and keeps it under the id of the connection, which can differ
// from the id it names. Anything malformed is dropped without an answer.
void SyncController::takePairingIdentity(const QString& peerId, const QVariantMap& identity)
{
    // Only a connection that proved the code is heard.
    if (!m_syncManager->pairingSecretAvailable() || peerId.isEmpty())
        return;
    const auto deviceId = parse_id(identity.value(QStringLiteral("deviceId")).toString());
    const QByteArray key = QByteArray::fromBase64(identity.value(QStringLiteral("publicKey")).toString().toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    // The nil id and a key that does not decode to 32 bytes are refused, so what is kept can be
    // pinned as it stands.
    if (!deviceId || deviceId->is_nil() || key.size() != 32)
        return;
    // This device has two ids to rule out: the one it runs under now, and below it the stored one,
    // which differs during an ephemeral pairing.
    if (*deviceId == m_deviceId)
        return;
    {
        auto store = settings();
        const auto own = parse_id(store->value(kDeviceIdKey).toString());
        if (own && *own == *deviceId)
            return;
    }
    const QString deviceName = identity.value(QStringLiteral("deviceName")).toString().trimmed();
    // Noted before the insert, which would make it false; the answer at the end depends on it.
    const bool first = !m_pairingIdentities.contains(peerId);
    const QVariantMap record{{QStringLiteral("deviceId"), id_text(*deviceId)},
                             {QStringLiteral("deviceName"), deviceName},
                             {QStringLiteral("publicKey"), QString::fromLatin1(key.toBase64())}};
    // A repeat changes nothing and is not answered, which ends the exchange: each side answers the
    // first identity it hears, and the other side's answer to that is such a repeat.
    if (!first && m_pairingIdentities.value(peerId) == record)
        return;
    m_pairingIdentities.insert(peerId, record);
    qInfo() << "SYNC: pairing identity received peer=" << peerId << "deviceId=" << id_text(*deviceId);
    emit pairingIdentityReceived(peerId, id_text(*deviceId), deviceName);
    // Ours may have reached the peer before it approved this connection
    // and been dropped there: the first identity heard is answered once
    // with ours again.
    if (first)
        sendPairingIdentity();
}

// ---- Incoming snapshots ----

void SyncController::handleIncomingPageSnapshot(QByteArray payload, QJsonObject parsed)
{
    // The sender is not known here, so a default id and an empty name are passed on.
    handleIncomingPageSnapshot(std::move(payload), std::move(parsed), Uuid(), QString());
}

void SyncController::handleIncomingPageSnapshot(QByteArray payload, QJsonObject parsed, vorn::Uuid peerId,
                                                QString peerDeviceName)
{
    // A frame of content is parsed off this thread, which meanwhile applies
    // the frames before it; while one is there, every later snapshot
    // follows it, so all are taken in the order they came.
    const bool parseOnWorker = parsed.isEmpty() && payload.size() < network::SyncManager::largeSnapshotBytes;
    if (!parseOnWorker && m_snapshotsOnWorker == 0) {
        takeIncomingPageSnapshot(payload, std::move(parsed), peerId, peerDeviceName, nullptr);
        return;
    }
    // Counts snapshots from here until they are taken. While it is above 0, even a snapshot that
    // needs no parsing passes through the pool, only to keep its place.
    ++m_snapshotsOnWorker;
    // The number is given out in order of arrival, before the workers can mix up the order.
    const quint64 turn = m_nextParseTurn++;
    // 0 says that profiling was off on arrival, so no delay is logged later.
    const qint64 receivedMs = profile_enabled() ? QDateTime::currentMSecsSinceEpoch() : 0;
    QPointer<SyncController> self(this);
    m_parsePool.start([self, payload = std::move(payload), parsed = std::move(parsed), peerId,
                       peerDeviceName = std::move(peerDeviceName), parseOnWorker, receivedMs, turn]() mutable {
        QElapsedTimer timer;
        if (profile_enabled())
            timer.start();
        if (parseOnWorker) {
            QJsonParseError parseError{};
            // Text that does not parse leaves `parsed` empty, and takeIncomingPageSnapshot later
            // deals with it as an invalid snapshot.
            const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
            if (parseError.error == QJsonParseError::NoError && document.isObject())
                parsed = document.object();
        }
        std::optional<ParsedPageSnapshot> prepared;
        // Manifests, and objects without "pages", keep their JSON form and are sorted out on the
        // controller's thread.
        const QJsonValue manifestOnly = parsed.value(QStringLiteral("manifestOnly"));
        if (!(manifestOnly.isBool() && manifestOnly.toBool()) && parsed.contains(QStringLiteral("pages"))) {
            prepared.emplace();
            fill_snapshot(*prepared, parsed);
            tag_pages(*prepared, id_text(peerId), peerDeviceName.trimmed());
            // Its lists are all that is used: the parsed form goes here.
            parsed = QJsonObject();
            if (profile_enabled())
                qInfo() << "[SYNC_PROFILE] SyncController::parse_page_snapshot_payload bytes=" << payload.size()
                        << "pages=" << prepared->pages.size() << "elapsed_ms=" << timer.elapsed();
        }
        // The destructor waits for this task, so the controller cannot go
        // away between this test and the posting.
        SyncController* controller = self.data();
        if (!controller)
            return;
        // Posted to the controller's thread; the worker itself touches none of the controller's
        // members.
        QMetaObject::invokeMethod(
            controller,
            [self, payload = std::move(payload), parsed = std::move(parsed), peerId,
             peerDeviceName = std::move(peerDeviceName), prepared = std::move(prepared), receivedMs, turn]() mutable {
                if (!self)
                    return;
                SyncController* controller = self.data();
                // Two workers may finish in either order, so a result is filed under its number
                // and not taken at once.
                controller->m_parsedAhead.emplace(
                    turn, [controller, payload = std::move(payload), parsed = std::move(parsed), peerId,
                           peerDeviceName = std::move(peerDeviceName), prepared = std::move(prepared),
                           receivedMs]() mutable {
                        // Counted down as its turn comes: at 0 no earlier snapshot is left in the
                        // pool or the map, and the next may go the direct way.
                        --controller->m_snapshotsOnWorker;
                        if (receivedMs > 0 && profile_enabled())
                            qInfo() << "[SYNC_PROFILE] SyncController::handleIncomingPageSnapshot receive_to_dispatch_ms="
                                    << QDateTime::currentMSecsSinceEpoch() - receivedMs;
                        controller->takeIncomingPageSnapshot(payload, std::move(parsed), peerId, peerDeviceName,
                                                             prepared ? &*prepared : nullptr);
                    });
                controller->takeParsedInTurn();
            },
            Qt::QueuedConnection);
    });
}

// Takes results as long as the next number is there. If 5 is ready before 4 it stays in the map;
// when 4 arrives, both are taken, one after the other.
void SyncController::takeParsedInTurn()
{
    while (!m_parsedAhead.empty() && m_parsedAhead.begin()->first == m_nextTakenTurn) {
        // Moved out, erased and counted before it runs, so a call that comes back here meanwhile
        // finds the map in order and does not take it twice.
        std::function<void()> take = std::move(m_parsedAhead.begin()->second);
        m_parsedAhead.erase(m_parsedAhead.begin());
        ++m_nextTakenTurn;
        take();
    }
}

// Sorts a snapshot into one of four ways: lists prepared by a worker, a large payload taken in
// parts, a manifest (whole or in parts), or small content parsed here. `prepared`, when given, is
// moved from.
void SyncController::takeIncomingPageSnapshot(const QByteArray& payload, QJsonObject parsed, const vorn::Uuid& peerId,
                                              const QString& peerDeviceName, ParsedPageSnapshot* prepared)
{
    if (debug_enabled())
        qInfo() << "SYNC: received PagesSnapshot bytes=" << payload.size() << "hash=" << sha256_hex(payload);
    // A prepared snapshot has given up its JSON form, so its shape cannot be logged here.
    if (profile_enabled() && !prepared) {
        log_shape("[SYNC_PROFILE] SyncController::receivePageSnapshotShape", page_snapshot_shape(parsed));
        log_page_snapshot_deltas("SyncController::receivePageSnapshotDelta", parsed);
    }
    const QString remoteId = id_text(peerId);
    const QString remoteName = peerDeviceName.trimmed();

    if (prepared) {
        // The text is turned into UTF-16 only if something will read it: the warning about an
        // invalid snapshot, the trace or a connected listener.
        if (!prepared->ok || network::sync_trace_enabled()
            || isSignalConnected(QMetaMethod::fromSignal(&SyncController::pageSnapshotReceived)))
            prepared->payloadJson = QString::fromUtf8(payload);
        dispatchParsedPageSnapshot(std::move(*prepared));
        return;
    }

    if (payload.size() >= network::SyncManager::largeSnapshotBytes && parsed.isEmpty()) {
        // false means nothing was applied or announced, so parsing the payload whole below cannot
        // apply anything twice.
        if (dispatchLargeSnapshot(payload, remoteId, remoteName))
            return;
        // Not content in parts (a manifest): parsed whole, as before.
        const QJsonDocument document = QJsonDocument::fromJson(payload);
        if (document.isObject())
            parsed = document.object();
    }

    const QJsonValue manifestOnly = parsed.value(QStringLiteral("manifestOnly"));
    if (manifestOnly.isBool() && manifestOnly.toBool()) {
        // A manifest with an id comes in parts; it is handled once the last of them is in.
        if (parsed.contains(QStringLiteral("manifestId"))) {
            const auto whole = collectManifestPart(peerId, parsed);
            if (whole)
                handleManifest(*whole);
            return;
        }
        handleManifest(manifest_map(parsed));
        return;
    }

    ParsedPageSnapshot snapshot;
    snapshot.remoteDeviceId = remoteId;
    snapshot.remoteDeviceName = remoteName;
    // The pages are not tagged at this point; dispatchParsedPageSnapshot does it from the two
    // remote members set above.
    fill_snapshot(snapshot, parsed);
    // Half a megabyte as UTF-16 is made only for those who read the text;
    // a payload that is no content snapshot is shown with its warning.
    if (!snapshot.ok || network::sync_trace_enabled()
        || isSignalConnected(QMetaMethod::fromSignal(&SyncController::pageSnapshotReceived)))
        snapshot.payloadJson = QString::fromUtf8(payload);
    dispatchParsedPageSnapshot(std::move(snapshot));
}

void SyncController::handleManifest(const QVariantMap& manifest)
{
    qInfo() << "SYNC: received peer manifest" << "pages=" << manifest.value(QStringLiteral("pageManifest")).toList().size()
            << "attachments=" << manifest.value(QStringLiteral("attachmentManifest")).toList().size();
    // The coordinator gets the manifest before the signal does.
    if (m_outbound)
        m_outbound->handlePeerManifestReceived(manifest);
    emit peerManifestReceived(manifest);
}

// Files one part and returns the joined manifest with the last missing one, nullopt until then.
// Each peer has one collection at a time, and parts may come in any order.
std::optional<QVariantMap> SyncController::collectManifestPart(const Uuid& peerId, const QJsonObject& parsed)
{
    const QString manifestId = parsed.value(QStringLiteral("manifestId")).toString();
    const QJsonValue partsValue = parsed.value(QStringLiteral("manifestParts"));
    const QJsonValue partValue = parsed.value(QStringLiteral("manifestPart"));
    // -1 stands for a missing value and fails the range test below.
    const double partsNumber = partsValue.toDouble(-1);
    const double partNumber = partValue.toDouble(-1);
    const int parts = int(partsNumber);
    const int part = int(partNumber);
    // Converting to int and back refuses fractions: 2.5 becomes 2 and no longer matches. Parts
    // count from 0, so 3 parts are numbered 0, 1 and 2. The upper limit bounds the lists that are
    // sized from this number below.
    if (manifestId.isEmpty() || !partsValue.isDouble() || !partValue.isDouble() || double(parts) != partsNumber
        || double(part) != partNumber || parts < 1 || parts > maxManifestParts || part < 0 || part >= parts) {
        qWarning() << "SYNC: manifest part dropped peer=" << id_text(peerId) << "part=" << partNumber
                   << "parts=" << partsNumber;
        return std::nullopt;
    }
    // Before the lookup, so a part that comes too late does not complete an expired collection.
    pruneManifestCollections();
    const qint64 now = nowMs();
    auto it = m_manifestCollections.find(peerId);
    // Another id is a newer manifest: the older collection is of no use.
    if (it == m_manifestCollections.end() || it->second.manifestId != manifestId || it->second.parts != parts) {
        ManifestCollection fresh;
        fresh.manifestId = manifestId;
        fresh.parts = parts;
        // The age counts from the first part and is not renewed by later ones.
        fresh.startedMs = now;
        fresh.pageParts.resize(parts);
        fresh.attachmentParts.resize(parts);
        fresh.received.resize(parts);
        it = m_manifestCollections.insert_or_assign(peerId, std::move(fresh)).first;
    }
    ManifestCollection& collection = it->second;
    const QVariantMap lists = manifest_map(parsed);
    // A part sent twice counts once, or the manifest could seem complete with another part
    // missing. Its lists are replaced by the later copy.
    if (!collection.received[part]) {
        collection.received[part] = true;
        ++collection.receivedCount;
    }
    collection.pageParts[part] = lists.value(QStringLiteral("pageManifest")).toList();
    collection.attachmentParts[part] = lists.value(QStringLiteral("attachmentManifest")).toList();
    if (debug_enabled())
        qInfo() << "SYNC: manifest part peer=" << id_text(peerId) << "part=" << part << "parts=" << parts;
    if (collection.receivedCount < collection.parts) {
        // Not restarted while it runs, so a steady flow of parts cannot put the cleaning off.
        if (!m_manifestPruneTimer.isActive())
            m_manifestPruneTimer.start(int(manifestPartsTimeoutMs));
        return std::nullopt;
    }
    QVariantList pages;
    QVariantList attachments;
    // Joined by number, so the order in which the parts arrived does not show.
    for (int i = 0; i < collection.parts; ++i) {
        pages.append(collection.pageParts.at(i));
        attachments.append(collection.attachmentParts.at(i));
    }
    // `collection` refers into this entry, so it goes only after the lists are joined.
    m_manifestCollections.erase(it);
    return QVariantMap{{QStringLiteral("pageManifest"), pages}, {QStringLiteral("attachmentManifest"), attachments}};
}

// Drops collections that were not completed in time. It runs from the timer and before each new
// part.
void SyncController::pruneManifestCollections()
{
    const qint64 now = nowMs();
    for (auto it = m_manifestCollections.begin(); it != m_manifestCollections.end();) {
        const qint64 age = now - it->second.startedMs;
        // A negative age means the clock was set back; without this test such a collection could
        // stay for a long time.
        if (age >= manifestPartsTimeoutMs || age < 0) {
            qInfo() << "SYNC: incomplete manifest dropped peer=" << id_text(it->first)
                    << "received=" << it->second.receivedCount << "parts=" << it->second.parts;
            it = m_manifestCollections.erase(it);
        } else {
            ++it;
        }
    }
    // Starts a whole period again for those that were still too young, so one of them can stay for
    // nearly twice the timeout when no further part arrives.
    if (!m_manifestCollections.empty() && !m_manifestPruneTimer.isActive())
        m_manifestPruneTimer.start(int(manifestPartsTimeoutMs));
}

// Applies a payload a part at a time, so its records are not all held as parsed values at once. It
// returns false only before the first signal, and the caller may then parse the payload in another
// way.
bool SyncController::dispatchLargeSnapshot(const QByteArray& payload, const QString& remoteId,
                                           const QString& remoteName)
{
    // Both the keys to cut out and the order of applying: attachments come before the pages.
    static const QList<QByteArray> listKeys = {"attachments", "pages", "deletedPages", "notebooks", "deletedNotebooks",
                                               "blocks"};
    const auto members = top_level_members(payload);
    if (!members)
        return false;
    // Everything but the record lists is small: parsed as one object.
    QByteArray rest = "{";
    std::map<QByteArray, JsonSpan> lists;
    for (const auto& [key, span] : *members) {
        if (listKeys.contains(key)) {
            lists[key] = span;
            continue;
        }
        // More than the opening brace means a member is there already, so a comma is due.
        if (rest.size() > 1)
            rest.append(',');
        // Key and value are copied as raw text with their escapes, and the parser below checks
        // them.
        rest.append('"').append(key).append("\":").append(payload.constData() + span.begin, span.end - span.begin);
    }
    rest.append('}');
    QJsonParseError restError{};
    const QJsonDocument restDocument = QJsonDocument::fromJson(rest, &restError);
    if (restError.error != QJsonParseError::NoError || !restDocument.isObject())
        return false;
    const QJsonObject others = restDocument.object();
    const QJsonValue manifestOnly = others.value(QStringLiteral("manifestOnly"));
    // Manifests, and objects without "pages", take the ordinary way.
    if ((manifestOnly.isBool() && manifestOnly.toBool()) || !lists.count("pages"))
        return false;

    // Every part is checked before the first is applied: a snapshot that
    // does not parse changes nothing.
    std::map<QByteArray, QList<JsonSpan>> parts;
    // A list that is a single part (a large record such as an attachment
    // travels alone) stays parsed for applying, so it is parsed only once.
    std::map<QByteArray, QVariantList> parsedWhole;
    qsizetype records = 0;
    for (const auto& [key, span] : lists) {
        const auto split = array_parts(payload, span);
        if (!split)
            return false;
        for (const JsonSpan& part : *split) {
            // With several parts this pass only checks: each result is dropped before the next
            // part is parsed and is made again when applied. The second parse is the price for
            // holding one part at a time.
            auto list = parse_part(payload, part);
            if (!list)
                return false;
            records += list->size();
            if (split->size() == 1)
                parsedWhole[key] = std::move(*list);
        }
        parts[key] = *split;
    }
    if (isSignalConnected(QMetaMethod::fromSignal(&SyncController::pageSnapshotReceived)))
        emit pageSnapshotReceived(QString::fromUtf8(payload));
    network::write_sync_trace(QStringLiteral("snapshot_parse_done"),
                              QJsonObject{{QStringLiteral("records"), double(records)},
                                          {QStringLiteral("bytes"), double(payload.size())}});
    // Taken before the records, as in dispatchParsedPageSnapshot.
    const QJsonValue identity = others.value(QStringLiteral("pairingIdentity"));
    if (identity.isObject())
        takePairingIdentity(remoteId, identity.toObject().toVariantMap());

    // In the order the store applies them, a part at a time.
    for (const QByteArray& key : listKeys) {
        const auto found = parts.find(key);
        if (found == parts.end())
            continue;
        // An empty page list has no part to loop over, but listeners are told of it, as they are
        // for small snapshots.
        if (found->second.isEmpty() && key == "pages")
            emit pageSnapshotReceivedPages({});
        for (const JsonSpan& part : found->second) {
            // Takes the kept list out of the map, so it is freed after use. For a list of several
            // parts there is nothing to take and the part is parsed again; it passed the check
            // above, so the empty fallback is only a formality.
            auto kept = parsedWhole.extract(key);
            QVariantList list =
                kept.empty() ? parse_part(payload, part).value_or(QVariantList()) : std::move(kept.mapped());
            if (key == "pages") {
                // Tagged per part, just before the pages are announced and queued.
                for (QVariant& element : list)
                    tag_page(element, remoteId, remoteName);
                emit pageSnapshotReceivedPages(list);
            } else if (key == "attachments") {
                emit attachmentSnapshotReceivedAttachments(list);
            } else if (key == "blocks") {
                emit blockSnapshotReceivedBlocks(list);
            } else if (key == "deletedPages") {
                emit deletedPageSnapshotReceivedPages(list);
            } else if (key == "notebooks") {
                emit notebookSnapshotReceivedNotebooks(list);
            } else if (key == "deletedNotebooks") {
                emit deletedNotebookSnapshotReceivedNotebooks(list);
            }
            if (!m_inbound)
                continue;
            const QVariantList none;
            // One call per part with the other lists empty, so a part is queued under its own kind
            // alone.
            m_inbound->enqueueSnapshot(key == "attachments" ? list : none, key == "pages" ? list : none,
                                       key == "deletedPages" ? list : none, key == "notebooks" ? list : none,
                                       key == "deletedNotebooks" ? list : none, key == "blocks" ? list : none);
            // Gives up this function's hold on the records before the flush works on them.
            list.clear();
            // Applied now unless applying is held; then the parts wait in the queue.
            if (m_applyIncomingEnabled)
                m_inbound->flushPendingIncomingSnapshots();
        }
    }
    return true;
}

// Announces a snapshot list by list and then queues it whole in a single call. Attachments are
// announced before the pages that may show them.
void SyncController::dispatchParsedPageSnapshot(ParsedPageSnapshot snapshot)
{
    // The payload text is there in most cases, since the callers fill it in when `ok` is false;
    // nothing is queued either way.
    if (!snapshot.ok) {
        if (!snapshot.payloadJson.isEmpty()) {
            qWarning() << "SYNC: invalid PagesSnapshot JSON";
            emit pageSnapshotReceived(snapshot.payloadJson);
        } else {
            qWarning() << "SYNC: PagesSnapshot missing pages array";
        }
        return;
    }
    // The text is empty here when the caller found neither a trace nor a listener that wanted it.
    emit pageSnapshotReceived(snapshot.payloadJson);
    if (network::sync_trace_enabled())
        network::write_sync_trace(QStringLiteral("snapshot_parse_done"),
                                  QJsonObject{{QStringLiteral("pages"), double(snapshot.pages.size())},
                                              {QStringLiteral("attachments"), double(snapshot.attachments.size())},
                                              {QStringLiteral("deletedPages"), double(snapshot.deletedPages.size())},
                                              {QStringLiteral("bytes"), double(snapshot.payloadJson.toUtf8().size())}});
    if (!snapshot.pairingIdentity.isEmpty())
        takePairingIdentity(snapshot.remoteDeviceId, snapshot.pairingIdentity);
    if (!snapshot.attachments.isEmpty())
        emit attachmentSnapshotReceivedAttachments(snapshot.attachments);
    // Pages that were prepared on a worker carry the device's id and name already.
    if (!snapshot.pagesTagged)
        tag_pages(snapshot, snapshot.remoteDeviceId, snapshot.remoteDeviceName);
    // Sent even for an empty list, unlike the others, so each accepted snapshot gives one such
    // signal.
    emit pageSnapshotReceivedPages(snapshot.pages);
    if (!snapshot.blocks.isEmpty())
        emit blockSnapshotReceivedBlocks(snapshot.blocks);
    if (!snapshot.deletedPages.isEmpty())
        emit deletedPageSnapshotReceivedPages(snapshot.deletedPages);
    if (!snapshot.notebooks.isEmpty())
        emit notebookSnapshotReceivedNotebooks(snapshot.notebooks);
    if (!snapshot.deletedNotebooks.isEmpty())
        emit deletedNotebookSnapshotReceivedNotebooks(snapshot.deletedNotebooks);
    // While applying is off the lists wait in the queue (not dropped) and
    // apply once it is on again.
    if (m_inbound) {
        network::write_sync_trace(QStringLiteral("inbound_enqueue"),
                                  QJsonObject{{QStringLiteral("pages"), double(snapshot.pages.size())},
                                              {QStringLiteral("attachments"), double(snapshot.attachments.size())},
                                              {QStringLiteral("deletedPages"), double(snapshot.deletedPages.size())}});
        // A confirmation speaks for the device it came from, and only for
        // a device known by its id.
        QVariantList confirmations;
        if (!snapshot.remoteDeviceId.isEmpty())
            for (const QVariant& element : std::as_const(snapshot.confirmations)) {
                QVariantMap confirmation = element.toMap();
                // Overwrites a device id that the peer may have put into its own confirmation.
                confirmation.insert(QLatin1String(sync_keys::remoteDeviceId), snapshot.remoteDeviceId);
                confirmations.append(confirmation);
            }
        m_inbound->enqueueSnapshot(snapshot.attachments, snapshot.pages, snapshot.deletedPages, snapshot.notebooks,
                                   snapshot.deletedNotebooks, snapshot.blocks, confirmations);
    }
}

void SyncController::sendPageSnapshot(const QString& jsonPayload)
{
    sendPageSnapshotJson(jsonPayload.toUtf8());
}

// The way out for every snapshot, whether from QML text, the outbound coordinator or a pairing
// identity. An empty payload is dropped.
void SyncController::sendPageSnapshotJson(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (debug_enabled())
        qInfo() << "SYNC: sendPageSnapshot bytes=" << bytes.size() << "hash=" << sha256_hex(bytes);
    if (profile_enabled()) {
        // Parses the payload again just for the log, so measured send times are longer while
        // profiling is on.
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        if (document.isObject()) {
            const QJsonObject object = document.object();
            const SnapshotShape shape = page_snapshot_shape(object);
            qInfo().noquote() << "[SYNC_PROFILE] SyncController::sendPageSnapshotShape"
                              << "manifestOnly=" << bool_text(object.value(QStringLiteral("manifestOnly")).toBool())
                              << "full=" << bool_text(object.value(QStringLiteral("full")).toBool())
                              << "pages=" << shape.pages << "fullContentPages=" << shape.fullContentPages
                              << "patchPages=" << shape.patchPages << "contentBytes=" << shape.contentBytes
                              << "patchBytes=" << shape.patchBytes;
            log_page_snapshot_deltas("SyncController::sendPageSnapshotDelta", object);
        }
    }
    network::write_sync_trace(QStringLiteral("snapshot_send_requested"),
                              QJsonObject{{QStringLiteral("bytes"), double(bytes.size())}});
    // Sealed from these bytes: a frame of attachments is megabytes.
    m_syncManager->sendPageSnapshot(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.constData()), std::size_t(bytes.size())));
}

// ---- Presence ----

void SyncController::sendPresence(const QString& pageId, int blockIndex, int cursorPos, bool autoSyncEnabled,
                                  const QString& titlePreview)
{
    SyncPresence presence;
    presence.autoSyncEnabled = autoSyncEnabled;
    presence.pageId = pageId;
    presence.blockIndex = blockIndex;
    presence.cursorPos = cursorPos;
    presence.titlePreview = titlePreview;
    const QByteArray bytes = serializeSyncPresence(presence);
    // The title being typed shows as its length only.
    if (debug_enabled())
        qInfo() << "SYNC: sendPresence pageId=" << pageId << "blockIndex=" << blockIndex << "cursorPos=" << cursorPos
                << "autoSyncEnabled=" << bool_text(autoSyncEnabled) << "titlePreview=" << titlePreview.size();
    m_syncManager->sendPresenceUpdate(std::vector<uint8_t>(bytes.cbegin(), bytes.cend()));
}

// Keeps the latest presence of each peer. Text that is no presence is dropped without a signal.
void SyncController::onPresenceReceived(const Uuid& peerId, const QByteArray& payload)
{
    auto parsed = parseSyncPresence(payload);
    if (!parsed)
        return;
    if (debug_enabled())
        qInfo() << "SYNC: presenceReceived peer=" << id_text(peerId) << "autoSyncEnabled=" << bool_text(parsed->autoSyncEnabled)
                << "pageId=" << parsed->pageId << "blockIndex=" << parsed->blockIndex << "cursorPos=" << parsed->cursorPos
                << "titlePreview=" << parsed->titlePreview.size();
    auto it = m_presences.find(peerId);
    // A repeat of the same fields returns early and leaves the old time in place, so the newest
    // presence is the one that changed last, not the one sent last.
    if (it != m_presences.end() && it->second.sameSentFields(*parsed))
        return;
    // The local clock, so peers with wrong clocks still compare properly with each other.
    parsed->receivedAtMs = nowMs();
    m_presences.insert_or_assign(peerId, *parsed);
    if (m_outbound)
        m_outbound->setRemoteAutoSyncEnabled(remoteAutoSyncEnabled());
    emit remotePresenceChanged();
}

// With `emitAlways` the coordinator's flag is reset and the signal sent in any case, as a new
// identity needs. Without it, a signal goes out only if something was removed, and the caller
// looks after the flag.
void SyncController::clearPresences(bool emitAlways)
{
    const bool had = !m_presences.empty();
    m_presences.clear();
    if (emitAlways) {
        if (m_outbound)
            m_outbound->setRemoteAutoSyncEnabled(false);
        emit remotePresenceChanged();
        return;
    }
    if (had)
        emit remotePresenceChanged();
}

// One peer with the setting on is enough; without any presence the answer is false.
bool SyncController::remoteAutoSyncEnabled() const
{
    return std::any_of(m_presences.cbegin(), m_presences.cend(),
                       [](const auto& entry) { return entry.second.autoSyncEnabled; });
}

// The result points into m_presences and holds only until that peer's entry changes or goes. With
// no presence it is null and `peerId` is left as it was.
const SyncPresence* SyncController::newestPresence(Uuid* peerId) const
{
    const SyncPresence* newest = nullptr;
    // The map is in id order, so among equal times the first id stays.
    for (const auto& [id, presence] : m_presences) {
        // Strictly greater, or a later id would replace an earlier one of the same time.
        if (!newest || presence.receivedAtMs > newest->receivedAtMs) {
            newest = &presence;
            if (peerId)
                *peerId = id;
        }
    }
    return newest;
}

// The three single-cursor getters describe the same peer, the newest. An empty page id and -1 mean
// that no peer has sent a presence.
QString SyncController::remoteCursorPageId() const
{
    const SyncPresence* p = newestPresence();
    return p ? p->pageId : QString();
}

int SyncController::remoteCursorBlockIndex() const
{
    const SyncPresence* p = newestPresence();
    return p ? p->blockIndex : -1;
}

int SyncController::remoteCursorPos() const
{
    const SyncPresence* p = newestPresence();
    return p ? p->cursorPos : -1;
}

QVariantList SyncController::remoteCursors() const
{
    // Pointers save copying the presences for the sort; nothing changes the map before the list is
    // built.
    std::vector<std::pair<Uuid, const SyncPresence*>> entries;
    for (const auto& [id, presence] : m_presences)
        entries.emplace_back(id, &presence);
    // Newest first, and the smaller id first among equal times, so the first entry is the peer
    // that newestPresence picks. The fixed rule keeps entries from changing places between calls.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.second->receivedAtMs != b.second->receivedAtMs)
            return a.second->receivedAtMs > b.second->receivedAtMs;
        return a.first < b.first;
    });
    QVariantList list;
    for (const auto& [id, presence] : entries) {
        list.append(QVariantMap{{QStringLiteral("deviceId"), id_text(id)},
                                {QStringLiteral("pageId"), presence->pageId},
                                {QStringLiteral("blockIndex"), presence->blockIndex},
                                {QStringLiteral("cursorPos"), presence->cursorPos},
                                {QStringLiteral("autoSyncEnabled"), presence->autoSyncEnabled},
                                {QStringLiteral("titlePreview"), presence->titlePreview}});
    }
    return list;
}

} // namespace vorn::ui
