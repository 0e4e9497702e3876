#pragma once
// Decides when local changes leave the device and packs them: a debounce
// after the last change, a minimum interval between sends, a hold after
// incoming records were applied (so they do not echo back), a deferral while
// pairing runs; the incremental send from the pending-page journal and the
// change feeds, and the manifest exchange when a peer connects. Every
// object leaves as compact JSON through sendPageSnapshotRequested.

#include "SnapshotBuilder.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace vorn::ui {

class SyncOutboundCoordinator : public QObject {
    Q_OBJECT
public:
    // The in-memory form of a SyncCursor.
    struct CursorState {
        QString cursorAt;
        QString cursorId;
        void clear()
        {
            cursorAt.clear();
            cursorId.clear();
        }
    };

    explicit SyncOutboundCoordinator(QObject* parent = nullptr);

    // Milliseconds since the epoch; every time the coordinator reads comes
    // from here, so a test can supply its own clock.
    virtual qint64 currentTimeMs() const;

    QObject* dataStore() const { return m_dataStore; }
    // Also listens for the store's pageTextsWanted, when it has one.
    void setDataStore(QObject* store);
    QString workspaceId() const { return m_workspaceId; }
    void setWorkspaceId(const QString& workspaceId) { m_workspaceId = workspaceId; }
    bool syncing() const { return m_syncing; }
    void setSyncing(bool on);
    int peerCount() const { return m_peerCount; }
    void setPeerCount(int count) { m_peerCount = count; }
    bool localAutoSyncEnabled() const { return m_localAutoSyncEnabled; }
    void setLocalAutoSyncEnabled(bool enabled);
    bool remoteAutoSyncEnabled() const { return m_remoteAutoSyncEnabled; }
    void setRemoteAutoSyncEnabled(bool enabled) { m_remoteAutoSyncEnabled = enabled; }
    bool pairingFlowActive() const { return m_pairingFlowActive; }
    void setPairingFlowActive(bool active);
    bool applyingIncomingSnapshots() const { return m_applyingIncomingSnapshots; }
    void setApplyingIncomingSnapshots(bool applying) { m_applyingIncomingSnapshots = applying; }

    int maxPayloadBytes() const { return m_maxPayloadBytes; }
    // The largest object a frame carries: anything longer is never emitted.
    static qsizetype maxObjectBytes();

    // For tests and diagnostics: an automatic send that an apply or the echo
    // hold dropped is waiting for the hold to end.
    bool sendHeldByEcho() const { return m_sendHeldByEcho; }

    // Bytes the transport still has to write. Attachment reads after the
    // first of a send wait while it is above `attachmentBacklogLimitBytes`,
    // so a large send never sits in memory whole.
    void setTransportBacklog(std::function<qint64()> probe) { m_transportBacklog = std::move(probe); }
    static constexpr qint64 attachmentBacklogLimitBytes = 8 * 1024 * 1024;
    // Attachment reads of a send are still to come.
    bool attachmentSendPending() const { return m_feedTailPending || m_filteredTail.active; }
    // Objects of a manifest answer are still to leave.
    bool answerSendPending() const { return m_answerTail.active(); }

signals:
    void sendPageSnapshotRequested(QString jsonPayload);
    // The same object as its UTF-8 bytes, emitted first: a sender that takes
    // these spares a text copy of every object (see emitJson).
    void sendPageSnapshotBytesRequested(QByteArray json);

public:
    Q_INVOKABLE void notifyLocalContentChanged();
    Q_INVOKABLE void requestManualSync();
    Q_INVOKABLE void handlePeerConnected(const QString& deviceId);
    Q_INVOKABLE void handlePeerManifestReceived(const QVariantMap& manifest);
    Q_INVOKABLE void noteIncomingSnapshotsApplied(const QString& reason);
    Q_INVOKABLE void noteIncomingSnapshotsApplied();
    Q_INVOKABLE void flushPendingSend();
    Q_INVOKABLE void resetSessionState();

public slots:
    // Records of these pages could not be applied here: the manifest goes to
    // the peers again, and their answer brings every page that differs in
    // full, the ones asked for among them.
    void requestPageTexts(const QStringList& pageIds);

private:
    // Emits one object: its bytes, and its text when the text signal has a
    // receiver.
    void emitJson(const QByteArray& json);
    bool canAttemptSend() const;
    bool shouldScheduleLiveSnapshot() const;
    bool liveMode() const { return m_localAutoSyncEnabled && m_remoteAutoSyncEnabled; }
    int debounceIntervalMs() const { return liveMode() ? m_liveDebounceMs : m_debounceMs; }
    int minIntervalMs() const { return liveMode() ? m_liveMinSendIntervalMs : m_minSendIntervalMs; }
    void stopTimers();
    void sendLocalSnapshotCoalesced(const QString& reason);
    void drainPendingSend();
    void onRateLimitTimeout();
    // An automatic send dropped by an apply or the echo hold: one debounced
    // send follows when the hold ends.
    void holdDroppedSend();
    void armHoldTimer();
    void onHoldTimeout();

