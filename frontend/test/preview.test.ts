// The preview's page arithmetic, the classification target and labels, and
// the render guard of one canvas, and why pdf.js could not open a file.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import type { ProjectDocument, Section } from '../src/api/records';
import { classifyTarget, levelLabel, statusLook } from '../src/views/preview/classifyLabels';
import { availableSize, clampScale, pageFieldDigits, pageFieldTarget } from '../src/views/preview/pageMath';
import { renderPdfPage } from '../src/views/preview/renderPage';
import { PDF_DAMAGED_REASON, PDF_PASSWORD_REASON, pdfOpenFailureReason } from '../src/pdf/openFailure';
import { makePdf, openPdfInNode } from './support/pdfFixtures';

describe('page arithmetic', () => {
  it('fits a page 842 units high into the reading area, within the scale limits', () => {
    const margins = { top: 8, right: 10, bottom: 10, left: 10 };
    const room = availableSize(900, 700, margins);
    expect(room).toEqual({ width: 878, height: 680 });
    expect(clampScale(room.height / 842)).toBeCloseTo(0.808, 3);
    // A small area counts as 220 by 160; the scale is raised to 0.25.
    expect(availableSize(100, 100, margins)).toEqual({ width: 220, height: 160 });
    expect(clampScale(160 / 842)).toBe(0.25);
    expect(clampScale(3.25)).toBe(3);
  });

  it.each([
    ['007', 120, 7],
    ['', 120, 1],
    ['999', 120, 120],
    ['0', 120, 1],
    ['9'.repeat(400), 120, null],
  ])('the page field %j of %d pages goes to %j', (text, count, page) => {
    expect(pageFieldTarget(text, count)).toBe(page);
  });

  it('keeps only digits in the page field', () => {
    expect(pageFieldDigits(' 1a2-３4.5')).toBe('1245');
  });
});

describe('classification target and labels', () => {
  const doc = {
    id: 7,
    file_name: 'a.pdf',
    classification_level: 'discipline',
    discipline_id: 2,
    subdiscipline_id: null,
    classification_status: 'auto_matched',
    classification_source: 'auto',
  } as ProjectDocument;
  const section = {
    id: 30,
    source_document_id: 7,
    name: '第一章',
    classification_level: 'project',
    discipline_id: null,
    subdiscipline_id: null,
    classification_status: 'manual_confirmed',
    classification_source: 'manual',
  } as Section;

  it('acts on the selected chapter of the current document, else on the document, else on nothing', () => {
    const onSection = classifyTarget(7, [doc], section);
    expect([onSection?.kind, onSection?.id, onSection?.title, onSection?.classification_level]).toEqual([
      'section',
      30,
      'a.pdf · 第一章',
      'project',
    ]);
    const other = classifyTarget(7, [doc], { ...section, source_document_id: 8 });
    expect([other?.kind, other?.id, other?.title, other?.discipline_id]).toEqual(['document', 7, 'a.pdf', 2]);
    expect(classifyTarget(7, [], section)).toBeNull();
    expect(classifyTarget(null, [doc], section)).toBeNull();
  });

  it('labels statuses and levels, other texts as unclassified', () => {
    expect(['conflict', 'unclassified', 'auto_matched', 'manual_confirmed', 'odd'].map((s) => statusLook(s).label)).toEqual([
      '冲突',
      '未分类',
      '自动',
      '人工',
      'odd',
    ]);
    expect(statusLook('odd').dot).toBe(statusLook('unclassified').dot);
    expect(['project', 'discipline', 'subdiscipline', 'unclassified', 'odd'].map(levelLabel)).toEqual([
      '项目级',
      '专业级',
      '子专业级',
      '未分类',
      '未分类',
    ]);
  });
});

