#pragma once
// The statements that create the store's nine tables and ten indexes; the
// migrations reissue some of them.

namespace vorn::ui::schema {

// The newest user_version this build knows; a file above it was written by a
// newer build, whose schema this one must not touch.
inline constexpr int currentVersion = 29;

inline constexpr auto createPages =
    "CREATE TABLE IF NOT EXISTS pages ("
    "id TEXT PRIMARY KEY, "
    "notebook_id TEXT NOT NULL DEFAULT '', "
    "title TEXT NOT NULL DEFAULT 'Untitled', "
    "parent_id TEXT, "
    "content_markdown TEXT NOT NULL DEFAULT '', "
    "depth INTEGER DEFAULT 0, "
    "sort_order INTEGER DEFAULT 0, "
    "last_synced_at TEXT DEFAULT '', "
    "last_synced_title TEXT DEFAULT '', "
    "last_synced_content_markdown TEXT DEFAULT '', "
    "created_by TEXT NOT NULL DEFAULT '', "
    "last_updated_by TEXT NOT NULL DEFAULT '', "
    "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)";

inline constexpr auto createNotebooks =
    "CREATE TABLE IF NOT EXISTS notebooks ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL DEFAULT 'Untitled Notebook', "
    "sort_order INTEGER DEFAULT 0, "
    "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)";

inline constexpr auto createDeletedNotebooks =
    "CREATE TABLE IF NOT EXISTS deleted_notebooks ("
    "notebook_id TEXT PRIMARY KEY, "
    "deleted_at TEXT NOT NULL)";

inline constexpr auto createDeletedPages =
    "CREATE TABLE IF NOT EXISTS deleted_pages ("
    "page_id TEXT PRIMARY KEY, "
    "deleted_at TEXT NOT NULL)";

inline constexpr auto createPageConflicts =
    "CREATE TABLE IF NOT EXISTS page_conflicts ("
    "page_id TEXT PRIMARY KEY, "
    "base_updated_at TEXT NOT NULL DEFAULT '', "
    "local_updated_at TEXT NOT NULL DEFAULT '', "
    "remote_updated_at TEXT NOT NULL DEFAULT '', "
    "base_title TEXT NOT NULL DEFAULT '', "
    "local_title TEXT NOT NULL DEFAULT '', "
    "remote_title TEXT NOT NULL DEFAULT '', "
    "local_device_name TEXT NOT NULL DEFAULT '', "
    "remote_device_name TEXT NOT NULL DEFAULT '', "
    "base_content_markdown TEXT NOT NULL DEFAULT '', "
    "local_content_markdown TEXT NOT NULL DEFAULT '', "
    "remote_content_markdown TEXT NOT NULL DEFAULT '', "
    "created_at TEXT DEFAULT CURRENT_TIMESTAMP)";

inline constexpr auto createPendingPageSync =
    "CREATE TABLE IF NOT EXISTS pending_page_sync ("
    "page_id TEXT PRIMARY KEY, "
    "base_updated_at TEXT NOT NULL DEFAULT '', "
    "base_content_markdown TEXT NOT NULL DEFAULT '', "
    "updated_at TEXT NOT NULL, "
    "content_patch TEXT NOT NULL DEFAULT '', "
    "content_markdown TEXT, "
    "force_full INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT DEFAULT CURRENT_TIMESTAMP)";

inline constexpr auto createBlocks =
    "CREATE TABLE IF NOT EXISTS blocks ("
    "id TEXT PRIMARY KEY, "
    "page_id TEXT NOT NULL, "
    "block_type TEXT NOT NULL DEFAULT 'paragraph', "
    "content TEXT DEFAULT '', "
    "depth INTEGER DEFAULT 0, "
    "checked INTEGER DEFAULT 0, "
    "collapsed INTEGER DEFAULT 0, "
    "language TEXT DEFAULT '', "
    "heading_level INTEGER DEFAULT 0, "
    "sort_order INTEGER DEFAULT 0, "
    "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TEXT DEFAULT CURRENT_TIMESTAMP, "
    "FOREIGN KEY (page_id) REFERENCES pages(id) ON DELETE CASCADE)";

inline constexpr auto createPairedDevices =
    "CREATE TABLE IF NOT EXISTS paired_devices ("
    "device_id TEXT PRIMARY KEY, "
    "device_name TEXT NOT NULL, "
    "workspace_id TEXT NOT NULL, "
    "preferred_host TEXT, "
    "preferred_port INTEGER, "
    "host TEXT, "
    "port INTEGER, "
    "last_seen TEXT, "
    "paired_at TEXT DEFAULT CURRENT_TIMESTAMP)";

inline constexpr auto createAttachments =
    "CREATE TABLE IF NOT EXISTS attachments ("
    "id TEXT PRIMARY KEY, "
    "mime_type TEXT NOT NULL, "
    "file_name TEXT NOT NULL, "
    "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)";

// The version-5 shape, with the bytes in the row.
inline constexpr auto createAttachmentsV5 =
    "CREATE TABLE IF NOT EXISTS attachments ("
    "id TEXT PRIMARY KEY, "
    "mime_type TEXT NOT NULL, "
    "data BLOB NOT NULL, "
    "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)";

inline constexpr auto createAttachmentsStaging =
    "CREATE TABLE attachments_v6 ("
    "id TEXT PRIMARY KEY, "
    "mime_type TEXT NOT NULL, "
    "file_name TEXT NOT NULL, "
    "created_at TEXT DEFAULT CURRENT_TIMESTAMP, "
    "updated_at TEXT DEFAULT CURRENT_TIMESTAMP)";

// Added by a migration step, not by the fresh schema. A NULL text is the
// page's synced text (see pagesSyncedText), the common case: the text is
// stored once.
inline constexpr auto createPagePeerSync =
    "CREATE TABLE IF NOT EXISTS page_peer_sync ("
    "page_id TEXT NOT NULL, "
    "peer_id TEXT NOT NULL, "
    "synced_at TEXT NOT NULL DEFAULT '', "
    "synced_title TEXT NOT NULL DEFAULT '', "
    "synced_content_markdown TEXT, "
    "PRIMARY KEY (page_id, peer_id))";
// The columns as the tables held them before a text was stored once.
inline constexpr auto peerSyncedTextNotNull = "synced_content_markdown TEXT NOT NULL DEFAULT ''";
inline constexpr auto peerSyncedTextNullable = "synced_content_markdown TEXT";
inline constexpr auto pageSyncedTextNotNull = "last_synced_content_markdown TEXT NOT NULL DEFAULT ''";
inline constexpr auto pageSyncedTextNullable = "last_synced_content_markdown TEXT DEFAULT ''";

// A page's synced text as SQL over a row of pages (alias or table name
// first): a NULL column is the page's own text. Every reader goes through it.
#define VORN_PAGE_SYNCED_TEXT(row) "COALESCE(" row ".last_synced_content_markdown, " row ".content_markdown)"
inline constexpr auto pagesSyncedText = VORN_PAGE_SYNCED_TEXT("pages");

// Writers store whole texts, except where the text a row is written with
// is known to be the one it would refer to (a synced text that is the text
// of a page inserted with it, a peer's that is the page's synced text just
// written); otherwise these triggers alone write NULL. After a page write,
// in this order: the peers that shared a synced text that is about to
// change get their own copy of it; a synced text that was the page's old
// text (NULL left in place under a new text) gets its copy back; a synced
// text equal to the page's text becomes NULL.
// One trigger keeps the order (a trigger never fires itself).
#define VORN_SYNCED_TEXT_KEPT                                                                                       \
    "(old.last_synced_content_markdown IS NULL AND new.last_synced_content_markdown IS NULL "                    \
    "AND old.content_markdown IS NOT new.content_markdown)"
inline constexpr auto triggerPagesSyncedTextUpdate =
    "CREATE TRIGGER IF NOT EXISTS pages_synced_text_update AFTER UPDATE OF content_markdown, "
    "last_synced_content_markdown ON pages "
    "WHEN old.content_markdown IS NOT new.content_markdown "
    "OR old.last_synced_content_markdown IS NOT new.last_synced_content_markdown BEGIN "
    "UPDATE page_peer_sync SET synced_content_markdown = " VORN_PAGE_SYNCED_TEXT("old") " "
    "WHERE page_id = old.id AND synced_content_markdown IS NULL AND " VORN_PAGE_SYNCED_TEXT("old") " IS NOT "
    "CASE WHEN " VORN_SYNCED_TEXT_KEPT " THEN old.content_markdown ELSE " VORN_PAGE_SYNCED_TEXT("new") " END; "
    "UPDATE pages SET last_synced_content_markdown = old.content_markdown "
    "WHERE rowid = new.rowid AND " VORN_SYNCED_TEXT_KEPT "; "
    "UPDATE pages SET last_synced_content_markdown = NULL "
    "WHERE rowid = new.rowid AND new.last_synced_content_markdown = new.content_markdown; "
    "END";
inline constexpr auto triggerPagesSyncedTextInsert =
    "CREATE TRIGGER IF NOT EXISTS pages_synced_text_insert AFTER INSERT ON pages "
    "WHEN new.last_synced_content_markdown = new.content_markdown BEGIN "
    "UPDATE pages SET last_synced_content_markdown = NULL WHERE rowid = new.rowid; "
    "END";
// A peer's synced text equal to the page's synced text becomes NULL. A NULL
// one, the common write, is not compared: SQLite would read the page's text
// for the comparison all the same.
#define VORN_PEER_TEXT_IS_PAGES                                                                                     \
    "new.synced_content_markdown IS NOT NULL AND new.synced_content_markdown = "                                   \
    "(SELECT " VORN_PAGE_SYNCED_TEXT("p") " FROM pages p WHERE p.id = new.page_id) "
inline constexpr auto triggerPagePeerSyncShareInsert =
    "CREATE TRIGGER IF NOT EXISTS page_peer_sync_share_insert AFTER INSERT ON page_peer_sync "
    "WHEN " VORN_PEER_TEXT_IS_PAGES "BEGIN "
    "UPDATE page_peer_sync SET synced_content_markdown = NULL WHERE page_id = new.page_id AND peer_id = new.peer_id; "
    "END";
inline constexpr auto triggerPagePeerSyncShareUpdate =
    "CREATE TRIGGER IF NOT EXISTS page_peer_sync_share_update AFTER UPDATE OF synced_content_markdown "
    "ON page_peer_sync "
    "WHEN " VORN_PEER_TEXT_IS_PAGES "BEGIN "
    "UPDATE page_peer_sync SET synced_content_markdown = NULL WHERE page_id = new.page_id AND peer_id = new.peer_id; "
    "END";
// Every trigger that keeps a text stored once, in the order they are made.
inline constexpr const char* sharedTextTriggers[] = {
    triggerPagesSyncedTextUpdate,
    triggerPagesSyncedTextInsert,
    triggerPagePeerSyncShareInsert,
    triggerPagePeerSyncShareUpdate,
};
// A page that goes takes what its peers agreed on with it.
inline constexpr auto triggerPagePeerSyncPageDeleted =
    "CREATE TRIGGER IF NOT EXISTS page_peer_sync_page_deleted AFTER DELETE ON pages "
    "BEGIN DELETE FROM page_peer_sync WHERE page_id = OLD.id; END";

inline constexpr auto indexBlocksPageId =
    "CREATE INDEX IF NOT EXISTS idx_blocks_page_id ON blocks(page_id)";
inline constexpr auto indexPagesParentId =
    "CREATE INDEX IF NOT EXISTS idx_pages_parent_id ON pages(parent_id)";
inline constexpr auto indexPagesNotebookId =
    "CREATE INDEX IF NOT EXISTS idx_pages_notebook_id ON pages(notebook_id)";
inline constexpr auto indexPagesUpdatedAtId =
    "CREATE INDEX IF NOT EXISTS idx_pages_updated_at_id ON pages(updated_at, id)";
inline constexpr auto indexDeletedPagesDeletedAt =
    "CREATE INDEX IF NOT EXISTS idx_deleted_pages_deleted_at ON deleted_pages(deleted_at)";
inline constexpr auto indexDeletedNotebooksDeletedAt =
    "CREATE INDEX IF NOT EXISTS idx_deleted_notebooks_deleted_at ON deleted_notebooks(deleted_at)";
inline constexpr auto indexPairedDevicesWorkspaceId =
    "CREATE INDEX IF NOT EXISTS idx_paired_devices_workspace_id ON paired_devices(workspace_id)";
inline constexpr auto indexAttachmentsUpdatedAt =
    "CREATE INDEX IF NOT EXISTS idx_attachments_updated_at ON attachments(updated_at, id)";
inline constexpr auto indexPageConflictsCreatedAt =
    "CREATE INDEX IF NOT EXISTS idx_page_conflicts_created_at ON page_conflicts(created_at, page_id)";
inline constexpr auto indexPendingPageSyncUpdatedAtId =
    "CREATE INDEX IF NOT EXISTS idx_pending_page_sync_updated_at_id ON pending_page_sync(updated_at, page_id)";

// The page list and the tree read these columns in this order without
// touching the rows, whose page text would make every read walk its pages.
inline constexpr auto indexPagesTree =
    "CREATE INDEX IF NOT EXISTS idx_pages_tree ON pages(sort_order, created_at, id, notebook_id, title, "
    "parent_id, depth, created_by, last_updated_by, updated_at)";

// The trigram index of page titles and texts that search takes its
// candidates from, one row per piece of a page (search_pieces): row id the
// page's row id shifted left by 24, plus the piece's slot. It holds no copy
// of the text and no positions: search checks every candidate itself.
inline constexpr auto createPagesSearch =
    "CREATE VIRTUAL TABLE IF NOT EXISTS pages_search USING fts5(piece, content='', "
    "tokenize='trigram case_sensitive 0', detail='none', columnsize=0)";
// The slot of each indexed piece of a page, in the order of its pieces (four
// bytes each, least significant first).
inline constexpr auto createPagesSearchSlots =
    "CREATE TABLE IF NOT EXISTS pages_search_slots (page_rowid INTEGER PRIMARY KEY, slots BLOB NOT NULL)";
// The pages written since the index last took them, with the title and text
// it holds for them (indexed = 0: nothing). Search reads these pages
// themselves; the store indexes them after the write or soon after.
inline constexpr auto createPagesSearchStale =
    "CREATE TABLE IF NOT EXISTS pages_search_stale (page_rowid INTEGER PRIMARY KEY, indexed INTEGER NOT NULL, "
    "title TEXT, content_markdown TEXT)";
// Triggers note every page write in the write's own transaction, whichever
// code or connection makes it; the first note since the index took the page
// keeps what the index holds. Not by OR IGNORE: the conflict clause of the
// statement that fires a trigger overrides the trigger's own.
inline constexpr auto triggerPagesSearchInsert =
    "CREATE TRIGGER IF NOT EXISTS pages_search_insert AFTER INSERT ON pages BEGIN "
    "INSERT INTO pages_search_stale (page_rowid, indexed) SELECT new.rowid, 0 "
    "WHERE NOT EXISTS (SELECT 1 FROM pages_search_stale WHERE page_rowid = new.rowid); END";
inline constexpr auto triggerPagesSearchDelete =
    "CREATE TRIGGER IF NOT EXISTS pages_search_delete AFTER DELETE ON pages BEGIN "
    "INSERT INTO pages_search_stale (page_rowid, indexed, title, content_markdown) "
    "SELECT old.rowid, 1, old.title, old.content_markdown "
    "WHERE NOT EXISTS (SELECT 1 FROM pages_search_stale WHERE page_rowid = old.rowid); END";
// Only a write that changes the title or the text marks the page: a write
// that names them with the same values (an upsert of an unchanged version,
// a synced mark) leaves the index as it is.
inline constexpr auto triggerPagesSearchUpdate =
    "CREATE TRIGGER IF NOT EXISTS pages_search_update AFTER UPDATE OF title, content_markdown ON pages "
    "WHEN old.title IS NOT new.title OR old.content_markdown IS NOT new.content_markdown BEGIN "
    "INSERT INTO pages_search_stale (page_rowid, indexed, title, content_markdown) "
    "SELECT old.rowid, 1, old.title, old.content_markdown "
    "WHERE NOT EXISTS (SELECT 1 FROM pages_search_stale WHERE page_rowid = old.rowid); END";
// When a page's title and its place last changed, each on its own: a
// rename and a later move are judged each by its own time. A writer that
// sets the time itself (a peer's record) is left alone; any other write that
// changes the field stamps it with the row's new updated_at.
inline constexpr auto triggerPagesFieldTimesInsert =
    "CREATE TRIGGER IF NOT EXISTS pages_field_times_insert AFTER INSERT ON pages "
    "WHEN NEW.title_updated_at = '' OR NEW.place_updated_at = '' BEGIN "
    "UPDATE pages SET title_updated_at = CASE WHEN title_updated_at = '' THEN IFNULL(updated_at, '') "
    "ELSE title_updated_at END, place_updated_at = CASE WHEN place_updated_at = '' THEN IFNULL(updated_at, '') "
    "ELSE place_updated_at END WHERE rowid = NEW.rowid; END";
inline constexpr auto triggerPagesTitleTime =
    "CREATE TRIGGER IF NOT EXISTS pages_title_time AFTER UPDATE OF title ON pages "
    "WHEN NEW.title IS NOT OLD.title AND NEW.title_updated_at IS OLD.title_updated_at BEGIN "
    "UPDATE pages SET title_updated_at = IFNULL(NEW.updated_at, '') WHERE rowid = NEW.rowid; END";
inline constexpr auto triggerPagesPlaceTime =
    "CREATE TRIGGER IF NOT EXISTS pages_place_time AFTER UPDATE OF notebook_id, parent_id, depth, sort_order ON pages "
    "WHEN (NEW.notebook_id IS NOT OLD.notebook_id OR NEW.parent_id IS NOT OLD.parent_id "
    "OR NEW.depth IS NOT OLD.depth OR NEW.sort_order IS NOT OLD.sort_order) "
    "AND NEW.place_updated_at IS OLD.place_updated_at BEGIN "
    "UPDATE pages SET place_updated_at = IFNULL(NEW.updated_at, '') WHERE rowid = NEW.rowid; END";
// Every statement of a fresh schema, in the order it is created.
inline constexpr const char* allStatements[] = {
    createPages,
    createNotebooks,
    createDeletedNotebooks,
    createDeletedPages,
    createPageConflicts,
    createPendingPageSync,
    createBlocks,
    createPairedDevices,
    createAttachments,
    indexBlocksPageId,
    indexPagesParentId,
    indexPagesNotebookId,
    indexPagesUpdatedAtId,
    indexDeletedPagesDeletedAt,
    indexDeletedNotebooksDeletedAt,
    indexPairedDevicesWorkspaceId,
    indexAttachmentsUpdatedAt,
    indexPageConflictsCreatedAt,
    indexPendingPageSyncUpdatedAtId,
};

} // namespace vorn::ui::schema
