#pragma once
// An in-process network for sync tests: devices with a real store and the
// real outbound and inbound coordinators wired as the sync controller wires
// them, one message queue per direction of every link, a clock the test
// moves (the coordinators' and the store's), links that drop and lose what
// was in flight, devices that restart and lose what they had not applied,
// and devices killed the moment a send has left.

#include "DataStore.h"
#include "SyncInboundCoordinator.h"
#include "SyncOutboundCoordinator.h"
#include "datastore_shared.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace sync_net {

// A user keeping a merged text that shows both forms of a line: the marker
// lines go, both forms stay.
inline QString withoutMarkers(const QString& text)
{
    QStringList kept;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("<<<<<<< ")) && line != QLatin1String("=======")
            && !line.contains(QLatin1String(">>>>>>> theirs")))
            kept.append(line);
    }
    return kept.join(QLatin1Char('\n'));
}

inline void prepareEnvironment(const char* suite)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("VornTestSync"));
    QCoreApplication::setApplicationName(QString::fromLatin1(suite));
    qputenv("VORN_SYNC_DISABLE_DISCOVERY", "1");
    for (const char* name : {"VORN_SYNC_TRACE_STDOUT", "VORN_SYNC_TRACE_PATH", "VORN_DEBUG_SYNC", "VORN_PROFILE_SYNC",
                             "VORN_DEBUG_SYNC_UI", "VORN_DEBUG_SYNC_CONFLICTS", "VORN_DEBUG_ATTACHMENTS"})
        qunsetenv(name);
}

// The one clock of a run, in milliseconds since the epoch.
inline qint64& clock_ms()
{
    static qint64 now = 0;
    return now;
}

inline qint64 read_clock()
{
    return clock_ms();
}

// Starts the clock at a fixed hour of the current day: a seed replays the
// same times, and they stay near enough to now for every rule of age.
inline void startClock()
{
    const qint64 day = 24LL * 3600 * 1000;
    clock_ms() = QDateTime::currentMSecsSinceEpoch() / day * day - 3600 * 1000;
    vorn::ui::set_store_clock(&read_clock);
}

inline void stopClock()
{
    vorn::ui::set_store_clock(nullptr);
}

// The device the network is working on, for log lines of a runner.
inline int& acting_node()
{
    static int node = -1;
    return node;
}

class ClockedOutbound : public vorn::ui::SyncOutboundCoordinator {
public:
    qint64 currentTimeMs() const override { return clock_ms(); }
};

struct Node {
    QString name;
    QString deviceId;
    QString dbPath;
    QString attachmentsDir;
    std::unique_ptr<vorn::ui::DataStore> store;
    std::unique_ptr<ClockedOutbound> out;
    std::unique_ptr<vorn::ui::SyncInboundCoordinator> in;

    QSqlQuery exec(const QString& sql, const QVariantList& binds = {}) const
    {
        QSqlQuery q(QSqlDatabase::database(store->connectionName(), false));
        q.prepare(sql);
        for (const QVariant& v : binds)
            q.addBindValue(v);
        if (!q.exec())
            qWarning() << "exec failed:" << sql << q.lastError().text();
        return q;
    }
    QVariant scalar(const QString& sql, const QVariantList& binds = {}) const
    {
        QSqlQuery q = exec(sql, binds);
        return q.next() ? q.value(0) : QVariant();
    }
    QString text(const QString& pageId) const { return store->getPageContentMarkdown(pageId); }
    bool hasPage(const QString& pageId) const
    {
        return scalar(QStringLiteral("SELECT COUNT(*) FROM pages WHERE id = ?"), {pageId}).toInt() == 1;
    }
    int conflictCount() const { return scalar(QStringLiteral("SELECT COUNT(*) FROM page_conflicts")).toInt(); }

    // Every page as one line of text, in id order: two stores that hold the
    // same pages, with the same update times, give the same dump.
    QStringList dump() const
    {
        QStringList lines;
        QSqlQuery q = exec(QStringLiteral(
            "SELECT id, notebook_id, IFNULL(parent_id, ''), depth, sort_order, title, content_markdown, updated_at "
            "FROM pages ORDER BY id"));
        while (q.next())
            lines << QStringLiteral("%1 at=%8 nb=%2 parent=%3 depth=%4 sort=%5 title=%6 text=%7")
                         .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                              q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                              q.value(6).toString().replace(QLatin1Char('\n'), QLatin1String("\\n")),
                              q.value(7).toString());
        return lines;
    }
};

