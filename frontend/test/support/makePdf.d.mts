// Types of makePdf.mjs.
export declare function cjkFontPath(): string;

export interface Run {
  text: string;
  x?: number;
  y: number;
  size?: number;
  // Chinese text needs the CJK font; Latin text and digits use Helvetica.
  cjk?: boolean;
}

export interface OutlineSpec {
  title: string;
  // A 0-based page, a named destination, or a reference that is no page.
  page?: number;
  named?: string;
  brokenRef?: boolean;
  children?: OutlineSpec[];
}

export interface PdfSpec {
  pages: Run[][];
  outline?: OutlineSpec[];
  // Named destinations: name to 0-based page.
  dests?: Record<string, number>;
}

export declare function makePdf(spec: PdfSpec): Promise<Uint8Array>;
