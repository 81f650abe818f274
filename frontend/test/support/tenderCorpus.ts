// Chinese tender-like documents with known chapters, printed to PDF by two
// real producers: Chromium's print to PDF (Noto CJK fonts) and LibreOffice
// Writer's PDF export of a flat ODT whose headings use heading styles. Each
// document is made with and without an outline. The PDFs are kept in a temp
// folder named after the hash of the producers' inputs, so a second run
// reads them from there.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface Section {
  title: string;
  subs: string[];
  rows?: string[][];
}

export interface Chapter {
  title: string;
  sections: Section[];
}

export interface TenderDocument {
  id: string;
  header: string;
  cover: string[];
  chapters: Chapter[];
}

// A heading and its page; level 1 for a chapter, 2 for "1.1", 3 for "1.1.1".
export interface KnownHeading {
  page: number;
  level: 1 | 2 | 3;
  text: string;
}

export type Producer = 'chromium' | 'libreoffice';

export interface CorpusFile {
  producer: Producer;
  doc: TenderDocument;
  outline: boolean;
  path: string;
}

const EQUIPMENT_HEAD = ['序号', '名称', '规格', '单位', '数量', '备注'];

export const tenderDocuments: readonly TenderDocument[] = [
  {
    id: 'spec',
    header: '青石数据中心项目 技术规格书',
    cover: ['青石数据中心项目', '技术规格书', '招标编号：QS-2026-017（第二版）'],
    chapters: [
      {
        title: '第一章 总则',
        sections: [
          { title: '1.1 工程概况', subs: ['1.1.1 建设地点'] },
          { title: '1.2 标准规范', subs: ['1.2.1 国家标准', '1.2.2 行业标准'] },
          { title: '1.3 招标范围', subs: [] },
          { title: '1.4 机房布局', subs: ['1.4.1 冷通道接口'] },
        ],
      },
      {
        title: '第二章 供配电系统',
        sections: [
          { title: '2.1 系统概述', subs: ['2.1.1 负荷等级'] },
          { title: '2.2 高压开关柜要求', subs: ['2.2.1 柜体结构', '2.2.2 主要元件'] },
          {
            title: '2.3 设备清单',
            subs: [],
            rows: [
              EQUIPMENT_HEAD,
              ['12', '不间断电源', '500kVA', '台', '4', '含电池'],
              ['13', '静态转换开关', '2000kW', '米', '127', '含安装'],
              ['14', '配电柜', 'GGD', '面', '36', '—'],
            ],
          },
        ],
      },
      {
        title: '第三章 招标须知',
        sections: [
          { title: '3.1 总体说明', subs: [] },
          { title: '3.2 资格要求', subs: ['3.2.1 投标人资质'] },
          { title: '3.3 招标人说明', subs: [] },
        ],
      },
      {
        title: '第四章 暖通空调',
        sections: [
          { title: '4.1 冷源系统', subs: ['4.1.1 冷水机组'] },
          { title: '4.2 水系统', subs: ['4.2.1 冷却水泵', '4.2.2 管道（含保温）'] },
        ],
      },
      {
        title: '第五章 消防系统',
        sections: [
          { title: '5.1 火灾自动报警', subs: [] },
          { title: '5.2 气体灭火', subs: ['5.2.1 灭火剂用量'] },
        ],
      },
      {
        title: '第六章 智能化系统',
        sections: [
          { title: '6.1 门禁系统', subs: ['6.1.1 出入口控制'] },
          { title: '6.2 视频监控', subs: [] },
        ],
      },
      {
        title: '第七章 验收',
        sections: [
          { title: '7.1 工厂检验', subs: [] },
          { title: '7.2 现场验收', subs: ['7.2.1 长期运行试验'] },
        ],
      },
    ],
  },
  {
    id: 'bid',
    header: '青石园区二期 招标文件',
    cover: ['青石园区二期工程', '招标文件', '2026年12月'],
    chapters: [
      {
        title: '第一章 投标人须知',
        sections: [
          { title: '1.1 项目名称', subs: ['1.1.1 招标人'] },
          { title: '1.2 资金来源', subs: [] },
        ],
      },
      {
        title: '第二章 评标办法',
        sections: [
          { title: '2.1 评标方法', subs: ['2.1.1 综合评估法'] },
          {
            title: '2.2 评分标准',
            subs: [],
            rows: [
              ['序号', '评分因素', '分值', '说明'],
              ['1', '投标报价', '40', '以有效最低价为基准'],
              ['2', '技术方案', '35', '含施工组织设计'],
            ],
          },
        ],
      },
      {
        title: '第三章 合同条款',
        sections: [
          { title: '3.1 一般约定', subs: ['3.1.1 词语定义'] },
          { title: '3.2 工期与进度', subs: [] },
        ],
      },
      {
        title: '第四章 工程量清单',
        sections: [
          { title: '4.1 说明', subs: [] },
          { title: '4.2 大型设备', subs: ['4.2.1 水泵及附件'] },
        ],
      },
    ],
  },
];

