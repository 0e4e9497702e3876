-- Version 5: attachment bytes still inside the database, ids of every kind
-- that older builds let in.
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
CREATE TABLE blocks (
    id TEXT PRIMARY KEY,
    page_id TEXT NOT NULL,
    block_type TEXT NOT NULL DEFAULT 'paragraph',
    content TEXT DEFAULT '',
    depth INTEGER DEFAULT 0,
    checked INTEGER DEFAULT 0,
    collapsed INTEGER DEFAULT 0,
    language TEXT DEFAULT '',
    heading_level INTEGER DEFAULT 0,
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
    data BLOB NOT NULL,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO pages VALUES ('page-1', 'Pictures', NULL, 'Some text
', 0, 0, '2021-01-01 00:00:00', '2021-01-01 00:00:00');
INSERT INTO paired_devices VALUES ('dev-1', 'Phone', 'ws-1', '2021-01-01 08:00:00', '192.168.1.20', 47888, '2021-01-05 08:00:00');
INSERT INTO attachments VALUES ('img-1', 'image/png', X'89504E470D0A1A0A00FF000D0A', '2021-01-01 00:00:00', '2021-01-02 00:00:00');
INSERT INTO attachments VALUES ('/img-2?w=10', 'image/jpeg', X'FFD8FFE000104A464946', '2021-01-01 00:00:00', '2021-01-01 00:00:00');
INSERT INTO attachments VALUES ('big', 'application/octet-stream', randomblob(300000), '', '');
INSERT INTO attachments VALUES ('../escape', 'image/png', X'01', '2021-01-01 00:00:00', '2021-01-01 00:00:00');
INSERT INTO attachments VALUES ('CON', 'image/png', X'02', '2021-01-01 00:00:00', '2021-01-01 00:00:00');
INSERT INTO attachments VALUES ('a:b', 'image/png', X'03', '2021-01-01 00:00:00', '2021-01-01 00:00:00');
INSERT INTO attachments VALUES ('nomime', '', X'04', '2021-01-01 00:00:00', '2021-01-01 00:00:00');
INSERT INTO attachments VALUES ('Shot', 'image/png', X'0A0B', '2021-01-01 00:00:00', '2021-01-01 00:00:00');
-- Same file as 'Shot' where letter case is ignored, and the same id as
-- 'img-1' once normalised: both are skipped, the first row keeps its file.
INSERT INTO attachments VALUES ('shot', 'image/png', X'0C0D', '2021-01-01 00:00:00', '2021-01-01 00:00:00');
INSERT INTO attachments VALUES ('/img-1', 'image/gif', X'AAAA', '2021-01-01 00:00:00', '2021-01-01 00:00:00');
INSERT INTO attachments VALUES ('empty-bytes', 'image/png', X'', '2021-01-01 00:00:00', '2021-01-01 00:00:00');
INSERT INTO attachments VALUES ('existing', 'image/gif', X'474946383961', '2021-01-01 00:00:00', '2021-01-01 00:00:00');
PRAGMA user_version = 5;
