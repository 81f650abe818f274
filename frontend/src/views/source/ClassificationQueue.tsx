// The documents that await classification, above the source panel's tree;
// only the entries in view of its own scrolling list are drawn.
import type { SourceDocument } from '../../api/records';
import { StatusChip } from './Chips';
import { WindowedRows } from './WindowedRows';

interface ClassificationQueueProps {
  title: string;
  documents: readonly SourceDocument[];
  onSelect: (documentId: number) => void;
}

export function ClassificationQueue({ title, documents, onSelect }: ClassificationQueueProps) {
  return (
    <section class="classification-queue">
      <div class="queue-head">
        <span class="queue-title">{title}</span>
        <span class="queue-count">{documents.length} 份</span>
      </div>
      <div class="queue-list" role="list">
        <WindowedRows
          rows={documents}
          rowKey={(d) => `q${d.id}`}
          sizeClass={() => 'entry'}
          sizing="entry"
          estimate={() => 26}
          rowRole="listitem"
          render={(d) => (
            <button type="button" class="queue-entry" title={d.file_name} onClick={() => onSelect(d.id)}>
              <span class="queue-name">{d.file_name}</span>
              {d.classification_status === 'conflict' ? (
                <StatusChip text="冲突" status={d.classification_status} source={d.classification_source} />
              ) : null}
            </button>
          )}
        />
      </div>
    </section>
  );
}
