// Lint rules that catch real faults: promises nobody awaits or handles,
// unused names, and switches over a union that miss a case. Formatting is
// Prettier's (../.prettierrc.json). Type information comes from one program
// over src/, test/, e2e/ and the worker's changes in pdfjs/
// (tsconfig.eslint.json).
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['node_modules/', '*.config.ts'] },
  {
    files: ['src/**/*.{ts,tsx}', 'pdfjs/**/*.ts', 'test/**/*.ts', 'e2e/**/*.mjs', 'pdfjs/*.mjs'],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { project: './tsconfig.eslint.json', tsconfigRootDir: import.meta.dirname },
    },
    plugins: { '@typescript-eslint': tseslint.plugin },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      '@typescript-eslint/no-floating-promises': [
        'error',
        {
          // node:test's describe/it return promises that the runner tracks.
          allowForKnownSafeCalls: [
            {
              from: 'package',
              package: 'node:test',
              name: ['describe', 'it', 'test', 'before', 'after', 'beforeEach', 'afterEach'],
            },
          ],
        },
      ],
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true },
      ],
      '@typescript-eslint/switch-exhaustiveness-check': ['error', { considerDefaultExhaustiveForUnions: true }],
    },
  },
);
