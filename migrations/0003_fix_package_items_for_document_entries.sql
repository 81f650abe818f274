PRAGMA foreign_keys = OFF;

DROP INDEX IF EXISTS idx_package_items_package;
DROP INDEX IF EXISTS idx_package_items_source_doc;
DROP INDEX IF EXISTS idx_package_items_unique_section;
DROP INDEX IF EXISTS idx_package_items_unique_document;

CREATE TABLE package_items_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    package_id INTEGER NOT NULL REFERENCES packages(id) ON DELETE CASCADE,
    item_type TEXT NOT NULL DEFAULT 'section' CHECK (item_type IN ('section', 'document')),
    section_id INTEGER REFERENCES sections(id) ON DELETE CASCADE,
    source_document_id INTEGER REFERENCES source_documents(id) ON DELETE CASCADE,
    sort_order INTEGER NOT NULL DEFAULT 0
);

INSERT INTO package_items_new (id, package_id, item_type, section_id, source_document_id, sort_order)
SELECT id, package_id, item_type, section_id, source_document_id, sort_order FROM package_items;

DROP TABLE package_items;

ALTER TABLE package_items_new RENAME TO package_items;

CREATE INDEX IF NOT EXISTS idx_package_items_package ON package_items(package_id);
CREATE INDEX IF NOT EXISTS idx_package_items_source_doc ON package_items(source_document_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_package_items_unique_section
    ON package_items(package_id, section_id)
    WHERE item_type = 'section' AND section_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_package_items_unique_document
    ON package_items(package_id, source_document_id)
    WHERE item_type = 'document' AND source_document_id IS NOT NULL;

PRAGMA foreign_keys = ON;
