// Quick classification of a document from its row: project level or one of
// the project's disciplines.
import { useEffect, useRef } from 'preact/hooks';
import { disciplineStore } from '../../stores/disciplineStore';
import { AppIcon } from '../AppIcon';
import type { PanelState } from './panelState';
import './quickClassify.css';

export function QuickClassifyPanel({ docId, state }: { docId: number; state: PanelState }) {
  const disciplines = disciplineStore.disciplines.value;
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => ref.current?.scrollIntoView?.({ block: 'nearest' }), []);
  return (
    <div ref={ref} class="quick-classify" role="menu" aria-label="快速分类" onClick={(e) => e.stopPropagation()}>
      <div class="quick-classify-title">快速分类</div>
      <button type="button" class="quick-option" disabled={state.quickBusy} onClick={() => state.assign(docId, null)}>
        <AppIcon name="project" size={12} />
        <span>项目级</span>
      </button>
      {disciplines.map((d) => (
        <button
          key={d.id}
          type="button"
          class="quick-option"
          disabled={state.quickBusy}
          onClick={() => state.assign(docId, d.id)}
        >
          <AppIcon name="folder" size={12} />
          <span>{d.name}</span>
        </button>
      ))}
    </div>
  );
}
