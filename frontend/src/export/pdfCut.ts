// Cutting chapters (page ranges) out of source PDF files.
import type { PDFDocument } from 'pdf-lib';
import { loadPdfForCopy, pdfLib } from '../pdf/pdfCopy';

// pdf-lib copies an encrypted document's objects without decrypting them,
// which gives a file no reader can open: such a source is refused.
export function encryptedPdfText(fileName: string): string {
  return `文件已加密，无法提取章节页面: ${fileName}`;
}

// A chapter whose pages no longer lie within its file (the document was
// re-linked to a shorter file, say).
export function pagesPastEndText(fileName: string, start: number, end: number, pageCount: number): string {
  return `章节页码超出文件页数: ${fileName} p${start}-${end}（共 ${pageCount} 页）`;
}

// A new PDF of the pages start to end (1-based, inclusive) of a loaded
// document, copied with one call so that resources the pages share are
// copied once.
export async function copyPageRange(source: PDFDocument, start: number, end: number, fileName = 'PDF'): Promise<Uint8Array> {
  if (source.isEncrypted) throw new Error(encryptedPdfText(fileName));
  const pageCount = source.getPageCount();
  if (start < 1 || end > pageCount) throw new Error(pagesPastEndText(fileName, start, end, pageCount));
  const out = await (await pdfLib()).PDFDocument.create();
  const indexes: number[] = [];
  for (let i = start - 1; i <= end - 1; i += 1) indexes.push(i);
  const pages = await out.copyPages(source, indexes);
  for (const page of pages) out.addPage(page);
  return out.save({ objectsPerTick: 1500 });
}

export async function extractPageRange(bytes: Uint8Array, start: number, end: number): Promise<Uint8Array> {
  return copyPageRange(await loadPdfForCopy(bytes), start, end);
}

// The source PDFs of one export run, each read and parsed once however many
// chapters are cut from it. The least recently used sources are dropped
// when their files' total size passes the budget.
export class SourcePdfCache {
  private readonly docs = new Map<string, { doc: PDFDocument; size: number }>();
  private total = 0;

  constructor(
    private readonly read: (path: string) => Promise<Uint8Array>,
    private readonly budgetBytes = 512 * 1024 * 1024,
  ) {}

  async get(path: string): Promise<PDFDocument> {
    const hit = this.docs.get(path);
    if (hit) {
      this.docs.delete(path);
      this.docs.set(path, hit);
      return hit.doc;
    }
    const bytes = await this.read(path);
    const doc = await loadPdfForCopy(bytes);
    this.docs.set(path, { doc, size: bytes.byteLength });
    this.total += bytes.byteLength;
    for (const [key, entry] of this.docs) {
      if (this.total <= this.budgetBytes || key === path) break;
      this.docs.delete(key);
      this.total -= entry.size;
    }
    return doc;
  }

  // Forgets every source (the run is over).
  clear(): void {
    this.docs.clear();
    this.total = 0;
  }
}
