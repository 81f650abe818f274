// The small rounded labels of the source panel.
import type { ClassificationLevel, ClassificationSource, ClassificationStatus } from '../../api/records';
import { classificationLevelColors, classificationLevelLabels } from './sourceTree';

interface StatusChipProps {
  text: string;
  status: ClassificationStatus;
  source: ClassificationSource;
}

// Coloured by the record's status and source; where both have colours the
// source's win (see sourcePanel.css).
export function StatusChip({ text, status, source }: StatusChipProps) {
  return (
    <span class="status-chip" data-status={status} data-source={source}>
      {text}
    </span>
  );
}

export function LevelChip({ level }: { level: ClassificationLevel }) {
  return <span class="level-chip">{classificationLevelLabels[level]}</span>;
}

export function LevelBadge({ level }: { level: ClassificationLevel }) {
  return (
    <span class="level-badge" style={{ background: classificationLevelColors[level] }}>
      {classificationLevelLabels[level]}
    </span>
  );
}
