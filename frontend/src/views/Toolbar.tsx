import { useEffect, useRef, useState } from 'preact/hooks';
import { countWhenSettled } from '../lib/stepCounts';
import { projectStore } from '../stores/projectStore';
import { GlobalSettings } from './settings/GlobalSettings';
import { AppIcon } from './AppIcon';
import { alreadyImportedText, importFiles, importFolder, type ImportRun } from './importActions';
import { Logo } from './Logo';
import { ProjectManager } from './projects/ProjectManager';
import { TemplateManager } from './templates/TemplateManager';

// How long the word at the end of an import run stays.
const IMPORT_NOTICE_MS = 6000;

export function Toolbar() {
  const project = projectStore.currentProject.value;
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState('');
  const [templateOpen, setTemplateOpen] = useState(false);
  const [projectOpen, setProjectOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);

  const [notice, setNotice] = useState('');
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (noticeTimer.current !== null) clearTimeout(noticeTimer.current);
    },
    [],
  );
  // A word at a run's end stays a few seconds in the progress pill.
  const showNotice = (text: string): void => {
    if (noticeTimer.current !== null) clearTimeout(noticeTimer.current);
    setNotice(text);
    noticeTimer.current = setTimeout(() => {
      noticeTimer.current = null;
      setNotice('');
    }, IMPORT_NOTICE_MS);
  };
  const run: ImportRun = {
    setImporting: (on) => {
      if (on) setNotice('');
      setImporting(on);
    },
    setProgress,
    finished: (counts) => {
      const text = alreadyImportedText(counts);
      if (text !== null) showNotice(text);
    },
  };
  const start = (flow: typeof importFiles): void => {
    if (!project || importing) return;
    void countWhenSettled('importRuns', flow(project, run)).catch((err: unknown) => console.error(err));
  };

  return (
    <header class="toolbar">
      <div class="toolbar-brand">
        <Logo variant="dark" width={34} class="toolbar-logo" />
        <span class="toolbar-title">Quillstone</span>
      </div>
      {project ? (
        <>
          <div class="toolbar-group">
            <button
              type="button"
              class="toolbar-btn is-primary"
              title="选择文件导入（支持 PDF / Word / Excel / PPT / DWG / Markdown）"
              disabled={importing}
              onClick={() => start(importFiles)}
            >
              <AppIcon name="upload" size={14} />
              <span>{importing ? '导入中…' : '导入文件'}</span>
            </button>
            <button
              type="button"
              class="toolbar-btn"
              title="选择文件夹批量导入 PDF"
              disabled={importing}
              onClick={() => start(importFolder)}
            >
              <AppIcon name="folder" size={14} />
              <span>文件夹</span>
            </button>
          </div>
          <span class="toolbar-separator" aria-hidden="true" />
          <div class="toolbar-group">
            <button
              type="button"
              class="toolbar-btn"
              title="管理模板、专业、子专业和分类规则"
              onClick={() => setTemplateOpen(true)}
            >
              <AppIcon name="list" size={14} />
              <span>模板</span>
            </button>
            <button type="button" class="toolbar-btn" title="切换项目、编辑项目信息" onClick={() => setProjectOpen(true)}>
              <AppIcon name="stack" size={14} />
              <span>项目管理</span>
            </button>
          </div>
          <span class="toolbar-separator" aria-hidden="true" />
          <div class="project-chip" title={project.name}>
            <span class="project-chip-label">Current Project</span>
            <span class="project-chip-name">{project.name}</span>
          </div>
        </>
      ) : (
        <button type="button" class="toolbar-btn is-primary is-standalone" onClick={() => setProjectOpen(true)}>
          <AppIcon name="stack" size={14} />
          <span>选择项目</span>
        </button>
      )}
      {progress || notice ? (
        <div class={`progress-pill${progress ? '' : ' is-notice'}`} role="status">
          <span class="progress-dot" aria-hidden="true" />
          <span class="progress-text">{progress || notice}</span>
        </div>
      ) : null}
      <button type="button" class="settings-button" title="全局设置" aria-label="全局设置" onClick={() => setSettingsOpen(true)}>
        <AppIcon name="settings" size={16} />
      </button>
      {templateOpen ? <TemplateManager onClose={() => setTemplateOpen(false)} /> : null}
      {projectOpen ? <ProjectManager onClose={() => setProjectOpen(false)} /> : null}
      {settingsOpen ? <GlobalSettings onClose={() => setSettingsOpen(false)} /> : null}
    </header>
  );
}
