import { AppIcon } from './AppIcon';
import { Logo } from './Logo';
import { NewProjectButton } from './projects/NewProjectButton';

export function LoadingCard() {
  return (
    <div class="start-stage">
      <section class="start-card loading-card" aria-busy="true">
        <div class="start-text">
          <Logo variant="light" width={156} class="start-logo" />
          <span class="eyebrow">Quillstone</span>
          <h1 class="start-heading">正在恢复项目</h1>
          <p class="start-line">正在载入上次使用的项目和工作区状态，请稍候。</p>
        </div>
      </section>
    </div>
  );
}

const steps = [
  ['01', '资料池', '集中导入投标资料，避免文件散落和重复整理。'],
  ['02', '章节工作台', '按书签、标题规则或手工打点快速拆分长文档。'],
  ['03', '专业包预览', '按模板生成分类包，确认后导出交付文件。'],
] as const;

// "打开已有项目" asks the shell to open its project manager, which stays open
// when a project created in it brings up the workspace.
export function HomeScreen({ onOpenProjects }: { onOpenProjects: () => void }) {
  return (
    <div class="start-stage">
      <section class="start-card home-card">
        <div class="start-text">
          <Logo variant="light" width={156} class="start-logo" />
          <span class="eyebrow">Quillstone</span>
          <h1 class="start-heading slogan">标书千页繁，梳理自从容</h1>
          <div class="home-actions">
            <NewProjectButton class="home-btn home-btn-primary" label="创建新项目" />
            <button type="button" class="home-btn home-btn-secondary" onClick={onOpenProjects}>
              <AppIcon name="folder" size={15} />
              <span>打开已有项目</span>
            </button>
          </div>
        </div>
        <div class="home-steps">
          <div class="home-kicker">开始后你会看到</div>
          {steps.map(([n, title, line]) => (
            <div class="step-card" key={n}>
              <span class="step-number">{n}</span>
              <div class="step-body">
                <div class="step-title">{title}</div>
                <div class="step-line">{line}</div>
              </div>
            </div>
          ))}
        </div>
      </section>
    </div>
  );
}
