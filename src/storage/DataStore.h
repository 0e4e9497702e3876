#pragma once
// The application's one store object: a connection to one SQLite database
// file holding notebooks, pages, blocks, attachments and paired devices,
// offered to QML and native callers as maps, lists and change signals.

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class QJsonObject;
class QLockFile;
class QThreadPool;
class QTimer;
class QQmlEngine;
class QJSEngine;

namespace vorn::ui {

struct AttachmentWrite;
class AttachmentStaging;
class WriteTransaction;

class DataStore : public QObject {
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "auto")
    Q_CLASSINFO("QML.Singleton", "true")
    Q_PROPERTY(QString databasePath READ databasePath NOTIFY databasePathChanged)
    Q_PROPERTY(int schemaVersion READ schemaVersion NOTIFY schemaVersionChanged)

public:
    // Connection name of the process-wide instance made by `create`. Every
    // other instance gets a name of its own, so that two stores on two files
    // can live in one process.
    static constexpr auto sharedConnectionName = "vorn_datastore";
    static constexpr auto defaultNotebookIdValue = "00000000-0000-0000-0000-000000000001";
    static constexpr auto defaultNotebookName = "My Notebook";

    explicit DataStore(QObject* parent = nullptr);
    ~DataStore() override;

    // The singleton factory: one instance per process, always owned by
    // native code (its Qt parent), never by the QML engine.
    static DataStore* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // ---- Lifecycle ----
    Q_INVOKABLE bool initialize();
    Q_INVOKABLE bool isReady() const;
    Q_INVOKABLE void closeDatabase();
    Q_INVOKABLE QString databasePath() const;
    QString getDatabasePath() const;
    Q_INVOKABLE QUrl databaseFolder() const;
    Q_INVOKABLE int schemaVersion() const;
    // The name under which this instance registers its connection.
    QString connectionName() const { return m_connectionName; }
    // How long a statement waits for another process's lock before it
    // fails (5 s unless set); takes effect at once and at every open.
    void setBusyTimeout(int milliseconds);

    // ---- Writes by other connections ----
    // A command-line verb or another program may write the same file: every
    // `milliseconds` (0: never) the store looks whether another connection
    // committed and announces what changed as it does a peer's change. The
    // look is one cheap pragma while nothing changed.
    void setExternalChangePollInterval(int milliseconds);
    // Looks once now; true when another connection had committed.
    Q_INVOKABLE bool checkExternalChanges();
    // Brings back a page that another connection deleted while the user was
    // typing into it, with `markdown` as its text: in its place when its
    // notebook and parent are still there, else at the top (a loose note
    // when its notebook went). Emits `pageRestored`; false and `error` when
    // it could not, false alone when the page exists.
    Q_INVOKABLE bool restoreDeletedPage(const QString& pageId, const QString& title, const QString& markdown);

    // ---- One window per database ----
    // The window's store holds a lock beside its file while it is open, so
    // that a second window refuses the file; the lock goes with the
    // connection or the process. Verbs never take it.
    static constexpr auto databaseInUseMessage = "This database is already open in another Vorn window: ";
    // What a write to a database file that was moved away is refused with.
    static constexpr auto databaseMovedMessage = "the database was moved to another folder";
    void setHoldsWindowLock(bool on);
    // Takes the lock for the file `initialize` would open; true when held
    // (or not asked for). False when another live window holds it.
    bool acquireWindowLock();

    // ---- Database file operations ----
    Q_INVOKABLE bool resetDatabase();
    Q_INVOKABLE bool moveDatabaseToFolder(const QUrl& folder);
    Q_INVOKABLE bool openDatabaseFile(const QUrl& file);
    Q_INVOKABLE bool createNewDatabase(const QUrl& folder, const QString& fileName);
    Q_INVOKABLE QUrl parentFolder(const QUrl& folder) const;
    Q_INVOKABLE QUrl createFolder(const QUrl& parentFolder, const QString& name);

    // ---- Default notebook and seeded pages ----
    Q_INVOKABLE bool seedDefaultPages();
    Q_INVOKABLE QString defaultNotebookId() const;
    QString ensureDefaultNotebook();