    void sendLocalSnapshot();
    // The store's confirmations of the versions it just took, to the peers
    // (an object without records: older peers read nothing in it).
    void sendPageConfirmations();
    void sendManifest();
    void sendLocalSnapshotFiltered(const QVariantList& peerPageManifest, const QVariantList& peerAttachmentManifest);
    QVariantMap buildPayloadBase(bool full) const;
    QVariantMap advanceCursor(const QVariantList& items, const CursorState& cursor, const QString& timeField,
                              const QString& idField) const;
    void storeCursor(CursorState& cursor, const QVariantList& items, const QString& timeField, const QString& idField);
    // Emits the objects in order and marks the pages of each one sent;
    // an object too large for a frame is held back with a warning.
    void emitObjects(const std::vector<SnapshotBuilder::Chunk>& chunks, bool traced);
    void warnUnsendable(const QVariantMap& object, qsizetype bytes);
    // The next object of the manifest answer, or else one further
    // attachment read of the send in progress, when the transport has room;
    // then the next on a later pass of the event loop.
    void continueAttachmentSend();
    void cancelAttachmentSend();
    // Objects of the manifest answer in progress, about this many bytes of
    // them: a small answer leaves whole at once.
    static constexpr qsizetype kAnswerBytesPerPass = 1024 * 1024;
    void emitAnswerPass();
    // One object of the manifest answer in progress; its bytes.
    qsizetype emitNextAnswerObject();
    void scheduleTail();

    QVariantList invokeList(const char* method) const;
    QVariantList invokeList(const char* method, const QVariantList& argument) const;
    QVariantList invokeList(const char* method, const QString& first, const QString& second) const;
    void invokeVoidList(const char* method, const QVariantList& argument) const;

    QPointer<QObject> m_dataStore;
    QMetaObject::Connection m_textsWanted;
    QString m_workspaceId;
    bool m_syncing = false;
    int m_peerCount = 0;
    bool m_localAutoSyncEnabled = true;
    bool m_remoteAutoSyncEnabled = false;
    bool m_pairingFlowActive = false;
    bool m_applyingIncomingSnapshots = false;
    bool m_sendDeferredByPairing = false;
    CursorState m_deletedPagesCursor;
    CursorState m_notebooksCursor;
    CursorState m_deletedNotebooksCursor;
    CursorState m_attachmentsCursor;
    const int m_maxPayloadBytes = 524288;
    const int m_liveDebounceMs = 1;
    const int m_debounceMs = 200;
    const int m_liveMinSendIntervalMs = 5;
    const int m_minSendIntervalMs = 400;
    const int m_echoSuppressionMs = 900;
    qint64 m_suppressUntilMs = 0;
    qint64 m_lastSendStartedMs = 0;
    bool m_sendInProgress = false;
    bool m_pendingSend = false;
    QString m_pendingReason;
    QVariantList m_localAttachmentManifest;
    bool m_sendHeldByEcho = false;
    // Page versions ("id updatedAt") already named in a too-large warning.
    QSet<QString> m_reportedUnsendable;
    QTimer m_debounceTimer;
    QTimer m_rateLimitTimer;
    QTimer m_holdTimer;

    std::function<qint64()> m_transportBacklog;
    // The feed after the attachment cursor has more to read.
    bool m_feedTailPending = false;
    // A manifest answer's filtered attachment reads: the ids and times of
    // what the peer has or was sent so far (never the bytes).
    struct FilteredTail {
        bool active = false;
        QVariantList known;
    } m_filteredTail;
    // A large manifest answer leaves a few objects per pass of the event
    // loop: built all at once it held this device's window for as long as
    // it took, and its frames sat in the socket while the peer waited. The
    // record lists were read when the answer began; each object is built as
    // it goes.
    struct AnswerTail {
        QVariantMap base;
        QList<QPair<QString, QVariantList>> lists;
        qsizetype next = 0;
        bool first = true;
        bool active() const { return !lists.isEmpty(); }
    } m_answerTail;
    // Manifests that came while an answer was leaving, answered in turn:
    // each peer's answer holds what that peer lacks.
    QList<QPair<QVariantList, QVariantList>> m_queuedManifests;
    QTimer m_attachmentTimer;
};

} // namespace vorn::ui
