ALTER TABLE source_documents ADD COLUMN document_type TEXT NOT NULL DEFAULT 'unassigned';
ALTER TABLE package_items ADD COLUMN item_type TEXT NOT NULL DEFAULT 'section';
ALTER TABLE package_items ADD COLUMN source_document_id INTEGER REFERENCES source_documents(id) ON DELETE CASCADE;
CREATE INDEX IF NOT EXISTS idx_package_items_source_doc ON package_items(source_document_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_package_items_unique_section
    ON package_items(package_id, section_id)
    WHERE item_type = 'section' AND section_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_package_items_unique_document
    ON package_items(package_id, source_document_id)
    WHERE item_type = 'document' AND source_document_id IS NOT NULL;