    // ---- Preferences kept in the settings store ----
    Q_INVOKABLE int deletedPagesRetentionLimit() const;
    Q_INVOKABLE void setDeletedPagesRetentionLimit(int limit);
    Q_INVOKABLE int startupPageMode() const;
    Q_INVOKABLE void setStartupPageMode(int mode);
    Q_INVOKABLE QString startupFixedPageId() const;
    Q_INVOKABLE void setStartupFixedPageId(const QString& pageId);
    Q_INVOKABLE QString lastViewedPageId() const;
    Q_INVOKABLE void setLastViewedPageId(const QString& pageId);
    // `pages`: page list records, or page ids.
    Q_INVOKABLE QString resolveStartupPageId(const QVariantList& pages) const;
    Q_INVOKABLE int editorMode() const;
    Q_INVOKABLE void setEditorMode(int mode);
    Q_INVOKABLE QVariantMap lastViewedCursor() const;
    Q_INVOKABLE void setLastViewedCursor(const QString& pageId, int blockIndex, int cursorPos);
    Q_INVOKABLE QVariantMap resolveStartupCursorHint(const QString& startupPageId) const;
    Q_INVOKABLE QVariantMap pageTreeExpansionState(const QString& clientScope) const;
    Q_INVOKABLE void setPageTreeExpansionState(const QString& clientScope, const QVariantMap& state);
    // Waits until the expansion maps asked for are stored, for readers of
    // the files themselves.
    void waitForSettingsWrites();
    Q_INVOKABLE QUrl exportLastFolder() const;
    Q_INVOKABLE void setExportLastFolder(const QUrl& folder);

    // ---- Paired devices ----
    Q_INVOKABLE QVariantList getPairedDevices();
    // `publicKey`: the device's static key in Base64 (32 bytes), its pin;
    // empty keeps the pin the row already has.
    Q_INVOKABLE void savePairedDevice(const QString& deviceId, const QString& deviceName,
                                      const QString& workspaceId, const QString& publicKey = QString());
    // Sets or (with an empty key) clears the pin of a paired device.
    Q_INVOKABLE void setPairedDeviceKey(const QString& deviceId, const QString& publicKey);
    Q_INVOKABLE void setPairedDeviceName(const QString& deviceId, const QString& deviceName);
    Q_INVOKABLE void updatePairedDeviceEndpoint(const QString& deviceId, const QString& host, int port);
    // The device was heard (an announcement, a live connection): only its
    // last-seen time moves, since an announcement proves nothing else.
    Q_INVOKABLE void markPairedDeviceSeen(const QString& deviceId);
    Q_INVOKABLE void setPairedDevicePreferredEndpoint(const QString& deviceId, const QString& host,
                                                      int port);
    Q_INVOKABLE void removePairedDevice(const QString& deviceId);
    Q_INVOKABLE void clearPairedDevices();

    // ---- Schema, migrations, attachments ----
    void createTables();
    Q_INVOKABLE bool runMigrations();
    Q_INVOKABLE QString saveAttachmentFromDataUrl(const QString& dataUrl);

    // ---- Pages, notebooks, blocks and search ----
    Q_INVOKABLE QVariantMap getPage(const QString& pageId);
    Q_INVOKABLE QVariantList getAllPages();
    Q_INVOKABLE QVariantList getPagesForNotebook(const QString& notebookId);
    Q_INVOKABLE QString getPageContentMarkdown(const QString& pageId);
    // Which of `candidates` the page's stored text is: its index, -1 for
    // none, -2 when the page cannot be read. The editor compares a large
    // page's text this way: text handed to script costs its collector.
    Q_INVOKABLE int matchPageContent(const QString& pageId, const QStringList& candidates);
    Q_INVOKABLE QString createPage(const QString& title, const QString& parentId,
                                   const QString& notebookId, int depth, int sortOrder);
    Q_INVOKABLE QString createPageFromTemplate(const QString& templatePageId, const QString& title,
                                               const QString& parentId, const QString& notebookId,
                                               int depth, int sortOrder);
    Q_INVOKABLE void renamePage(const QString& pageId, const QString& title);
    Q_INVOKABLE void savePage(const QVariantMap& page);
    // True when the store holds `markdown` as the page's text afterwards.
    Q_INVOKABLE bool savePageContentMarkdown(const QString& pageId, const QString& markdown);
    // Gives back, once writes pause, the memory a write of a long text leaves
    // behind: the pages it wrote stay in the connection's cache, and its
    // passing copies leave the heap's middle free but still the process's.
    // Not at once: the next save would fault all of that in again.
    void releaseMemoryWhenIdle();
    Q_INVOKABLE void deletePage(const QString& pageId);

    Q_INVOKABLE QVariantList getAllNotebooks();

