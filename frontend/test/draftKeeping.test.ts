// Unsaved chapter drafts kept in the page's session storage: kept as they
// change, forgotten when saved or discarded, offered back to a panel made
// afresh (as after the page was loaded again), and nothing given back for
// an entry that cannot be read.
import { signal } from '@preact/signals';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Project } from '../src/api/records';
import { keepDrafts, keptDrafts, keptDraftsKey } from '../src/chapters/draftKeeping';
import type { ChapterDraft } from '../src/chapters/drafts';
import { projectStore } from '../src/stores/projectStore';
import { sectionStore } from '../src/stores/sectionStore';
import { createDraftingState, type DraftPdf } from '../src/views/preview/drafting';
import { MemoryStorage } from './support/memoryStorage';

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
let answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null;

vi.mock('../src/api/invoke', async () => {
  const { contractFault } = await import('./support/contractCheck');
  class CommandError extends Error {}
  return {
    CommandError,
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const fault = contractFault(cmd, args);
      if (fault) throw new Error(`call outside the command contract: ${fault}`);
      return answer(cmd, args);
    }),
  };
});

const pdf: DraftPdf = {
  numPages: 6,
  getPage: () => Promise.reject(new Error('no text')),
  getOutline: async () => null,
  getDestination: async () => null,
  getPageIndex: async () => 0,
};

const draft = (start: number, end: number, name: string): ChapterDraft => ({
  id: `manual_bookmark:${start}:0`,
  name,
  start_page: start,
  end_page: end,
  section_type: 'unassigned',
  source: 'manual_bookmark',
  source_meta: null,
});

let session: MemoryStorage;

function panel(documentId = 7) {
  const host = {
    pdf: signal<DraftPdf | null>(pdf),
    currentDocumentId: signal<number | null>(documentId),
    currentPage: signal(1),
    pageCount: signal(6),
    goToPage: vi.fn(),
    reloadComputedPackages: vi.fn(async () => {}),
  };
  const d = createDraftingState(host);
  const stop = d.watchKeptDrafts();
  return { d, host, stop };
}

const questions = () => calls.filter((c) => c.cmd === 'plugin:dialog|message').map((c) => c.args.message);
const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

beforeEach(() => {
  session = new MemoryStorage();
  (globalThis as { window?: unknown }).window = { localStorage: new MemoryStorage(), sessionStorage: session };
  calls.length = 0;
  answer = () => null;
  sectionStore.sections.value = [];
  projectStore.currentProject.value = { id: 3, name: 'P' } as Project;
});

describe('keeping drafts as they change', () => {
  it('keeps each change under the project and document, and forgets them once saved', async () => {
    const { d } = panel();
    d.drafts.value = [draft(1, 2, '第一章'), draft(3, 6, '第二章')];
    d.setDraftName(d.drafts.peek()[0]!.id, '改过的名字');
    expect(keptDrafts(3, 7)?.map((x) => [x.start_page, x.end_page, x.name])).toEqual([
      [1, 2, '改过的名字'],
      [3, 6, '第二章'],
    ]);
    answer = (cmd) => (cmd === 'save_section_drafts' ? [] : null);
    await d.saveDrafts();
    expect(calls.some((c) => c.cmd === 'save_section_drafts')).toBe(true);
    expect(session.peek(keptDraftsKey(3, 7))).toBeNull();
  });

  it('forgets the drafts discarded by opening another document, and leaves that one kept', () => {
    keepDrafts(3, 8, [draft(2, 4, '另一份')]);
    const { d, host } = panel();
    d.drafts.value = [draft(1, 6, '全部')];
    // What opening document 8 does: it becomes current, the panel resets.
    host.currentDocumentId.value = 8;
    d.resetDraftingState();
    expect(session.peek(keptDraftsKey(3, 7))).toBeNull();
    expect(keptDrafts(3, 8)?.map((x) => x.name)).toEqual(['另一份']);
  });

  it('a storage that refuses writes keeps nothing and the panel goes on', () => {
    session.failWrites = true;
    const { d } = panel();
    d.drafts.value = [draft(1, 6, '全部')];
    expect(d.drafts.peek()).toHaveLength(1);
    expect(keptDrafts(3, 7)).toBeNull();
  });
});

describe('offering kept drafts back', () => {
  it('a yes puts them back into a panel made afresh and opens it', async () => {
    keepDrafts(3, 7, [draft(1, 2, '第一章'), draft(3, 6, '第二章')]);
    answer = (cmd) => (cmd === 'plugin:dialog|message' ? true : null);
    const { d } = panel();
    await d.offerKeptDrafts();
    await settle();
    expect(questions()).toEqual(['该文档有 2 个未保存的章节草稿（页面重新载入前留下），是否恢复？']);
    expect(d.drafts.peek().map((x) => x.name)).toEqual(['第一章', '第二章']);
    expect(d.open.peek()).toBe(true);
    expect(d.status.peek()).toBe('已恢复 2 个未保存的章节草稿。');
    expect(keptDrafts(3, 7)).toHaveLength(2);
  });

  it('a no forgets them; nothing is asked for a document without kept drafts or of another project', async () => {
    keepDrafts(3, 7, [draft(1, 6, '全部')]);
    keepDrafts(4, 9, [draft(1, 6, '别的项目')]);
    answer = () => false;
    await panel(7).d.offerKeptDrafts();
    expect(keptDrafts(3, 7)).toBeNull();
    await panel(9).d.offerKeptDrafts();
    expect(questions()).toHaveLength(1);
    expect(keptDrafts(4, 9)).not.toBeNull();
  });

  it('drafts made while the question is open win, and the kept ones wait', async () => {
    keepDrafts(3, 7, [draft(1, 6, '旧的')]);
    let reply: (yes: boolean) => void = () => {};
    answer = () => new Promise<boolean>((r) => (reply = r));
    const { d } = panel();
    const offered = d.offerKeptDrafts();
    await settle();
    d.drafts.value = [draft(1, 3, '新的')];
    reply(true);
    await offered;
    expect(d.drafts.peek().map((x) => x.name)).toEqual(['新的']);
  });

  it.each([
    ['not JSON', '{'],
    ['an empty list', '[]'],
    ['not a list', '{"id":"a"}'],
    ['a draft without pages', JSON.stringify([{ ...draft(1, 2, 'a'), start_page: 'x' }])],
    ['an unknown source', JSON.stringify([{ ...draft(1, 2, 'a'), source: 'other' }])],
    ['an unknown chapter type', JSON.stringify([{ ...draft(1, 2, 'a'), section_type: 'x' }])],
  ])('gives nothing back for %s and forgets it', (_what, text) => {
    session.put(keptDraftsKey(3, 7), text);
    expect(keptDrafts(3, 7)).toBeNull();
    expect(session.peek(keptDraftsKey(3, 7))).toBeNull();
  });
});
