#!/usr/bin/env python3
# A Chinese tender printed to PDF by Chromium with the Noto CJK fonts: a
# cover page, then chapters of ten pages, each page with the document's
# running header, about thirty lines of body text with numbered items and
# sub-headings, a small table on some pages and the page number. Every page
# is a block of its own that ends with a page break, so the file has exactly
# PAGES pages and chapter k starts on page 2 + 10 (k - 1). Chromium prints
# in parts of 100 pages (one print of 1,000 such pages did not finish in
# minutes), which qpdf joins.
#   bench/heading_detection/chromium_tender.py OUT.pdf PAGES
# prints {"pages": PAGES, "chapters": N}.
import html
import json
import os
import subprocess
import sys
import tempfile

out, pages = sys.argv[1], int(sys.argv[2])
numerals = '一二三四五六七八九十'


def chinese(n):
    if n >= 100:
        rest = n % 100
        head = numerals[n // 100 - 1] + '百'
        return head if rest == 0 else head + ('零' if rest < 10 else '') + chinese(rest)
    if n <= 10:
        return numerals[n - 1]
    if n < 20:
        return '十' + numerals[n - 11]
    return numerals[n // 10 - 1] + '十' + (numerals[n % 10 - 1] if n % 10 else '')


topics = ['总则', '供配电系统', '柴油发电机组', '不间断电源', '暖通空调', '冷冻水系统', '消防系统', '给排水系统', '综合布线', '安防监控']
body = '本工程数据中心机电系统的设计、供货、安装、调试及验收应满足招标文件和国家现行规范的要求，投标人应提供完整的技术文件。'

head = [
    '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><style>',
    '@page { size: A4; margin: 0 }',
    'body { margin: 0; font-family: "Noto Sans CJK SC", "Noto Serif CJK SC", sans-serif; }',
    '.page { box-sizing: border-box; height: 296mm; padding: 14mm 18mm; overflow: hidden; break-after: page; }',
    '.head { font-size: 8pt; color: #555; border-bottom: 1px solid #999; margin-bottom: 6mm; }',
    'h1 { font-size: 18pt; margin: 4mm 0 6mm; } h2 { font-size: 12pt; margin: 3mm 0; }',
    'p { font-size: 10.5pt; margin: 1.6mm 0; } .num { font-size: 9pt; text-align: center; }',
    'table { border-collapse: collapse; font-size: 9pt; margin: 2mm 0; } td { border: 1px solid #666; padding: 1mm 2mm; }',
    '</style></head><body>',
]
cover = ('<div class="page"><h1 style="margin-top:80mm;text-align:center">华东数据中心二期工程</h1>'
    '<h1 style="text-align:center">技术规范书</h1></div>')
bodies = [cover]
chapter = 0
for p in range(2, pages + 1):
    first = (p - 2) % 10 == 0
    if first:
        chapter += 1
    title = f'第{chinese(chapter)}章 {topics[(chapter - 1) % len(topics)]}'
    page = [f'<div class="page"><div class="head">华东数据中心二期工程 技术规范书 · {html.escape(title)}</div>']
    if first:
        page.append(f'<h1>{html.escape(title)}</h1>')
    lines = 26 if first else 30
    for line in range(lines):
        if line % 11 == 3:
            page.append(f'<h2>{chapter}.{1 + line // 11} {topics[line % len(topics)]}技术要求</h2>')
        elif line == 17 and p % 3 == 0:
            page.append('<table><tr><td>序号</td><td>设备名称</td><td>容量</td><td>数量</td></tr>'
                        '<tr><td>1</td><td>静态转换开关</td><td>2000kW</td><td>12 台</td></tr></table>')
        else:
            text = body[line % 9:34 + line % 9]
            page.append(f'<p>{1 + line % 7}、{text}</p>' if line % 5 == 1 else f'<p>{text}</p>')
    page.append(f'<div class="num">{p}</div></div>')
    bodies.append(''.join(page))

PART = 100
with tempfile.TemporaryDirectory() as tmp:
    printed = []
    for at in range(0, pages, PART):
        src = os.path.join(tmp, f'tender-{at}.html')
        with open(src, 'w', encoding='utf-8') as f:
            f.write('\n'.join(head + bodies[at:at + PART] + ['</body></html>']))
        dest = os.path.join(tmp, f'tender-{at}.pdf')
        subprocess.run(['/usr/bin/chromium', '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
                        '--disable-background-networking', '--disable-component-update', '--disable-sync',
                        f'--user-data-dir={tmp}/profile', '--no-pdf-header-footer', f'--print-to-pdf={dest}',
                        'file://' + src], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        printed.append(dest)
    if len(printed) == 1:
        os.replace(printed[0], out)
    else:
        subprocess.run(['qpdf', '--empty', '--pages', *printed, '--', out], check=True)
got = int(subprocess.run(['qpdf', '--show-npages', out], capture_output=True, text=True, check=True).stdout)
if got != pages:
    sys.exit(f'{out}: Chromium printed {got} pages, expected {pages}')
print(json.dumps({'pages': pages, 'chapters': chapter}))
