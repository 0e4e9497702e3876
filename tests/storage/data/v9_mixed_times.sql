-- Version 9: every table present, times written by several older builds in
-- several forms; pages already carry created_by but not last_updated_by.
CREATE TABLE pages (
    id TEXT PRIMARY KEY,
    notebook_id TEXT NOT NULL DEFAULT '',
    title TEXT NOT NULL DEFAULT 'Untitled',
    parent_id TEXT,
    content_markdown TEXT NOT NULL DEFAULT '',
    depth INTEGER DEFAULT 0,
    sort_order INTEGER DEFAULT 0,
    last_synced_at TEXT DEFAULT '',
    last_synced_title TEXT DEFAULT '',
    last_synced_content_markdown TEXT NOT NULL DEFAULT '',
    created_by TEXT NOT NULL DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE notebooks (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL DEFAULT 'Untitled Notebook',
    sort_order INTEGER DEFAULT 0,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE deleted_notebooks (notebook_id TEXT PRIMARY KEY, deleted_at TEXT NOT NULL);
CREATE TABLE deleted_pages (page_id TEXT PRIMARY KEY, deleted_at TEXT NOT NULL);
CREATE TABLE page_conflicts (
    page_id TEXT PRIMARY KEY,
    base_updated_at TEXT NOT NULL DEFAULT '',
    local_updated_at TEXT NOT NULL DEFAULT '',
    remote_updated_at TEXT NOT NULL DEFAULT '',
    base_title TEXT NOT NULL DEFAULT '',
    local_title TEXT NOT NULL DEFAULT '',
    remote_title TEXT NOT NULL DEFAULT '',
    base_content_markdown TEXT NOT NULL DEFAULT '',
    local_content_markdown TEXT NOT NULL DEFAULT '',
    remote_content_markdown TEXT NOT NULL DEFAULT '',
    created_at TEXT DEFAULT CURRENT_TIMESTAMP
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
    host TEXT,
    port INTEGER,
    last_seen TEXT,
    paired_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE attachments (
    id TEXT PRIMARY KEY,
    mime_type TEXT NOT NULL,
    file_name TEXT NOT NULL,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO notebooks VALUES ('00000000-0000-0000-0000-000000000001', 'Old Name', 0, '2022-01-01', '2022-01-01T00:00:00Z');
INSERT INTO pages (id, notebook_id, title, content_markdown, last_synced_at, last_synced_title, created_by, created_at, updated_at)
VALUES ('t1', '00000000-0000-0000-0000-000000000001', 'One', 'a
', '2022-06-01T12:00:00+02:00', 'One', 'Laptop', '2022-06-01 10:00:00', '2022-06-01T10:00:00Z');
INSERT INTO pages (id, notebook_id, title, content_markdown, last_synced_at, created_by, created_at, updated_at)
VALUES ('t3', '00000000-0000-0000-0000-000000000001', 'Three', '', NULL, '', 'not a time', '');
INSERT INTO pages (id, notebook_id, title, created_at, updated_at)
VALUES ('t4', '00000000-0000-0000-0000-000000000001', 'Four', '2022-06-01T10:00:00', '2022-06-01 10:00:00.123');
INSERT INTO deleted_pages VALUES ('d1', '2022-06-02T00:00:00-05:00');
INSERT INTO deleted_notebooks VALUES ('nb-x', '2022-06-05 01:02:03');
INSERT INTO page_conflicts (page_id, base_updated_at, local_updated_at, remote_updated_at, created_at)
VALUES ('t1', '2022-06-01 09:00:00', '2022-06-01T10:00:00Z', '', '2022-06-03 00:00:00');
INSERT INTO paired_devices VALUES ('dev-1', 'Phone', 'ws-1', '10.0.0.2', 47888, '2022-06-06 06:06:06', '2022-06-06T06:06:06.789Z');
INSERT INTO attachments VALUES ('att1', 'image/png', 'att1', '2022-06-07 00:00:00', '2022-06-07');
INSERT INTO blocks (id, page_id, content, created_at, updated_at) VALUES ('blk', 't1', 'x', '2022-06-08 00:00:00', '2022-06-08 00:00:00');
-- Both sides of the spring-forward gap of central Europe.
INSERT INTO pages (id, notebook_id, title, created_at, updated_at)
VALUES ('t5', '00000000-0000-0000-0000-000000000001', 'Gap', '2024-03-31 02:30:00', '2024-03-31T02:30:00');
PRAGMA user_version = 9;
