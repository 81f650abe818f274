ALTER TABLE sections ADD COLUMN classification_level TEXT NOT NULL DEFAULT 'unclassified' CHECK (classification_level IN ('project', 'discipline', 'subdiscipline', 'unclassified'));
ALTER TABLE sections ADD COLUMN discipline_id INTEGER REFERENCES disciplines(id) ON DELETE SET NULL;
ALTER TABLE sections ADD COLUMN subdiscipline_id INTEGER REFERENCES subdisciplines(id) ON DELETE SET NULL;
ALTER TABLE sections ADD COLUMN classification_status TEXT NOT NULL DEFAULT 'unclassified' CHECK (classification_status IN ('auto_matched', 'manual_confirmed', 'unclassified', 'conflict'));
ALTER TABLE sections ADD COLUMN classification_source TEXT NOT NULL DEFAULT 'manual' CHECK (classification_source IN ('auto', 'manual'));

CREATE INDEX IF NOT EXISTS idx_sections_classification_discipline ON sections(discipline_id);
CREATE INDEX IF NOT EXISTS idx_sections_classification_subdiscipline ON sections(subdiscipline_id);