// Every chapter starts a page; every "1.1" section but a chapter's first
// starts one too, and fits on it with its "1.1.1" headings; the cover is
// page 1.
export function knownHeadings(doc: TenderDocument): KnownHeading[] {
  const out: KnownHeading[] = [];
  let page = 1;
  for (const chapter of doc.chapters) {
    chapter.sections.forEach((section, n) => {
      page += 1;
      if (n === 0) out.push({ page, level: 1, text: chapter.title });
      out.push({ page, level: 2, text: section.title });
      for (const sub of section.subs) out.push({ page, level: 3, text: sub });
    });
  }
  return out;
}

export function pageCount(doc: TenderDocument): number {
  return 1 + doc.chapters.reduce((n, c) => n + c.sections.length, 0);
}

const BODY = [
  '本工程应满足国家现行有关标准、规范的要求，投标人应对所供设备的质量、安全和性能负全部责任。',
  '设备的额定电压为10kV，额定频率为50Hz，防护等级不低于IP40；所有元件应采用同一品牌（或经招标人认可的同等品）。',
  'The contractor shall submit shop drawings within 14 days after award of contract.',
];

const escapeXml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

function html(doc: TenderDocument): string {
  const parts: string[] = [];
  parts.push(...doc.cover.map((line, n) => `<p class="cover${n === 0 ? ' first' : ''}">${escapeXml(line)}</p>`));
  for (const chapter of doc.chapters) {
    chapter.sections.forEach((section, n) => {
      if (n === 0) parts.push(`<h1>${escapeXml(chapter.title)}</h1>`);
      parts.push(`<h2${n === 0 ? '' : ' class="page"'}>${escapeXml(section.title)}</h2>`);
      parts.push(`<p>${BODY[0]}</p>`);
      for (const sub of section.subs) parts.push(`<h3>${escapeXml(sub)}</h3><p>${BODY[1]}</p>`);
      if (section.rows) {
        const rows = section.rows.map((r) => `<tr>${r.map((c) => `<td>${escapeXml(c)}</td>`).join('')}</tr>`);
        parts.push(`<table>${rows.join('')}</table>`);
      }
      parts.push(`<p>${BODY[2]}</p>`);
    });
  }
  return `<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8"><title>${escapeXml(doc.header)}</title><style>
@page { size: A4; margin: 25mm 20mm 22mm;
  @top-left { content: "${doc.header}"; font: 9pt "Noto Sans CJK SC"; }
  @top-right { content: "第 " counter(page) " 页"; font: 9pt "Noto Sans CJK SC"; }
  @bottom-center { content: counter(page); font: 9pt "DejaVu Serif"; } }
body { font: 10.5pt/1.6 "DejaVu Serif", "Noto Serif CJK SC"; }
h1, h2, h3 { font-family: "DejaVu Sans", "Noto Sans CJK SC"; }
h1 { font-size: 18pt; break-before: page; margin: 0 0 12pt; }
h2 { font-size: 14pt; margin: 6pt 0; }
h2.page { break-before: page; }
h3 { font-size: 12pt; margin: 6pt 0; }
p.cover { font: 22pt "Noto Sans CJK SC"; text-align: center; }
p.cover.first { margin-top: 60mm; }
table { border-collapse: collapse; } td { border: 1px solid #000; padding: 2pt 6pt; }
</style></head><body>${parts.join('\n')}</body></html>`;
}

