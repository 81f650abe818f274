// The root view: the toolbar and, below it, the loading card, the home
// screen or the three-column workspace.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  applyPanelLayout,
  computePanelLayout,
  dragLeftPercent,
  dragRightPercent,
  initialShellWidths,
  narrowForDrafting,
  readLayoutWidths,
  storeBandWidths,
  writeLayoutWidths,
  type LayoutWidths,
  type ShellWidths,
} from '../layout/panelLayout';
import { reportFailure } from '../api/platform';
import { useDrawnInTurn } from '../lib/drawnInTurn';
import { classificationStore } from '../stores/classificationStore';
import { disciplineStore } from '../stores/disciplineStore';
import { documentStore } from '../stores/documentStore';
import { packageStore } from '../stores/packageStore';
import { projectGeneration, projectStore } from '../stores/projectStore';
import { sectionStore } from '../stores/sectionStore';
import { settingsStore } from '../stores/settingsStore';
import { templateStore } from '../stores/templateStore';
import { ProjectManager } from './projects/ProjectManager';
import { RestartNotice } from './RestartNotice';
import { HomeScreen, LoadingCard } from './StartCards';
import { PackageBuilder } from './packages/PackageBuilder';
import { PreviewPanel } from './preview/PreviewPanel';
import { SourcePanel } from './source/SourcePanel';
import { prepareFolderTree } from './source/sourceTree';
import { Toolbar } from './Toolbar';

// A failed list is emptied by its store; the first failure is reported
// once, so the user knows the project is not shown whole. The documents'
// file check starts as soon as they are read, and their folder tree is
// built in tasks of their own before they are drawn. The chapter list is
// asked for at once but parsed once the documents are in, so that a long
// one does not hold back the list and its marks.
function loadProjectLists(projectId: number): void {
  const gen = projectGeneration();
  const documents = documentStore.loadDocuments(projectId, { checkFiles: true, prepare: prepareFolderTree });
  void Promise.allSettled([
    documents,
    sectionStore.loadSectionsByProject(projectId, documents),
    disciplineStore.loadDisciplines(projectId),
    classificationStore.loadSubdisciplines(projectId),
    packageStore.loadPackages(projectId),
    classificationStore.loadComputedPackages(projectId),
  ]).then((outcomes) => {
    if (gen !== projectGeneration()) return;
    const failed = outcomes.find((o): o is PromiseRejectedResult => o.status === 'rejected');
    if (failed) reportFailure('加载项目数据', failed.reason);
  });
}

function ColumnHead({ index, title }: { index: string; title: string }) {
  return (
    <div class="column-head">
      <span class="column-index">{index}</span>
      <span class="column-title">{title}</span>
    </div>
  );
}