    // The columns of the page tree, read without a map per row: the sidebar
    // reads every page at each reload. False (and an `error`) when the store
    // cannot be read.
    struct TreePage {
        QString pageId;
        QString notebookId;
        QString title;
        QString parentId;
        int depth = 0;
        int sortOrder = 0;
        QString createdAt;
        QString updatedAt;
    };
    struct TreeNotebook {
        QString notebookId;
        QString name;
        int sortOrder = 0;
        QString createdAt;
        QString updatedAt;
    };
    bool readTreePages(QList<TreePage>* pages);
    bool readTreeNotebooks(QList<TreeNotebook>* notebooks);
    // Changes whenever a row of this database may have changed: through this
    // connection (a count SQLite keeps), another connection or process (its
    // data version) or a reopening. Empty when unknown, which is never equal
    // to an earlier stamp's meaning.
    QString changeStamp();
    Q_INVOKABLE QVariantMap getNotebook(const QString& notebookId);
    Q_INVOKABLE QString createNotebook(const QString& name);
    Q_INVOKABLE void renameNotebook(const QString& notebookId, const QString& name);
    Q_INVOKABLE void deleteNotebook(const QString& notebookId, bool deletePages);
    Q_INVOKABLE void deleteNotebook(const QString& notebookId);

    // The page tree's whole list: unlisted pages are deleted, new ones
    // inserted, moved or retitled ones updated; all or nothing.
    Q_INVOKABLE void saveAllPages(const QVariantList& pages);
    Q_INVOKABLE void savePagesForNotebook(const QString& notebookId, const QVariantList& pages);
    // Deletes each listed page with every page stored below it (by stored
    // parents, so pages no tree shows count), tombstoned, in one transaction;
    // true when committed. The stored rows decide, never a caller's copy.
    Q_INVOKABLE bool deletePageSubtrees(const QStringList& pageIds);
    // Moves a page with its stored subtree under newParentId (taking the
    // parent's stored notebook) or, without parent, to the top of
    // newNotebookId ("" outside notebooks), last among its new siblings.
    // Only the subtree's notebook, parent, sort order and depths change;
    // false (nothing written) for an unknown page or parent or a parent
    // inside the subtree.
    Q_INVOKABLE bool movePageSubtree(const QString& pageId, const QString& newParentId,
                                     const QString& newNotebookId);

    Q_INVOKABLE QVariantList getBlocksForPage(const QString& pageId);
    Q_INVOKABLE void saveBlocksForPage(const QString& pageId, const QVariantList& blocks);
    Q_INVOKABLE void deleteBlocksForPage(const QString& pageId);

    Q_INVOKABLE QVariantList searchPages(const QString& query, int limit);
    Q_INVOKABLE QVariantList searchPages(const QString& query);
    // searchPages with its road chosen: the index (when the store has it)
    // after the `headRows` newest pages, or every page newest first. Both
    // give the same hits; tests and benchmarks compare them.
    QVariantList searchPagesWith(const QString& query, int limit, bool useIndex, int headRows);
    // Indexes pages written since the search index last took them, about
    // `maxBytes` of their text (all when negative); true when none is left.
    // The store does this by itself between events.
    bool indexStalePages(qint64 maxBytes = -1);
    // One step of merging the index's segments into one (`first` starts the
    // merge); true when nothing is left to merge. The store does this by
    // itself after a fill of several slices.
    bool mergeSearchIndex(bool first);
    // Whether this device's peer connections still have bytes to write (a
    // first sync's frames on their way out). While they have, the fill
    // above runs a slice at most every quiet interval: back to back, each
    // slice would hold the socket's next write for its whole length.
    void setPeerSendProbe(std::function<bool()> sending);

private:
    // The index road of searchPagesWith, through the index's queries for the
    // search's trigrams (`terms`): `consider` sees each candidate page
    // in the search order (told whether the index named it, or it came with
    // the newest pages), adds to `hits` and says when they are complete
    // (`maxHits`). False (with the reason) when the index could not be read;
    // `complete` when every candidate was looked at.
    bool searchThroughIndex(const QStringList& terms, bool longQuery, int headRows,
                            const QSet<QString>* narrowTo,
                            const std::function<bool(const QString&, const QString&, const QByteArray&, bool)>& consider,
                            const QVariantList* hits, int maxHits, bool* complete, QString* failure);
    // The row ids of the pages that may hold every one of `terms` (the
    // index's queries for a search's trigrams), in row id order, given the
    // index's first pages for the first term; false (with the reason) when
    // the index could not be read. A long query may span two pieces of a
    // long line: its terms are not asked of one piece together.
    bool indexCandidates(const QStringList& terms, std::vector<qint64> firstList, bool longQuery,
                         std::vector<qint64>* candidates, QString* failure);
    void scheduleSearchIndexing();
    // Indexes one written page in the caller's transaction, where a save has
    // its old and new text at hand; a failure leaves it for later.
    void refreshSearchIndexOf(const QString& pageId);
    // The same for a page that was indexed before the save (no stale note
    // then), from the title and texts the save holds: nothing is read back.
    void reindexSavedPage(qint64 pageRowid, const QString& title, const QString& textBefore, const QString& text);
    // Deletes a page's block rows on the store's connection (inside the
    // caller's transaction when there is one); false when the statement failed.
    bool removeBlocksOfPage(const QString& pageId, QString* failure = nullptr);
    // Both whole-tree saves; `notebookScope` null means every notebook.
    void saveTree(const QVariantList& pages, const QString* notebookScope);

public:
    // ---- End of pages, notebooks, blocks and search ----