function fodt(doc: TenderDocument): string {
  const parts: string[] = [];
  parts.push(...doc.cover.map((line) => `<text:p text:style-name="Cover">${escapeXml(line)}</text:p>`));
  let tables = 0;
  for (const chapter of doc.chapters) {
    chapter.sections.forEach((section, n) => {
      if (n === 0) {
        parts.push(`<text:h text:style-name="H1Page" text:outline-level="1">${escapeXml(chapter.title)}</text:h>`);
      }
      const style = n === 0 ? 'Heading_20_2' : 'H2Page';
      parts.push(`<text:h text:style-name="${style}" text:outline-level="2">${escapeXml(section.title)}</text:h>`);
      parts.push(`<text:p text:style-name="Text_20_body">${BODY[0]}</text:p>`);
      for (const sub of section.subs) {
        parts.push(`<text:h text:style-name="Heading_20_3" text:outline-level="3">${escapeXml(sub)}</text:h>`);
        parts.push(`<text:p text:style-name="Text_20_body">${BODY[1]}</text:p>`);
      }
      if (section.rows) {
        tables += 1;
        const cols = section.rows[0]!.length;
        const cell = (c: string) =>
          `<table:table-cell office:value-type="string"><text:p text:style-name="Cell">${escapeXml(c)}</text:p></table:table-cell>`;
        parts.push(
          `<table:table table:name="T${tables}"><table:table-column table:number-columns-repeated="${cols}"/>` +
            section.rows.map((r) => `<table:table-row>${r.map(cell).join('')}</table:table-row>`).join('') +
            '</table:table>',
        );
      }
      parts.push(`<text:p text:style-name="Text_20_body">${BODY[2]}</text:p>`);
    });
  }
  const font = (name: string) =>
    `<style:font-face style:name="${name}" svg:font-family="'${name}'" style:font-family-generic="roman"/>`;
  const text = (western: string, asian: string, size: string) =>
    `<style:text-properties style:font-name="${western}" fo:font-size="${size}" style:font-name-asian="${asian}" style:font-size-asian="${size}"/>`;
  return `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>${['DejaVu Serif', 'DejaVu Sans', 'Noto Serif CJK SC', 'Noto Sans CJK SC'].map(font).join('')}</office:font-face-decls>
<office:styles>
<style:style style:name="Standard" style:family="paragraph">${text('DejaVu Serif', 'Noto Serif CJK SC', '10.5pt')}</style:style>
<style:style style:name="Text_20_body" style:display-name="Text body" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:margin-bottom="0.2cm" fo:line-height="150%"/></style:style>
<style:style style:name="Heading" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:margin-top="0.3cm" fo:margin-bottom="0.2cm" fo:keep-with-next="always"/>${text('DejaVu Sans', 'Noto Sans CJK SC', '14pt')}</style:style>
<style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph" style:parent-style-name="Heading" style:default-outline-level="1">${text('DejaVu Sans', 'Noto Sans CJK SC', '18pt')}</style:style>
<style:style style:name="Heading_20_2" style:display-name="Heading 2" style:family="paragraph" style:parent-style-name="Heading" style:default-outline-level="2">${text('DejaVu Sans', 'Noto Sans CJK SC', '14pt')}</style:style>
<style:style style:name="Heading_20_3" style:display-name="Heading 3" style:family="paragraph" style:parent-style-name="Heading" style:default-outline-level="3">${text('DejaVu Sans', 'Noto Sans CJK SC', '12pt')}</style:style>
<style:style style:name="Cover" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:text-align="center" fo:margin-top="1cm"/>${text('DejaVu Sans', 'Noto Sans CJK SC', '22pt')}</style:style>
<style:style style:name="Cell" style:family="paragraph" style:parent-style-name="Standard"/>
<style:style style:name="Header" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties><style:tab-stops><style:tab-stop style:position="17cm" style:type="right"/></style:tab-stops></style:paragraph-properties>${text('DejaVu Sans', 'Noto Sans CJK SC', '9pt')}</style:style>
<style:style style:name="Footer" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:text-align="center"/>${text('DejaVu Serif', 'Noto Serif CJK SC', '9pt')}</style:style>
</office:styles>
<office:automatic-styles>
<style:style style:name="H1Page" style:family="paragraph" style:parent-style-name="Heading_20_1"><style:paragraph-properties fo:break-before="page"/></style:style>
<style:style style:name="H2Page" style:family="paragraph" style:parent-style-name="Heading_20_2"><style:paragraph-properties fo:break-before="page"/></style:style>
<style:page-layout style:name="A4"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="1.5cm" fo:margin-bottom="1.5cm" fo:margin-left="2cm" fo:margin-right="2cm"/><style:header-style><style:header-footer-properties fo:min-height="0.8cm" fo:margin-bottom="0.5cm"/></style:header-style><style:footer-style><style:header-footer-properties fo:min-height="0.8cm" fo:margin-top="0.5cm"/></style:footer-style></style:page-layout>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="A4">
<style:header><text:p text:style-name="Header">${escapeXml(doc.header)}<text:tab/>第 <text:page-number text:select-page="current">1</text:page-number> 页</text:p></style:header>
<style:footer><text:p text:style-name="Footer"><text:page-number text:select-page="current">1</text:page-number></text:p></style:footer>
</style:master-page></office:master-styles>
<office:body><office:text>
${parts.join('\n')}
</office:text></office:body></office:document>
`;
}

