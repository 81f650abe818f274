-- The project's document list is read in the order of import: an index in that
-- order gives the rows as the list wants them, without sorting the whole
-- project's rows for each read.
CREATE INDEX IF NOT EXISTS idx_source_docs_project_imported ON source_documents(project_id, imported_at);
