-- Version 6 with a trigger that refuses every change of a page row, so that
-- the next step (filling the synced state) cannot complete until it is gone.
CREATE TABLE pages (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL DEFAULT 'Untitled',
    parent_id TEXT,
    content_markdown TEXT NOT NULL DEFAULT '',
    depth INTEGER DEFAULT 0,
    sort_order INTEGER DEFAULT 0,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE paired_devices (
    device_id TEXT PRIMARY KEY,
    device_name TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    paired_at TEXT DEFAULT CURRENT_TIMESTAMP,
    host TEXT,
    port INTEGER,
    last_seen TEXT
);
CREATE TABLE attachments (
    id TEXT PRIMARY KEY,
    mime_type TEXT NOT NULL,
    file_name TEXT NOT NULL,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO pages VALUES ('f1', 'Frozen', NULL, 'body
', 0, 0, '2023-01-01 00:00:00', '2023-01-01 00:00:00');
CREATE TRIGGER pages_frozen BEFORE UPDATE ON pages BEGIN SELECT RAISE(ABORT, 'pages are frozen'); END;
PRAGMA user_version = 6;
