// The settings dialog "全局设置": every control applies its change at once.
import { useEffect, useState } from 'preact/hooks';
import { chooseFolder } from '../../api/platform';
import { settingsStore } from '../../stores/settingsStore';
import { AppIcon, type AppIconName } from '../AppIcon';
import { Logo } from '../Logo';
import { Modal } from '../Modal';
import { Switch } from '../Switch';
import type { UiSettings } from '../../settings/uiSettings';
import './settings.css';

type SectionId = 'general' | 'export' | 'shortcuts' | 'about';

const sections: { id: SectionId; icon: AppIconName; label: string }[] = [
  { id: 'general', icon: 'settings', label: '通用' },
  { id: 'export', icon: 'stack', label: '导出' },
  { id: 'shortcuts', icon: 'keyboard', label: '快捷键' },
  { id: 'about', icon: 'info', label: '关于' },
];

function Group({ title, muted, children }: { title: string; muted?: boolean; children: preact.ComponentChildren }) {
  return (
    <div class="settings-group">
      <div class={muted ? 'settings-group-title is-muted' : 'settings-group-title'}>{title}</div>
      {children}
    </div>
  );
}

function Row({ label, hint, children }: { label: string; hint: string; children: preact.ComponentChildren }) {
  return (
    <div class="settings-row">
      <div class="settings-row-text">
        <div class="settings-row-label">{label}</div>
        <div class="settings-row-hint">{hint}</div>
      </div>
      <div class="settings-row-control">{children}</div>
    </div>
  );
}

function OpacitySlider({ label, value, onChange }: { label: string; value: number; onChange: (v: number) => void }) {
  const percent = Math.round(value * 100);
  return (
    <div class="slider-control">
      <input
        type="range"
        min={30}
        max={100}
        step={1}
        value={percent}
        aria-label={label}
        onInput={(e) => onChange(Number(e.currentTarget.value) / 100)}
      />
      <span class="slider-value">{percent}%</span>
    </div>
  );
}

// A number field that keeps the text as typed while focused and shows the
// stored value otherwise.
function PercentField({
  label,
  value,
  min,
  max,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  onChange: (v: number) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      type="number"
      class="percent-field"
      min={min}
      max={max}
      aria-label={label}
      value={draft ?? String(value)}
      onFocus={(e) => setDraft(e.currentTarget.value)}
      onBlur={() => setDraft(null)}
      onInput={(e) => {
        const input = e.currentTarget;
        setDraft(input.value);
        if (input.validity.badInput) return;
        const n = input.value.trim() === '' ? 0 : Number(input.value);
        if (Number.isFinite(n)) onChange(n);
      }}
    />
  );
}

function GeneralSection({ settings, update }: SectionProps) {
  const [duplicatePrompt, setDuplicatePrompt] = useState(true);
  const hint = '默认显示时的透明度；鼠标悬浮后会完全显示';
  return (
    <>
      <Group title="预览浮层">
        <Row label="顶部文档分类透明度" hint={hint}>
          <OpacitySlider
            label="顶部文档分类透明度"
            value={settings.topClassificationOpacity}
            onChange={(v) => update({ topClassificationOpacity: v })}
          />
        </Row>
        <Row label="底部工具栏透明度" hint={hint}>
          <OpacitySlider
            label="底部工具栏透明度"
            value={settings.bottomToolbarOpacity}
            onChange={(v) => update({ bottomToolbarOpacity: v })}
          />
        </Row>
      </Group>
      <Group title="工作区">
        <Row label="默认面板宽度" hint="左 / 右面板的默认占比，可在工作区中拖动调整">
          <div class="width-fields">
            <span>左</span>
            <PercentField
              label="左"
              value={settings.defaultLeftPanelWidth}
              min={15}
              max={45}
              onChange={(v) => update({ defaultLeftPanelWidth: v })}
            />
            <span>%</span>
            <span class="width-separator" aria-hidden="true" />
            <span>右</span>
            <PercentField
              label="右"
              value={settings.defaultRightPanelWidth}
              min={15}
              max={50}
              onChange={(v) => update({ defaultRightPanelWidth: v })}
            />
            <span>%</span>
          </div>
        </Row>
      </Group>
      <Group title="文档导入">
        <Row label="重复文档提示" hint="导入时检测到 MD5 相同文件，弹窗确认是否覆盖">
          <Switch checked={duplicatePrompt} onChange={setDuplicatePrompt} label="重复文档提示" />
        </Row>
      </Group>
    </>
  );
}

function FolderRow({
  label,
  hint,
  placeholder,
  value,
  onChange,
}: {
  label: string;
  hint: string;
  placeholder: string;
  value: string;
  onChange: (v: string) => void;
}) {
  const choose = async (): Promise<void> => {
    try {
      const folder = await chooseFolder(value || undefined);
      if (folder !== null) onChange(folder);
    } catch (err) {
      console.error(err);
    }
  };
  return (
    <Row label={label} hint={hint}>
      <div class="folder-control">
        <input type="text" class="folder-field" readOnly value={value} placeholder={placeholder} aria-label={label} />
        <button type="button" class="btn btn-small" onClick={() => void choose()}>
          选择目录
        </button>
        <button type="button" class="btn btn-small btn-ghost" disabled={value === ''} onClick={() => onChange('')}>
          清除
        </button>
      </div>
    </Row>
  );
}

