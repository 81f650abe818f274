ALTER TABLE projects ADD COLUMN template_id INTEGER REFERENCES templates(id) ON DELETE SET NULL;
CREATE INDEX IF NOT EXISTS idx_projects_template_id ON projects(template_id);
