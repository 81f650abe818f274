// Saving the drafting panel's drafts: the mode preset from the document's
// chapters, the question before a replace, and a failure shown word for word.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Section } from '../src/api/records';
import { sectionStore } from '../src/stores/sectionStore';
import { calls, commands } from './support/draftingMocks';
import { manualDraft, blank, setup, resetDrafting } from './support/draftingFixtures';

vi.mock('../src/api/invoke', async () => (await import('./support/draftingMocks')).invokeModule());
vi.mock('../src/pdf/pdfjs', async () => (await import('./support/draftingMocks')).pdfjsModule());

beforeEach(resetDrafting);

describe('saving', () => {
  const section = (id: number, start: number, end: number): Section =>
    ({ id, project_id: 1, source_document_id: 7, name: `s${id}`, start_page: start, end_page: end }) as unknown as Section;

  it('presets the mode from the document chapters and saves, closing the panel', async () => {
    const { d, host } = await setup(blank(10));
    const stop = d.watchSaveMode();
    expect(d.saveMode.value).toBe('append');
    sectionStore.sections.value = [section(1, 1, 3)];
    expect(d.saveMode.value).toBe('replace');
    host.currentDocumentId.value = 8;
    expect(d.saveMode.value).toBe('append');
    host.currentDocumentId.value = 7;
    stop();
    d.drafts.value = [manualDraft('a', 'A', 1, 3), manualDraft('b', 'B', 4, 10)];
    // Replacing the document's chapter asks first; a no sends nothing and
    // keeps the drafts and the panel.
    const kept = d.drafts.value;
    commands.answer = () => false;
    await d.saveDrafts();
    expect(calls.filter((c) => c.cmd === 'plugin:dialog|message').map((c) => c.args)).toEqual([
      { message: '保存将替换当前文档已有的 1 个章节，其分类和包项也会删除。是否继续？', options: { kind: 'confirm' } },
    ]);
    expect(calls.some((c) => c.cmd === 'save_section_drafts')).toBe(false);
    expect([d.drafts.value, d.open.value, d.busy.value, d.saveMode.value]).toEqual([kept, true, false, 'replace']);
    commands.answer = (cmd) => (cmd === 'plugin:dialog|message' ? true : [section(11, 1, 3), section(12, 4, 10)]);
    await d.saveDrafts();
    expect(calls.find((c) => c.cmd === 'save_section_drafts')?.args).toEqual({
      sourceDocumentId: 7,
      replaceExisting: true,
      drafts: [
        { name: 'A', startPage: 1, endPage: 3, sectionType: 'unassigned' },
        { name: 'B', startPage: 4, endPage: 10, sectionType: 'unassigned' },
      ],
    });
    expect(host.reloadComputedPackages).toHaveBeenCalled();
    expect(d.open.value).toBe(false);
    expect(d.drafts.value).toEqual([]);
    expect(d.status.value).toBe('章节草稿已保存。');
    expect(sectionStore.selectedSection.value?.id).toBe(11);
  });

  it('shows the backend text word for word and keeps the drafts', async () => {
    const { d } = await setup(blank(10));
    d.drafts.value = [manualDraft('a', 'A', 1, 10)];
    const { CommandError } = await import('../src/api/invoke');
    commands.answer = (cmd) => {
      if (cmd === 'save_section_drafts') throw new CommandError('源文档不存在');
      return null;
    };
    await d.saveDrafts();
    expect(calls.find((c) => c.cmd === 'plugin:dialog|message')?.args).toMatchObject({ message: '源文档不存在' });
    expect(d.status.value).toBe('保存失败: 源文档不存在');
    expect(d.drafts.value).toHaveLength(1);
    expect(d.open.value).toBe(true);
    expect(d.busy.value).toBe(false);
  });
});