function ExportSection({ settings, update }: SectionProps) {
  const [bySubfolders, setBySubfolders] = useState(true);
  return (
    <>
      <Group title="默认导出目录">
        <FolderRow
          label="默认导出文档包目录"
          hint="导出计算文档包时，目录选择器会优先打开这里"
          placeholder="未设置，导出时手动选择"
          value={settings.defaultExportDirectory}
          onChange={(v) => update({ defaultExportDirectory: v })}
        />
        <FolderRow
          label="默认 ZIP 目录"
          hint="导出后生成 ZIP 时优先使用这里；设置后不再弹出保存位置"
          placeholder="未设置，ZIP 时手动选择"
          value={settings.defaultZipDirectory}
          onChange={(v) => update({ defaultZipDirectory: v })}
        />
      </Group>
      <Group title="文件命名">
        <Row label="按专业子目录导出" hint="导出时按 专业 / 子专业 创建子文件夹结构">
          <Switch checked={bySubfolders} onChange={setBySubfolders} label="按专业子目录导出" text="启用" />
        </Row>
        <Row label="非法字符替换" hint={'文件名中< > : " | ? * 等字符将替换为下划线'}>
          <input type="text" class="short-field" value="_" readOnly aria-label="非法字符替换" />
        </Row>
      </Group>
      <Group title="ZIP 打包">
        <Row label="导出后询问是否打包为 ZIP" hint="关闭后，单包导出将不再弹出 ZIP 询问">
          <Switch
            checked={settings.promptZipAfterExport}
            onChange={(v) => update({ promptZipAfterExport: v })}
            label="导出后询问是否打包为 ZIP"
          />
        </Row>
      </Group>
    </>
  );
}

const shortcuts: { keys: string[]; text: string }[] = [
  { keys: ['←', '→'], text: '上一页 / 下一页' },
  { keys: ['↓'], text: '展开分类操作抽屉' },
  { keys: ['↑', 'Esc'], text: '关闭分类操作抽屉' },
  { keys: ['Enter'], text: '章节名称输入后确认' },
];

function ShortcutsSection() {
  return (
    <>
      <Group title="预览面板">
        {shortcuts.map((s) => (
          <div class="shortcut-row" key={s.text}>
            <span class="shortcut-keys">
              {s.keys.map((k) => (
                <kbd class="key-cap" key={k}>
                  {k}
                </kbd>
              ))}
            </span>
            <span class="shortcut-text">{s.text}</span>
          </div>
        ))}
      </Group>
      <Group title="自定义快捷键" muted>
        <p class="settings-note">快捷键自定义功能将在后续版本中开放</p>
      </Group>
    </>
  );
}

function AboutSection() {
  return (
    <div class="about-page">
      <Logo variant="auto" width={112} class="about-logo" />
      <div class="about-name">Quillstone</div>
      <div class="about-slogan">标书千页繁，梳理自从容</div>
      <div class="about-version">v0.2.2</div>
    </div>
  );
}

interface SectionProps {
  settings: UiSettings;
  update: (change: Partial<UiSettings>) => void;
}

export function GlobalSettings({ onClose }: { onClose: () => void }) {
  const [section, setSection] = useState<SectionId>('general');
  const settings = settingsStore.settings.value;
  const update = settingsStore.updateSettings;

  useEffect(() => {
    const onKey = (e: KeyboardEvent): void => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const current = sections.find((s) => s.id === section)!;
  return (
    <Modal onClose={onClose} class="settings-dialog" labelledBy="settings-title">
      <div class="settings-head">
        <div class="settings-title" id="settings-title">
          <AppIcon name="settings" size={16} />
          <span>全局设置</span>
        </div>
        <button type="button" class="remove-button settings-close" title="关闭 (Esc)" aria-label="关闭 (Esc)" onClick={onClose}>
          <AppIcon name="close" size={12} />
        </button>
      </div>
      <div class="settings-main">
        <nav class="settings-nav" aria-label="设置分类">
          {sections.map((s) => (
            <button
              type="button"
              key={s.id}
              class={s.id === section ? 'settings-nav-item is-active' : 'settings-nav-item'}
              aria-current={s.id === section ? 'page' : undefined}
              onClick={() => setSection(s.id)}
            >
              <AppIcon name={s.icon} size={15} />
              <span>{s.label}</span>
            </button>
          ))}
        </nav>
        <div class="settings-content" data-section={section}>
          <h2 class="settings-section-title">{current.label}</h2>
          {section === 'general' ? <GeneralSection settings={settings} update={update} /> : null}
          {section === 'export' ? <ExportSection settings={settings} update={update} /> : null}
          {section === 'shortcuts' ? <ShortcutsSection /> : null}
          {section === 'about' ? <AboutSection /> : null}
        </div>
      </div>
      <div class="settings-foot">
        <span class="settings-foot-note">设置自动保存，关闭后即时生效</span>
        <button type="button" class="btn btn-primary" onClick={onClose}>
          完成
        </button>
      </div>
    </Modal>
  );
}