class Network {
public:
    explicit Network(int count)
    {
        startClock();
        for (int i = 0; i < count; ++i) {
            auto node = std::make_unique<Node>();
            node->name = QStringLiteral("Device %1").arg(QChar(QLatin1Char('A' + i)));
            node->deviceId = QStringLiteral("00000000-0000-4000-8000-%1").arg(i + 1, 12, 10, QLatin1Char('0'));
            node->dbPath = m_dir.filePath(QStringLiteral("node%1.db").arg(i));
            node->attachmentsDir = m_dir.filePath(QStringLiteral("attachments%1").arg(i));
            m_nodes.push_back(std::move(node));
        }
        // One store is made and emptied; every device starts from a copy of
        // it, which opens much faster than a new file.
        m_template = m_dir.filePath(QStringLiteral("template.db"));
        open(0, true);
        closeNode(0);
        m_ready = m_ready && QFile::copy(node(0).dbPath, m_template);
        reset();
    }

    // Every device empty again, no link up, the clock back at its start: the
    // next seed runs as in a new network, without opening new files.
    void reset()
    {
        m_links.clear();
        startClock();
        for (int i = 0; i < size(); ++i) {
            closeNode(i);
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(node(i).dbPath + QLatin1String(suffix));
            m_ready = m_ready && QFile::copy(m_template, node(i).dbPath);
            open(i, true);
        }
        m_sent = 0;
        m_wireLog.clear();
    }
    ~Network()
    {
        for (auto& node : m_nodes) {
            node->out.reset();
            node->in.reset();
            node->store.reset();
        }
        stopClock();
        qunsetenv("VORN_DB_PATH");
        qunsetenv("VORN_ATTACHMENTS_DIR");
    }

    int size() const { return int(m_nodes.size()); }
    Node& node(int i) { return *m_nodes.at(size_t(i)); }
    vorn::ui::DataStore& store(int i) { return *node(i).store; }
    bool ready() const { return m_ready; }

    void advance(qint64 ms) { clock_ms() += ms; }

    // A page made on device `i` under an id the test chooses, so that a
    // seed replays with the same ids and the same orders.
    QString createPage(int i, const QString& id, const QString& title, const QString& parentId = QString())
    {
        Node& n = node(i);
        const QString made = n.store->createPage(title, parentId, parentId.isEmpty() ? n.store->defaultNotebookId() : QString(), 0, 0);
        if (made.isEmpty())
            return made;
        n.exec(QStringLiteral("UPDATE pages SET id = ? WHERE id = ?"), {id, made});
        n.exec(QStringLiteral("UPDATE pending_page_sync SET page_id = ? WHERE page_id = ?"), {id, made});
        return n.hasPage(id) ? id : made;
    }

    bool linked(int a, int b) const
    {
        const auto it = m_links.find(key(a, b));
        return it != m_links.end() && it->second.up;
    }

    // Every device connected to every other.
    void connectAll()
    {
        for (int a = 0; a < size(); ++a)
            for (int b = a + 1; b < size(); ++b)
                connect(a, b);
    }

    // Both ends see the connection and send their manifests, as at a real
    // connection.
    void connect(int a, int b)
    {
        Link& link = m_links[key(a, b)];
        if (link.up)
            return;
        link.up = true;
        updatePeerCounts();
        node(a).out->handlePeerConnected(node(b).deviceId);
        node(b).out->handlePeerConnected(node(a).deviceId);
    }

    // What was in flight on the link is lost.
    void drop(int a, int b)
    {
        Link& link = m_links[key(a, b)];
        link.up = false;
        link.queue[0].clear();
        link.queue[1].clear();
        updatePeerCounts();
    }

    int queued(int from, int to) const
    {
        const auto it = m_links.find(key(from, to));
        return it == m_links.end() ? 0 : int(it->second.queue[direction(from, to)].size());
    }
    int queuedTotal() const
    {
        int total = 0;
        for (const auto& [k, link] : m_links)
            total += int(link.queue[0].size() + link.queue[1].size());
        return total;
    }

    // The next message from `from` reaches `to`; false when none waits.
    bool deliver(int from, int to)
    {
        auto it = m_links.find(key(from, to));
        if (it == m_links.end() || !it->second.up)
            return false;
        std::deque<QByteArray>& queue = it->second.queue[direction(from, to)];
        if (queue.empty())
            return false;
        const QByteArray json = queue.front();
        queue.pop_front();
        acting_node() = to;
        dispatch(from, to, json);
        return true;
    }

