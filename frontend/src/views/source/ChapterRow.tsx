// A chapter under its document in the source panel: selecting, dragging,
// editing and deleting it.
import { confirmDialog, reportFailure } from '../../api/platform';
import type { Section } from '../../api/records';
import { sectionStore } from '../../stores/sectionStore';
import { AppIcon } from '../AppIcon';
import { LevelBadge, StatusChip } from './Chips';
import { reloadComputedPackages, selectChapterFromPanel, type PanelState } from './panelState';
import { noTextSelection, startRowPress, swallowClick } from './rowPress';
import { classificationStatusLabels } from './sourceTree';
import './sourceRows.css';

export function ChapterRow({ section, state }: { section: Section; state: PanelState }) {
  const selected = sectionStore.selectedSection.value?.id === section.id;
  const remove = async (): Promise<void> => {
    if (!(await confirmDialog('确定删除该章节？'))) return;
    try {
      await sectionStore.deleteSection(section.id);
      await reloadComputedPackages();
    } catch (err) {
      reportFailure('删除', err);
    }
  };
  return (
    <div
      class={selected ? 'chapter-row is-selected' : 'chapter-row'}
      data-section-id={section.id}
      onClick={() => {
        if (!swallowClick) void selectChapterFromPanel(section);
      }}
      onMouseDown={noTextSelection}
      onPointerDown={(e) =>
        startRowPress(e, () => {
          void selectChapterFromPanel(section, false);
          return {
            payload: { itemType: 'section', sectionId: section.id, sourceDocumentId: section.source_document_id },
            label: section.name,
          };
        })
      }
    >
      <LevelBadge level={section.classification_level} />
      <span class="chapter-name">{section.name}</span>
      <span class="chapter-pages">
        p{section.start_page}-{section.end_page}
      </span>
      <StatusChip
        text={classificationStatusLabels[section.classification_status]}
        status={section.classification_status}
        source={section.classification_source}
      />
      <button
        type="button"
        class="row-icon-button"
        title="编辑"
        aria-label="编辑"
        onClick={(e) => {
          e.stopPropagation();
          state.onEditSection(section);
        }}
      >
        <AppIcon name="edit" size={11} />
      </button>
      <button
        type="button"
        class="row-icon-button is-danger"
        title="删除"
        aria-label="删除"
        onClick={(e) => {
          e.stopPropagation();
          void remove();
        }}
      >
        <AppIcon name="trash" size={11} />
      </button>
    </div>
  );
}
