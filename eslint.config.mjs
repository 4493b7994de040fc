// ESLint for the search page (web/), its browser tests and benchmark
// (tests/web/) and the search-quality bench (bench/search/); make lint runs it, and any finding fails it. The packages
// are tests/web's: locked in its package-lock.json and installed there by
// scripts/ensure-web-deps, so they are resolved from that folder.
import { createRequire } from 'node:module';

const require = createRequire(new URL('./tests/web/package.json', import.meta.url));
const js = require('@eslint/js');
const globals = require('globals');

export default [
  // Snowball's generated stemmers (scripts/make-web-stemmers), kept as made.
  { ignores: ['web/stemmers/**'] },
  js.configs.recommended,
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // Beyond the recommended set: rules that catch faults, not style.
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'array-callback-return': 'error',
      'no-constructor-return': 'error',
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-promise-executor-return': 'error',
      'no-self-compare': 'error',
      'no-template-curly-in-string': 'error',
      'no-throw-literal': 'error',
      'no-unmodified-loop-condition': 'error',
      'no-unreachable-loop': 'error',
      'no-use-before-define': ['error', { functions: false, classes: false }],
      'prefer-promise-reject-errors': 'error',
    },
  },
  {
    // One module that runs in the page and, started as a Web Worker, in the worker.
    files: ['web/**/*.js'],
    languageOptions: { globals: { ...globals.browser, ...globals.worker } },
  },
  {
    // Node scripts; the functions they hand to the browser run there.
    files: ['tests/web/**/*.mjs', 'bench/search/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ['eslint.config.mjs'],
    languageOptions: { globals: globals.node },
  },
];