    // The next message from `from` to `to` is lost on the way.
    bool lose(int from, int to)
    {
        auto it = m_links.find(key(from, to));
        if (it == m_links.end())
            return false;
        std::deque<QByteArray>& queue = it->second.queue[direction(from, to)];
        if (queue.empty())
            return false;
        queue.pop_front();
        return true;
    }

    // What arrived is applied (the coordinator's flush, otherwise queued
    // for the next pass of the event loop).
    void flush(int i)
    {
        acting_node() = i;
        node(i).in->flushPendingIncomingSnapshots();
    }
    // The device's pending changes leave (a send the user asked for, so no
    // debounce or echo hold is waited for).
    void send(int i)
    {
        acting_node() = i;
        node(i).out->requestManualSync();
    }

    // The program ends and starts again: links drop, records received and
    // not yet applied are gone, the store is opened again from its file.
    void restart(int i)
    {
        for (int j = 0; j < size(); ++j)
            if (j != i)
                drop(i, j);
        closeNode(i);
        open(i, false);
    }

    // The program is killed the moment its last object of a send has left:
    // what left reaches the connected peers, the links die, and the store
    // opens again as its file was at that moment.
    void crashAfterSend(int i)
    {
        const QString before = crashCopyPath();
        // Outside a transaction the file and its log are the whole store.
        m_ready = copyFileSet(node(i).dbPath, before) && m_ready;
        m_crashing = i;
        send(i);
        m_crashing = -1;
        for (int j = 0; j < size(); ++j)
            if (j != i)
                while (deliver(i, j)) {
                }
        for (int j = 0; j < size(); ++j)
            if (j != i)
                drop(i, j);
        closeNode(i);
        m_ready = copyFileSet(before, node(i).dbPath) && m_ready;
        open(i, false);
    }

    // Every device sends, everything in flight arrives and is applied, until
    // a whole pass sends and delivers nothing: what a pass applied, also a
    // message sent before it, may have left a change to send. False when
    // sync does not go quiet.
    bool settle(int maxPasses = 40)
    {
        for (int pass = 0; pass < maxPasses; ++pass) {
            advance(1000);
            const qint64 before = m_sent;
            for (int i = 0; i < size(); ++i)
                send(i);
            bool delivered = false;
            bool moved = true;
            while (moved) {
                moved = false;
                for (int from = 0; from < size(); ++from)
                    for (int to = 0; to < size(); ++to)
                        if (from != to)
                            while (deliver(from, to))
                                moved = true;
                delivered = delivered || moved;
                for (int i = 0; i < size(); ++i)
                    flush(i);
                advance(10);
            }
            if (m_sent == before && !delivered && queuedTotal() == 0)
                return true;
        }
        return false;
    }

    // The device runs a build from before confirmations: it sends none and
    // reads none of those it receives.
    void setOlderBuild(int i, bool older) { m_older[i] = older; }

    qint64 sentCount() const { return m_sent; }
    // Every message sent so far, for a test that looks at the wire.
    const QList<QJsonObject>& wireLog() const { return m_wireLog; }
    void keepWireLog(bool keep) { m_keepWireLog = keep; }

private:
    struct Link {
        bool up = false;
        // [0]: from the lower index to the higher one; [1]: back.
        std::deque<QByteArray> queue[2];
    };

    static std::pair<int, int> key(int a, int b) { return {qMin(a, b), qMax(a, b)}; }
    static int direction(int from, int to) { return from < to ? 0 : 1; }

    void updatePeerCounts()
    {
        for (int i = 0; i < size(); ++i) {
            int count = 0;
            for (int j = 0; j < size(); ++j)
                if (j != i && linked(i, j))
                    ++count;
            if (node(i).out)
                node(i).out->setPeerCount(count);
        }
    }

    void closeNode(int i)
    {
        Node& n = node(i);
        n.out.reset();
        n.in.reset();
        n.store.reset();
    }

