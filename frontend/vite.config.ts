import { cpSync, mkdirSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { defineConfig, minify, type Plugin } from 'vite';
import { pdfjsDir, readPatchedWorker } from './pdfjs/workerPatches.mjs';

// Carries pdf.js's module worker (with the app's changes, minified),
// character maps, standard fonts, image decoders and ICC profiles into the
// build, at fixed paths beside the entry page. Of the decoders only those of
// images: not the script engine (the app runs no PDF's scripts).
function carryPdfJsFiles(): Plugin {
  return {
    name: 'carry-pdfjs-files',
    apply: 'build',
    async writeBundle(options) {
      const out = options.dir ?? 'dist';
      const worker = await minify('pdf.worker.mjs', await readPatchedWorker(), { module: true });
      if (worker.errors.length) throw new Error(`pdf.js worker: ${worker.errors.map((e) => e.message).join('; ')}`);
      writeFileSync(join(out, 'pdf.worker.min.mjs'), worker.code);
      mkdirSync(join(out, 'pdfjs'), { recursive: true });
      cpSync(join(pdfjsDir, 'cmaps'), join(out, 'pdfjs', 'cmaps'), { recursive: true });
      cpSync(join(pdfjsDir, 'standard_fonts'), join(out, 'pdfjs', 'standard_fonts'), { recursive: true });
      cpSync(join(pdfjsDir, 'iccs'), join(out, 'pdfjs', 'iccs'), { recursive: true });
      cpSync(join(pdfjsDir, 'wasm'), join(out, 'pdfjs', 'wasm'), {
        recursive: true,
        filter: (path) => !/quickjs/i.test(basename(path)),
      });
    },
  };
}

// The window's page and the heading scan's page (run in a web process of its
// own) are built apart, `--mode scan` for the latter, into the same folder:
// built together they would share a chunk, and the window's page, made of
// two modules, would then run its start after the page has loaded, and in
// one long task.
export default defineConfig(({ mode }) => ({
  base: './',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  resolve: {
    alias: { react: 'preact/compat', 'react-dom': 'preact/compat' },
  },
  build: {
    outDir: '../dist',
    emptyOutDir: mode !== 'scan',
    target: 'es2022',
    chunkSizeWarningLimit: 1200,
    rollupOptions: { input: mode === 'scan' ? { scan: 'scan.html' } : { main: 'index.html' } },
  },
  plugins: mode === 'scan' ? [] : [carryPdfJsFiles()],
}));