describe('render guard of a canvas', () => {
  // A PDF whose renders finish or fail only when the test says so.
  function scriptedPdf() {
    const tasks: { scale: number; settle: () => void; cancelled: boolean }[] = [];
    const pdf = {
      getPage: async () => ({
        getViewport: ({ scale }: { scale: number }) => ({ width: 100.6 * scale, height: 200 * scale }),
        render: ({ viewport }: { viewport: { width: number } }) => {
          let settle!: () => void;
          let fail!: (e: Error) => void;
          const promise = new Promise<void>((ok, no) => {
            settle = ok;
            fail = no;
          });
          const task = { scale: Math.round(viewport.width / 100.6), settle, cancelled: false };
          tasks.push(task);
          return {
            promise,
            cancel: () => {
              task.cancelled = true;
              fail(new Error('Rendering cancelled, page 1'));
            },
          };
        },
      }),
    };
    return { pdf: pdf as unknown as PDFDocumentProxy, tasks };
  }
  const canvas = () => ({ width: 0, height: 0, getContext: () => ({}) }) as unknown as HTMLCanvasElement;

  it('cancels the running render, skips the overtaken one and draws only the latest', async () => {
    const { pdf, tasks } = scriptedPdf();
    const c = canvas();
    const first = renderPdfPage(pdf, 1, c, 1);
    await new Promise((r) => setTimeout(r, 0));
    expect(tasks).toHaveLength(1);
    const second = renderPdfPage(pdf, 1, c, 2);
    const third = renderPdfPage(pdf, 1, c, 3);
    await first; // cancelled: silent
    await second; // overtaken before drawing
    await new Promise((r) => setTimeout(r, 0));
    expect(tasks.map((t) => [t.scale, t.cancelled])).toEqual([
      [1, true],
      [3, false],
    ]);
    expect([c.width, c.height]).toEqual([301, 600]);
    tasks[1]!.settle();
    await third;
  });

  it('draws nothing for what the canvas already shows, and draws anything else', async () => {
    const one = scriptedPdf();
    const two = scriptedPdf();
    const c = canvas();
    const started = () => one.tasks.length + two.tasks.length;
    // Each step asks for a page and says whether a render was started.
    const step = async (doc: ReturnType<typeof scriptedPdf>, page: number, scale: number) => {
      const before = started();
      const done = renderPdfPage(doc.pdf, page, c, scale);
      await new Promise((r) => setTimeout(r, 0));
      const drew = started() > before;
      for (const t of [...one.tasks, ...two.tasks]) t.settle();
      await done;
      return drew;
    };
    const cases: [ReturnType<typeof scriptedPdf>, number, number, boolean][] = [
      [one, 1, 1, true],
      [one, 1, 1, false],
      [one, 1, 2, true],
      [one, 1, 2, false],
      [one, 1, 1, true],
      [one, 2, 1, true],
      [two, 2, 1, true],
      [two, 2, 1, false],
      [one, 2, 1, true],
    ];
    for (const [doc, page, scale, drew] of cases)
      expect([page, scale, await step(doc, page, scale)]).toEqual([page, scale, drew]);
    // A draw cut short by another leaves the canvas to the other: asked for
    // again, it is drawn.
    const cut = renderPdfPage(one.pdf, 3, c, 1);
    await new Promise((r) => setTimeout(r, 0));
    expect(await step(one, 3, 2)).toBe(true);
    await cut;
    expect(await step(one, 3, 1)).toBe(true);
    expect(await step(one, 3, 1)).toBe(false);
  });

  it('passes on a failure that is not a cancellation', async () => {
    const c = canvas();
    const pdf = {
      getPage: async () => ({
        getViewport: () => ({ width: 10, height: 10 }),
        render: () => ({ promise: Promise.reject(new Error('Invalid page request')), cancel: () => {} }),
      }),
    } as unknown as PDFDocumentProxy;
    await expect(renderPdfPage(pdf, 9, c)).rejects.toThrow('Invalid page request');
  });
});

describe('why pdf.js could not open a PDF', () => {
  const tmp = mkdtempSync(join(tmpdir(), 'qs-preview-open-'));
  afterAll(() => rmSync(tmp, { recursive: true, force: true }));

  // The exception pdf.js gives for the file, or null when it opens.
  async function openFailure(bytes: Uint8Array): Promise<unknown> {
    try {
      await (await openPdfInNode(bytes)).loadingTask.destroy();
      return null;
    } catch (err) {
      return err;
    }
  }

  it('tells a password from damage on real files, and has no reason for a failed read', async () => {
    const plain = join(tmp, 'plain.pdf');
    writeFileSync(plain, await makePdf({ pages: [[{ text: 'Page 1', y: 700 }]] }));
    execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', plain, join(tmp, 'user.pdf')]);
    execFileSync('qpdf', ['--encrypt', '', 'owner', '256', '--', plain, join(tmp, 'owner.pdf')]);
    const read = (name: string) => new Uint8Array(readFileSync(join(tmp, name)));
    const cases: [string, Uint8Array, string | null][] = [
      ['a user password', read('user.pdf'), PDF_PASSWORD_REASON],
      ['no PDF at all', new TextEncoder().encode('<html>not a pdf</html>'), PDF_DAMAGED_REASON],
      ['a header and nothing else', new TextEncoder().encode('%PDF-1.7\n%%EOF\n'), PDF_DAMAGED_REASON],
    ];
    for (const [label, bytes, reason] of cases) {
      const err = await openFailure(bytes);
      expect(err, label).not.toBeNull();
      expect(pdfOpenFailureReason(err), label).toBe(reason);
    }
    // An owner password alone opens.
    expect(await openFailure(read('owner.pdf'))).toBeNull();
    expect(pdfOpenFailureReason(new Error('No such file or directory (os error 2)'))).toBeNull();
  });
});
