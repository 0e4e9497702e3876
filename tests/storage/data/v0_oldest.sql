-- The oldest layout: pages without text, their content in block rows; no
-- version number yet. This block table predates the collapsed and language
-- columns.
CREATE TABLE pages (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL DEFAULT 'Untitled',
    parent_id TEXT,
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
    heading_level INTEGER DEFAULT 0,
    sort_order INTEGER DEFAULT 0,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO pages VALUES ('p-a', 'Alpha', NULL, 0, 0, '2020-01-02 03:04:05', '2020-01-02 03:04:05');
INSERT INTO pages VALUES ('p-b', 'Beta', 'p-a', 1, 1, '2020-01-02T03:04:05Z', '2020-01-03T04:05:06+01:00');
INSERT INTO pages VALUES ('p-c', 'Gamma', '', 0, 2, '2020-01-02 03:04:05.678', '2020-01-02 03:04:05.678');
-- Inserted out of order: the text follows sort_order.
INSERT INTO blocks VALUES ('b2', 'p-a', 'paragraph', 'Second', 0, 0, 0, 1, '2020-01-02 03:04:05', '2020-01-02 03:04:05');
INSERT INTO blocks VALUES ('b3', 'p-a', 'todo', 'Task', 1, 1, 0, 2, '2020-01-02 03:04:05', '2020-01-02 03:04:05');
INSERT INTO blocks VALUES ('b1', 'p-a', 'heading', 'Title', 0, 0, 2, 0, '2020-01-02 03:04:05', '2020-01-02 03:04:05');
INSERT INTO blocks VALUES ('b4', 'p-b', 'paragraph', 'Beta body', 0, 0, 0, 0, '2020-01-02 03:04:05', '2020-01-02 03:04:05');