    // ---- Sync records ----
    // Called by name by the sync coordinators (and by QML): names, argument
    // types and record keys are a fixed interface.

    // Change feeds; a cursor is the greatest (time, id) pair already sent.
    Q_INVOKABLE QVariantList getPagesForSync();
    Q_INVOKABLE QVariantList getPagesForSyncSince(const QString& updatedAtCursor, const QString& pageIdCursor);
    Q_INVOKABLE QVariantList getDeletedPagesForSync();
    Q_INVOKABLE QVariantList getDeletedPagesForSyncSince(const QString& deletedAtCursor, const QString& pageIdCursor);
    Q_INVOKABLE QVariantList getNotebooksForSync();
    Q_INVOKABLE QVariantList getNotebooksForSyncSince(const QString& updatedAtCursor, const QString& notebookIdCursor);
    Q_INVOKABLE QVariantList getDeletedNotebooksForSync();
    Q_INVOKABLE QVariantList getDeletedNotebooksForSyncSince(const QString& deletedAtCursor,
                                                             const QString& notebookIdCursor);
    Q_INVOKABLE QVariantList getBlocksForSync();
    Q_INVOKABLE QVariantList getBlocksForSyncSince(const QString& updatedAtCursor, const QString& blockIdCursor);

    // The pending-page journal as page records, and its marking once sent.
    Q_INVOKABLE QVariantList getPendingPagesForSync();
    Q_INVOKABLE void markPendingPagesSynced(const QVariantList& pages);
    Q_INVOKABLE void markPagesAsSynced(const QVariantList& pagesOrIds);

    // Page manifest and the pages a peer's manifest lacks or holds otherwise.
    Q_INVOKABLE QVariantList getPageManifest() const;
    Q_INVOKABLE QVariantList getPagesForSyncFiltered(const QVariantList& peerManifest) const;

    // Records from a peer.
    Q_INVOKABLE void applyPageUpdates(const QVariantList& pages);
    // The versions of peers' pages applied since the last call that this
    // device now holds, as confirmations for those peers; and a peer's
    // confirmations ("remoteDeviceId" set by the receiving side), which move
    // what this device agreed with that peer to a version it holds too.
    Q_INVOKABLE QVariantList takePageConfirmations();
    Q_INVOKABLE void applyPageConfirmations(const QVariantList& confirmations);
    Q_INVOKABLE void applyDeletedPageUpdates(const QVariantList& deletedPages);
    Q_INVOKABLE void applyNotebookUpdates(const QVariantList& notebooks);
    Q_INVOKABLE void applyDeletedNotebookUpdates(const QVariantList& deletedNotebooks);
    Q_INVOKABLE void applyBlockUpdates(const QVariantList& blocks);

    // Page conflicts.
    Q_INVOKABLE QVariantList getPageConflicts();
    Q_INVOKABLE QVariantMap getPageConflict(const QString& pageId);
    Q_INVOKABLE bool hasPageConflict(const QString& pageId);
    Q_INVOKABLE QVariantMap previewMergeForPageConflict(const QString& pageId);
    Q_INVOKABLE void resolvePageConflict(const QString& pageId, const QString& resolution);

    // Attachments with their bytes.
    Q_INVOKABLE QVariantList getAttachmentsForSync();
    Q_INVOKABLE QVariantList getAttachmentsForSyncSince(const QString& updatedAtCursor,
                                                        const QString& attachmentIdCursor);
    Q_INVOKABLE QVariantList getAttachmentsForSyncFiltered(const QVariantList& peerManifest) const;
    Q_INVOKABLE QVariantList getAttachmentsByIds(const QVariantList& attachmentIds);
    Q_INVOKABLE QVariantList getAttachmentManifest() const;
    Q_INVOKABLE void applyAttachmentUpdates(const QVariantList& attachments);
    // ---- End of sync records ----

