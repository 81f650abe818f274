CREATE TABLE subdisciplines (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    discipline_id INTEGER NOT NULL REFERENCES disciplines(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    UNIQUE(discipline_id, name)
);

CREATE TABLE template_subdisciplines (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    template_discipline_id INTEGER NOT NULL REFERENCES template_disciplines(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE template_classification_rules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    template_id INTEGER NOT NULL REFERENCES templates(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    priority INTEGER NOT NULL DEFAULT 50,
    match_scope TEXT NOT NULL CHECK (match_scope IN ('file_name', 'relative_path')),
    match_type TEXT NOT NULL CHECK (match_type IN ('contains', 'starts_with', 'equals')),
    keywords TEXT NOT NULL,
    target_level TEXT NOT NULL CHECK (target_level IN ('project', 'discipline', 'subdiscipline')),
    target_template_discipline_id INTEGER REFERENCES template_disciplines(id) ON DELETE CASCADE,
    target_template_subdiscipline_id INTEGER REFERENCES template_subdisciplines(id) ON DELETE CASCADE
);

ALTER TABLE source_documents ADD COLUMN classification_level TEXT NOT NULL DEFAULT 'unclassified' CHECK (classification_level IN ('project', 'discipline', 'subdiscipline', 'unclassified'));
ALTER TABLE source_documents ADD COLUMN discipline_id INTEGER REFERENCES disciplines(id) ON DELETE SET NULL;
ALTER TABLE source_documents ADD COLUMN subdiscipline_id INTEGER REFERENCES subdisciplines(id) ON DELETE SET NULL;
ALTER TABLE source_documents ADD COLUMN classification_status TEXT NOT NULL DEFAULT 'unclassified' CHECK (classification_status IN ('auto_matched', 'manual_confirmed', 'unclassified', 'conflict'));
ALTER TABLE source_documents ADD COLUMN classification_source TEXT NOT NULL DEFAULT 'auto' CHECK (classification_source IN ('auto', 'manual'));
ALTER TABLE source_documents ADD COLUMN matched_rule_id INTEGER REFERENCES template_classification_rules(id) ON DELETE SET NULL;

CREATE INDEX IF NOT EXISTS idx_subdisciplines_discipline ON subdisciplines(discipline_id);
CREATE INDEX IF NOT EXISTS idx_template_subdisciplines_template_discipline ON template_subdisciplines(template_discipline_id);
CREATE INDEX IF NOT EXISTS idx_template_classification_rules_template ON template_classification_rules(template_id);
CREATE INDEX IF NOT EXISTS idx_source_documents_classification_discipline ON source_documents(discipline_id);
CREATE INDEX IF NOT EXISTS idx_source_documents_classification_subdiscipline ON source_documents(subdiscipline_id);
CREATE INDEX IF NOT EXISTS idx_source_documents_matched_rule ON source_documents(matched_rule_id);