    void open(int i, bool fresh)
    {
        Node& n = node(i);
        qputenv("VORN_DB_PATH", n.dbPath.toUtf8());
        qputenv("VORN_ATTACHMENTS_DIR", n.attachmentsDir.toUtf8());
        n.store = std::make_unique<vorn::ui::DataStore>();
        m_ready = n.store->initialize() && m_ready;
        if (fresh) {
            // Each device starts empty: the seeded pages are not shared.
            n.exec(QStringLiteral("DELETE FROM pages"));
            n.exec(QStringLiteral("DELETE FROM pending_page_sync"));
            n.exec(QStringLiteral("DELETE FROM deleted_pages"));
            n.exec(QStringLiteral("DELETE FROM page_conflicts"));
        }
        n.in = std::make_unique<vorn::ui::SyncInboundCoordinator>();
        n.out = std::make_unique<ClockedOutbound>();
        n.in->setDataStore(n.store.get());
        n.out->setDataStore(n.store.get());
        n.out->setWorkspaceId(QStringLiteral("Team"));
        n.out->setSyncing(true);
        n.out->setLocalAutoSyncEnabled(true);
        vorn::ui::SyncInboundCoordinator* in = n.in.get();
        ClockedOutbound* out = n.out.get();
        QObject::connect(in, &vorn::ui::SyncInboundCoordinator::applyingIncomingSnapshotsChanged, out,
                         [in, out] { out->setApplyingIncomingSnapshots(in->applyingIncomingSnapshots()); });
        QObject::connect(in, &vorn::ui::SyncInboundCoordinator::incomingSnapshotsApplied, out,
                         [out] { out->noteIncomingSnapshotsApplied(QString()); });
        QObject::connect(out, &vorn::ui::SyncOutboundCoordinator::sendPageSnapshotRequested, out,
                         [this, i](const QString& json) { route(i, json.toUtf8()); });
        updatePeerCounts();
    }

    // As the sync manager does: every connected peer gets the object.
    void route(int from, const QByteArray& json)
    {
        if (m_older[from] && QJsonDocument::fromJson(json).object().contains(QStringLiteral("pageConfirmations")))
            return;
        ++m_sent;
        if (from == m_crashing) {
            m_ready = copyFileSet(node(from).dbPath, crashCopyPath()) && m_ready;
        }
        if (m_keepWireLog)
            m_wireLog.append(QJsonDocument::fromJson(json).object());
        for (int to = 0; to < size(); ++to) {
            if (to == from || !linked(from, to))
                continue;
            m_links[key(from, to)].queue[direction(from, to)].push_back(json);
        }
    }

    // As the sync controller does with a received object.
    void dispatch(int from, int to, const QByteArray& json)
    {
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        auto list = [&](const char* name) { return object.value(QLatin1String(name)).toArray().toVariantList(); };
        Node& receiver = node(to);
        if (object.value(QStringLiteral("manifestOnly")).toBool()) {
            if (object.contains(QStringLiteral("manifestId")))
                qWarning() << "sync_net: manifest parts are not reassembled here";
            receiver.out->handlePeerManifestReceived(
                {{QStringLiteral("pageManifest"), list("pageManifest")},
                 {QStringLiteral("attachmentManifest"), list("attachmentManifest")}});
            return;
        }
        if (!object.contains(QStringLiteral("pages")))
            return;
        QVariantList pages;
        for (const QVariant& element : list("pages")) {
            QVariantMap page = element.toMap();
            page.insert(QStringLiteral("remoteDeviceName"), node(from).name);
            page.insert(QStringLiteral("remoteDeviceId"), node(from).deviceId);
            pages.append(page);
        }
        QVariantList confirmations;
        if (!m_older[to])
            for (const QVariant& element : list("pageConfirmations")) {
                QVariantMap confirmation = element.toMap();
                confirmation.insert(QStringLiteral("remoteDeviceId"), node(from).deviceId);
                confirmations.append(confirmation);
            }
        receiver.in->enqueueSnapshot(list("attachments"), pages, list("deletedPages"), list("notebooks"),
                                     list("deletedNotebooks"), list("blocks"), confirmations);
    }

    QString crashCopyPath() const { return m_dir.filePath(QStringLiteral("before-crash.db")); }

    // The database file and its write-ahead log, as a killed process leaves
    // them (the shared memory is rebuilt from the log); what stood at `to`
    // goes first.
    static bool copyFileSet(const QString& from, const QString& to)
    {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(to + QLatin1String(suffix));
        const QString log = from + QStringLiteral("-wal");
        return QFile::copy(from, to) && (!QFileInfo::exists(log) || QFile::copy(log, to + QStringLiteral("-wal")));
    }

    QTemporaryDir m_dir;
    QString m_template;
    int m_crashing = -1;
    std::vector<std::unique_ptr<Node>> m_nodes;
    std::map<std::pair<int, int>, Link> m_links;
    std::map<int, bool> m_older;
    qint64 m_sent = 0;
    bool m_ready = true;
    bool m_keepWireLog = false;
    QList<QJsonObject> m_wireLog;
};

} // namespace sync_net