    // ---- Import and export ----
    // One new page per local file, under `targetParentPageId` or at the top
    // of `targetNotebookId`; the new ids in the order of `fileUrls`.
    Q_INVOKABLE QVariantList importPagesFromFiles(const QVariantList& fileUrls, const QString& targetParentPageId,
                                                  const QString& targetNotebookId);
    // Writes the notebooks (all of them for an empty list) as an export
    // folder of markdown or HTML pages with "vorn-export.json".
    Q_INVOKABLE bool exportNotebooks(const QVariantList& notebookIds, const QUrl& destinationFolder,
                                     const QString& format, bool includeAttachments);
    Q_INVOKABLE bool exportNotebooks(const QVariantList& notebookIds, const QUrl& destinationFolder,
                                     const QString& format);
    // Reads an export folder, an older notebook folder layout or a Notion
    // export into the store; with `replaceExisting` the store is emptied
    // to what a reset leaves, in the same transaction as the import, so a
    // failure anywhere leaves it as it was.
    Q_INVOKABLE bool importNotebooks(const QUrl& sourceFolder, const QString& format, bool replaceExisting);
    // What the last successful import left out and why ("2 images could
    // not be read"); empty when it took everything.
    Q_INVOKABLE QString lastImportReport() const { return m_lastImportReport; }
    // What the last successful export left out ("2 attachments could not
    // be found"); empty when it wrote everything.
    Q_INVOKABLE QString lastExportReport() const { return m_lastExportReport; }
    // Local paths and file URLs by the standard rules ("C# notes" stays a
    // folder name), for QML, which has no fromLocalFile.
    Q_INVOKABLE QString localPathFromUrl(const QUrl& url) const;
    Q_INVOKABLE QUrl urlFromLocalPath(const QString& path) const;

private:
    bool importExportFolder(const QString& root, const QJsonObject& manifest, const QString& format,
                            bool replaceExisting);
    bool importLegacyFolders(const QString& root, const QString& format, bool replaceExisting);
    bool importNotionFolder(const QString& root, bool replaceExisting);
    // Inside the caller's open transaction: what a reset leaves (the default
    // notebook and the built-in pages, the paired devices kept), so that a
    // replacing import commits or rolls back as one.
    bool clearForReplace(QString* error);
    // Opens an import's one transaction on `tx` and, with `replaceExisting`,
    // clears the store inside it; false with the user's message otherwise.
    bool beginImportWrite(WriteTransaction& tx, bool replaceExisting, QString* message);
    // After a committed import: staged files into place, with `replaced`
    // the files of the old rows removed, and the change signals.
    bool finishImport(AttachmentStaging& staging, bool replaced, const QStringList& oldFiles);
    // Rows (id, MIME type) for staged attachment files, inside the caller's
    // transaction.
    bool writeImportedAttachmentRows(const QList<std::pair<QString, QString>>& rows, const QString& now,
                                     QString* error);
    // The attachments of an import, with the bytes as read: stored as a
    // peer's records are, without the Base64 round trip.
    void storeImportedAttachments(const QList<AttachmentWrite>& attachments);
    // The body of applyAttachmentUpdates over decoded or encoded records.
    void writeAttachments(const QList<AttachmentWrite>& attachments);

public:

signals:
    void databasePathChanged();
    void schemaVersionChanged();
    void pagesChanged();
    void pageContentChanged(const QString& pageId);
    void attachmentsChanged();
    void pairedDevicesChanged();
    void pageConflictsChanged();
    void pageConflictDetected(const QVariantMap& conflict);
    // Records of these pages could not be applied here (a patch on another
    // version, or no text for a page not stored): their whole text is needed.
    void pageTextsWanted(const QStringList& pageIds);
    void notebooksChanged();
    // A page deleted elsewhere came back with text the user had typed.
    void pageRestored(const QString& pageId);
    void importProgress(const QString& message);
    void error(const QString& message);

protected:
    // The open connection; only meaningful while isReady().
    QSqlDatabase& database() { return m_db; }
    const QSqlDatabase& database() const { return m_db; }

private:
    // Closes and unregisters the connection; the ready flag is left alone.
    void releaseConnection();
    void releaseMemory();
    // Opens the file again when the connection is read-only but the file
    // and its folder may now be written; called before a page write.
    void reopenIfWritableAgain();
    // Runs one numbered migration step inside its own transaction.
    bool runMigrationStep(int step, QString* failure);
    bool migrateAttachmentsToFiles(QString* failure);
    // The schema version inside a step's transaction; false when it cannot
    // be read.
    bool readSchemaVersion(int* version, QString* failure);
    // Logs a failed read and reports it through `error`.
    void reportReadFailure(const char* what, const QString& text);
    // Copies the open database to `newPath` and removes it, under an
    // exclusive lock that no other connection can write past.
    bool moveDatabaseFileLocked(const QString& oldPath, const QString& newPath, const QString& oldAttachments,
                                const QString& newAttachments, bool attachmentsFollow);
    // File names of the attachments this database owns, for the reset.
    QStringList ownedAttachmentFiles();
    bool switchDatabaseTo(const QString& path);