export function WorkspaceShell() {
  const loading = projectStore.loading.value;
  const project = projectStore.currentProject.value;
  const settings = settingsStore.settings.value;

  const [stored, setStored] = useState<LayoutWidths>(() => readLayoutWidths());
  const [widths, setWidths] = useState<ShellWidths>(initialShellWidths);
  const [win, setWin] = useState(() => ({ w: window.innerWidth, h: window.innerHeight }));
  const [draftingShown, setDraftingShown] = useState(false);
  const [projectManagerOpen, setProjectManagerOpen] = useState(false);
  // The workspace's frame comes first with the preview panel (which must be
  // there before a row of the source list can be clicked), then the source
  // panel, then the packages.
  const columnsDrawn = useDrawnInTurn(2, project !== null);
  const areaRef = useRef<HTMLDivElement>(null);
  const storedRef = useRef(stored);
  storedRef.current = stored;
  const widthsRef = useRef(widths);
  widthsRef.current = widths;
  const draftingRef = useRef(draftingShown);
  draftingRef.current = draftingShown;

  // Start-up.
  useEffect(() => {
    templateStore.ensureDefaultTemplate().catch((err: unknown) => {
      console.warn('failed to ensure default template', err);
    });
    // The home screen shows; a database that cannot be read is said so.
    projectStore.loadProjects().catch((err: unknown) => reportFailure('加载项目列表', err));
    const onResize = (): void => setWin({ w: window.innerWidth, h: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  // Idle opacities of the preview's floating controls.
  useEffect(() => {
    const style = document.documentElement.style;
    style.setProperty('--preview-toolbar-idle-opacity', String(settings.bottomToolbarOpacity));
    style.setProperty('--classify-badge-idle-opacity', String(settings.topClassificationOpacity));
  }, [settings]);

  // Every replacement of the current project reloads its lists.
  useEffect(() => {
    if (!project) {
      sectionStore.setSelectedSection(null);
      return;
    }
    loadProjectLists(project.id);
  }, [project]);

  const measure = (): { w: number; h: number } => {
    const rect = areaRef.current?.getBoundingClientRect();
    if (rect && rect.width > 0) return { w: rect.width, h: rect.height };
    return { w: window.innerWidth, h: window.innerHeight };
  };

  // Applying the layout.
  useLayoutEffect(() => {
    if (!project) return;
    const { w, h } = measure();
    const layout = computePanelLayout(w, h, settings.defaultLeftPanelWidth, settings.defaultRightPanelWidth);
    setWidths((s) => applyPanelLayout(s, layout, stored));
  }, [project, settings, stored, win.w, win.h]);

  // Narrowing column 03 beside the drafting panel.
  useLayoutEffect(() => {
    setWidths((s) => narrowForDrafting(s, draftingShown, measure().w));
  }, [draftingShown, widths.left, widths.right, win.w, win.h]);

  const startDrag = (which: 'left' | 'right') => (e: PointerEvent) => {
    e.preventDefault();
    const start = widthsRef.current;
    if (start.band === null || start.band === 'stacked') return;
    const band = start.band;
    const startX = e.clientX;
    const move = (ev: PointerEvent): void => {
      const w = areaRef.current?.getBoundingClientRect().width;
      if (!w) return;
      const dx = ev.clientX - startX;
      setWidths((s) => {
        const next =
          which === 'left'
            ? { ...s, left: dragLeftPercent(start.left, dx, w) }
            : { ...s, right: dragRightPercent(start.right, dx, w) };
        return narrowForDrafting(next, draftingRef.current, w);
      });
    };
    const up = (): void => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
      document.body.classList.remove('is-resizing');
      setWidths((s) => {
        const next = storeBandWidths(storedRef.current, band, s.left, s.right);
        writeLayoutWidths(next);
        storedRef.current = next;
        setStored(next);
        return s;
      });
    };
    document.body.classList.add('is-resizing');
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
  };

  const onGeneratorVisibilityChange = useCallback((shown: boolean) => setDraftingShown(shown), []);

  let body;
  if (loading) body = <LoadingCard />;
  else if (!project) body = <HomeScreen onOpenProjects={() => setProjectManagerOpen(true)} />;
  else {
    const centre = Math.max(0, 100 - widths.left - widths.right);
    body = (
      <main class="workspace">
        <div class="panel-area" ref={areaRef} data-band={widths.band ?? ''}>
          <section class="ws-column" data-column="source" style={{ flexGrow: widths.left }}>
            <ColumnHead index="01" title="资料池" />
            <div class="ws-column-body">{columnsDrawn >= 1 ? <SourcePanel /> : null}</div>
          </section>
          <div
            class="ws-divider"
            data-divider="left"
            role="separator"
            aria-orientation="vertical"
            onPointerDown={startDrag('left')}
          />
          <section class="ws-column" data-column="preview" style={{ flexGrow: centre }}>
            <ColumnHead index="02" title="预览与分类" />
            <div class="ws-column-body">
              <PreviewPanel onGeneratorVisibilityChange={onGeneratorVisibilityChange} />
            </div>
          </section>
          <div
            class="ws-divider"
            data-divider="right"
            role="separator"
            aria-orientation="vertical"
            onPointerDown={startDrag('right')}
          />
          <section class="ws-column" data-column="packages" style={{ flexGrow: widths.right }}>
            <ColumnHead index="03" title="分类包预览" />
            <div class="ws-column-body">{columnsDrawn >= 2 ? <PackageBuilder /> : null}</div>
          </section>
        </div>
      </main>
    );
  }

  return (
    <div class="app-root">
      <Toolbar />
      <RestartNotice />
      {body}
      {projectManagerOpen ? <ProjectManager onClose={() => setProjectManagerOpen(false)} /> : null}
    </div>
  );
}
