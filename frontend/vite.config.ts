import { cpSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createRequire } from 'node:module';
import { defineConfig, type Plugin } from 'vite';

const require = createRequire(import.meta.url);
const pdfjsDir = dirname(require.resolve('pdfjs-dist/package.json'));

// Carries pdf.js's module worker, character maps and standard fonts into the
// build, at fixed paths beside the entry page.
function carryPdfJsFiles(): Plugin {
  return {
    name: 'carry-pdfjs-files',
    apply: 'build',
    writeBundle(options) {
      const out = options.dir ?? 'dist';
      cpSync(join(pdfjsDir, 'build', 'pdf.worker.min.mjs'), join(out, 'pdf.worker.min.mjs'));
      mkdirSync(join(out, 'pdfjs'), { recursive: true });
      cpSync(join(pdfjsDir, 'cmaps'), join(out, 'pdfjs', 'cmaps'), { recursive: true });
      cpSync(join(pdfjsDir, 'standard_fonts'), join(out, 'pdfjs', 'standard_fonts'), { recursive: true });
    },
  };
}

export default defineConfig({
  base: './',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  resolve: {
    alias: { react: 'preact/compat', 'react-dom': 'preact/compat' },
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 1200,
  },
  plugins: [carryPdfJsFiles()],
});