function version(command: string): string {
  try {
    return execFileSync(command, ['--version'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

function run(command: string, args: string[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d: Buffer) => (err += d.toString()));
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`${command} ${code}: ${err.slice(-2000)}`))));
  });
}

async function chromiumPdfs(work: string, docs: readonly TenderDocument[], outline: boolean, out: string): Promise<void> {
  await Promise.all(
    docs.map(async (doc) => {
      const source = join(work, `${doc.id}.html`);
      writeFileSync(source, html(doc));
      const profile = join(work, `chromium-${doc.id}-${outline}`);
      await run('/usr/bin/chromium', [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        `--user-data-dir=${profile}`,
        '--no-pdf-header-footer',
        ...(outline ? ['--generate-pdf-document-outline'] : []),
        `--print-to-pdf=${join(out, `chromium-${doc.id}-${outline ? 'outline' : 'plain'}.pdf`)}`,
        `file://${source}`,
      ]);
    }),
  );
}

// All documents of one kind in one soffice call: its start costs seconds.
async function libreOfficePdfs(work: string, docs: readonly TenderDocument[], outline: boolean, out: string): Promise<void> {
  const kind = outline ? 'outline' : 'plain';
  const sources = docs.map((doc) => {
    const source = join(work, `libreoffice-${doc.id}-${kind}.fodt`);
    writeFileSync(source, fodt(doc));
    return source;
  });
  const filter = `pdf:writer_pdf_Export:{"ExportBookmarks":{"type":"boolean","value":"${outline}"}}`;
  await run('soffice', [
    `-env:UserInstallation=file://${join(work, `lo-profile-${kind}`)}`,
    '--headless',
    '--convert-to',
    filter,
    '--outdir',
    out,
    ...sources,
  ]);
}

// The corpus's PDFs, made once per change of the documents, the generator or
// the producers' versions.
export async function tenderCorpus(): Promise<CorpusFile[]> {
  const hash = createHash('sha256');
  hash.update(readFileSync(new URL(import.meta.url)));
  hash.update(version('/usr/bin/chromium'));
  hash.update(version('soffice'));
  const dir = join(tmpdir(), `quillstone-tender-corpus-${hash.digest('hex').slice(0, 16)}`);
  const files: CorpusFile[] = [];
  for (const producer of ['chromium', 'libreoffice'] as const) {
    for (const doc of tenderDocuments) {
      for (const outline of [false, true]) {
        files.push({ producer, doc, outline, path: join(dir, `${producer}-${doc.id}-${outline ? 'outline' : 'plain'}.pdf`) });
      }
    }
  }
  if (files.every((f) => existsSync(f.path))) return files;
  const staging = `${dir}.${process.pid}.tmp`;
  const work = join(staging, 'work');
  rmSync(staging, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const out = join(staging, 'out');
  mkdirSync(out);
  try {
    await Promise.all([
      chromiumPdfs(work, tenderDocuments, false, out),
      chromiumPdfs(work, tenderDocuments, true, out),
      libreOfficePdfs(work, tenderDocuments, false, out).then(() => libreOfficePdfs(work, tenderDocuments, true, out)),
    ]);
    for (const f of files) {
      if (!existsSync(join(out, f.path.slice(dir.length + 1)))) throw new Error(`the producer made no ${f.path}`);
    }
    try {
      renameSync(out, dir);
    } catch {
      // Another run made the folder meanwhile (its files are the same), or
      // an interrupted one left it incomplete.
      if (!files.every((f) => existsSync(f.path))) {
        rmSync(dir, { recursive: true, force: true });
        renameSync(out, dir);
      }
    }
  } finally {
    rmSync(staging, { recursive: true, force: true });
  }
  return files;
}
