-- Every foreign key that a cascading delete or a SET NULL walks has an index
-- whose first column is that key, so each deleted parent finds its children
-- without scanning the child table.
CREATE INDEX IF NOT EXISTS idx_package_items_section ON package_items(section_id);
CREATE INDEX IF NOT EXISTS idx_packages_project ON packages(project_id);
CREATE INDEX IF NOT EXISTS idx_template_disciplines_template ON template_disciplines(template_id);
CREATE INDEX IF NOT EXISTS idx_template_section_patterns_template ON template_section_patterns(template_id);
CREATE INDEX IF NOT EXISTS idx_template_classification_rules_target_discipline
    ON template_classification_rules(target_template_discipline_id);
CREATE INDEX IF NOT EXISTS idx_template_classification_rules_target_subdiscipline
    ON template_classification_rules(target_template_subdiscipline_id);