    QThreadPool* settingsWriter();

    // The pages as this connection last saw them, to tell what another
    // connection changed and to put back a page it deleted.
    struct KnownPage {
        QString updatedAt;
        QString notebookId;
        QString parentId;
        QString title;
        int depth = 0;
        int sortOrder = 0;
    };
    bool readKnownPages(QHash<QString, KnownPage>* pages);
    // The version of the file as the open finds it, for the first look for
    // changes made elsewhere.
    void noteDataVersion();
    // The tree's rows as the known pages, when none are known and nothing
    // was committed elsewhere since the version was last taken.
    void takeKnownPages(const QList<TreePage>& pages);
    void forgetExternalChanges();

    // How the connection reaches the file's write-ahead log.
    enum class LogAccess { Shared, Exclusive, ReadOnly };
    QString openConnection(const QString& path, LogAccess access);

    QSqlDatabase m_db;
    // The file the connection has open (its name may be a URI).
    QString m_openPath;
    bool m_ready = false;
    // Confirmations of applied versions not yet taken for sending.
    QVariantList m_pageConfirmations;
    // Pages whose tombstone a peer's records wrote or moved here, under a
    // time that may stand before the deletions feed's cursor (a peer's
    // deletion time, or the parent's for a page that went with it): the next
    // read of the feed passes them on whatever its cursor.
    QSet<QString> m_tombstonesToPassOn;
    // The statements of a page save, prepared once per open connection:
    // preparing them cost a save more than some of its writes.
    struct SaveStatements;
    std::unique_ptr<SaveStatements> m_saveStatements;
    SaveStatements& saveStatements();
    // The statements of a peer's page batch, kept likewise: a first sync
    // applies its pages a few frames at a time, and each batch prepared its
    // upserts and their triggers again.
    struct PageApplyStatements;
    std::shared_ptr<PageApplyStatements> m_pageApplyStatements;
    // Whether the file has the page search index (pages_search).
    bool m_searchIndex = false;
    QTimer* m_searchIndexTimer = nullptr;
    QTimer* m_releaseTimer = nullptr;
    int m_searchIndexSlices = 0;
    // When a peer's batch last wrote pages: the fill waits for a pause in
    // such writes (a first sync's frames), so it does not take turns with
    // them.
    QElapsedTimer m_lastPeerBatch;
    std::function<bool()> m_peerSending;
    // When the fill last indexed a slice or took a merge step.
    QElapsedTimer m_lastSearchSlice;
    enum class SearchMerge { None, Wanted, Running };
    SearchMerge m_searchMerge = SearchMerge::None;
    // The page tree's expansion maps are written in order off the GUI
    // thread (a large tree's map runs to a megabyte); until a write is
    // stored its map is read from here.
    std::unique_ptr<QThreadPool> m_settingsWriter;
    mutable QMutex m_pendingExpansionMutex;
    QHash<QString, std::pair<quint64, QVariantMap>> m_pendingExpansion;
    quint64 m_expansionWrites = 0;
    QString m_connectionName;
    QString m_lastImportReport;
    QString m_lastExportReport;
    int m_busyTimeoutMs;

    QTimer* m_externalPoll = nullptr;
    qint64 m_dataVersion = -1;
    bool m_knownPagesStale = true;
    QHash<QString, KnownPage> m_knownPages;
    QHash<QString, KnownPage> m_deletedElsewhere;
    bool m_holdsWindowLock = false;
    std::unique_ptr<QLockFile> m_windowLock;
    QString m_windowLockPath;
};

} // namespace vorn::ui
