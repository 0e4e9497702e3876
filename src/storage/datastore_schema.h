#pragma once
// The statements that create the store's nine tables and ten indexes; the
// migrations reissue some of them.

namespace vorn::ui::schema {

// The newest user_version this build knows; a file above it was written by a
// newer build, whose schema this one must not touch.
inline constexpr int currentVersion = 22;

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
    "last_synced_content_markdown TEXT NOT NULL DEFAULT '', "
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

// Added by a migration step, not by the fresh schema.
inline constexpr auto createPagePeerSync =
    "CREATE TABLE IF NOT EXISTS page_peer_sync ("
    "page_id TEXT NOT NULL, "
    "peer_id TEXT NOT NULL, "
    "synced_at TEXT NOT NULL DEFAULT '', "
    "synced_title TEXT NOT NULL DEFAULT '', "
    "synced_content_markdown TEXT NOT NULL DEFAULT '', "
    "PRIMARY KEY (page_id, peer_id))";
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
// candidates from. It holds no copy of the text (the rows are its content)
// and no positions: search checks every candidate itself.
inline constexpr auto createPagesSearch =
    "CREATE VIRTUAL TABLE IF NOT EXISTS pages_search USING fts5(title, content_markdown, content='pages', "
    "content_rowid='rowid', tokenize='trigram case_sensitive 0', detail='none', columnsize=0)";
// Triggers keep the index in the transaction of every page write, whichever
// code or connection makes it.
inline constexpr auto triggerPagesSearchInsert =
    "CREATE TRIGGER IF NOT EXISTS pages_search_insert AFTER INSERT ON pages BEGIN "
    "INSERT INTO pages_search(rowid, title, content_markdown) VALUES (new.rowid, new.title, new.content_markdown); "
    "END";
inline constexpr auto triggerPagesSearchDelete =
    "CREATE TRIGGER IF NOT EXISTS pages_search_delete AFTER DELETE ON pages BEGIN "
    "INSERT INTO pages_search(pages_search, rowid, title, content_markdown) "
    "VALUES ('delete', old.rowid, old.title, old.content_markdown); "
    "END";
inline constexpr auto triggerPagesSearchUpdate =
    "CREATE TRIGGER IF NOT EXISTS pages_search_update AFTER UPDATE OF title, content_markdown ON pages BEGIN "
    "INSERT INTO pages_search(pages_search, rowid, title, content_markdown) "
    "VALUES ('delete', old.rowid, old.title, old.content_markdown); "
    "INSERT INTO pages_search(rowid, title, content_markdown) VALUES (new.rowid, new.title, new.content_markdown); "
    "END";
inline constexpr auto rebuildPagesSearch = "INSERT INTO pages_search(pages_search) VALUES ('rebuild')";
// A fill leaves the index in many segments (one per megabyte written, merged
// only in part), and a query opens every one: merged into one, each
// trigram's lookup costs about a third.
inline constexpr auto optimizePagesSearch = "INSERT INTO pages_search(pages_search) VALUES ('optimize')";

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
