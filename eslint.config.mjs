// ESLint for our JavaScript: the page's script inside src/index.html, the shell's injected
// scripts, and the tests and benchmarks. Only rules that find faults; layout is left alone.
import html from 'eslint-plugin-html';
import globals from 'globals';

const faults = {
  'no-undef': 'error',
  // A catch that ignores its error names it anyway; that is no fault.
  'no-unused-vars': ['error', { caughtErrors: 'none' }],
  'no-redeclare': 'error',
  'no-shadow': 'error',
  // `== null` stays: it means null or undefined on purpose.
  eqeqeq: ['error', 'smart'],
  // Top-level code that reads a const or let before its line runs throws at start-up; uses
  // inside functions run later and are fine.
  'no-use-before-define': ['error', { functions: false, classes: false, variables: false }],
  'array-callback-return': 'error',
  'getter-return': 'error',
  'no-async-promise-executor': 'error',
  'no-case-declarations': 'error',
  'no-class-assign': 'error',
  'no-compare-neg-zero': 'error',
  'no-cond-assign': 'error',
  'no-const-assign': 'error',
  'no-constant-binary-expression': 'error',
  'no-constant-condition': 'error',
  'no-delete-var': 'error',
  'no-dupe-class-members': 'error',
  'no-dupe-else-if': 'error',
  'no-dupe-keys': 'error',
  'no-duplicate-case': 'error',
  'no-empty-character-class': 'error',
  'no-empty-pattern': 'error',
  'no-ex-assign': 'error',
  'no-fallthrough': 'error',
  'no-func-assign': 'error',
  'no-global-assign': 'error',
  'no-invalid-regexp': 'error',
  'no-irregular-whitespace': 'error',
  'no-loss-of-precision': 'error',
  'no-misleading-character-class': 'error',
  'no-new-native-nonconstructor': 'error',
  'no-obj-calls': 'error',
  'no-self-assign': 'error',
  'no-self-compare': 'error',
  'no-setter-return': 'error',
  'no-shadow-restricted-names': 'error',
  'no-sparse-arrays': 'error',
  'no-unexpected-multiline': 'error',
  'no-unmodified-loop-condition': 'error',
  'no-unreachable': 'error',
  'no-unreachable-loop': 'error',
  'no-unsafe-finally': 'error',
  'no-unsafe-negation': 'error',
  'no-unsafe-optional-chaining': 'error',
  'no-unused-expressions': ['error', { allowShortCircuit: true, allowTernary: true }],
  'no-unused-labels': 'error',
  'no-unused-private-class-members': 'error',
  'no-useless-backreference': 'error',
  'require-yield': 'error',
  'use-isnan': 'error',
  'valid-typeof': 'error',
};

// Window properties whose names read like ordinary variables: a missing declaration of one of
// these would quietly use the window's.
const confusingGlobals = ['addEventListener', 'blur', 'close', 'closed', 'event', 'external',
  'find', 'focus', 'frames', 'history', 'innerHeight', 'innerWidth', 'length', 'location', 'menubar',
  'moveBy', 'moveTo', 'name', 'onblur', 'onerror', 'onfocus', 'onload', 'onresize', 'onunload', 'open',
  'opener', 'opera', 'origin', 'outerHeight', 'outerWidth', 'pageXOffset', 'pageYOffset', 'parent',
  'print', 'removeEventListener', 'resizeBy', 'resizeTo', 'screen', 'screenLeft', 'screenTop',
  'screenX', 'screenY', 'scroll', 'scrollbars', 'scrollBy', 'scrollTo', 'scrollX', 'scrollY',
  'status', 'statusbar', 'stop', 'toolbar', 'top'];

export default [
  { ignores: ['build/', 'build-*/', 'test-results/', 'playwright-report/'] },
  {
    // The page's script, and the shell's scripts that run in the page before it.
    files: ['src/**/*.html', 'host/**/*.js'],
    plugins: { html },
    // The page's own status() takes the place of the window's legacy `status`.
    languageOptions: { ecmaVersion: 'latest', sourceType: 'script', globals: { ...globals.browser, status: 'off' } },
    rules: { ...faults, 'no-restricted-globals': ['error', ...confusingGlobals] },
  },
  {
    files: ['tests/**/*.js', 'bench/**/*.js'],
    languageOptions: {
      ecmaVersion: 'latest', sourceType: 'commonjs',
      // Functions handed to the page (page.evaluate, waitForFunction) run there.
      globals: { ...globals.node, ...globals.browser },
    },
    rules: {
      ...faults,
      // A function handed to the page often takes its argument under the caller's name for it.
      'no-shadow': 'off',
    },
  },
  {
    // These hand most of their work to the page, where it uses the page's own globals and those
    // the test put on window; a wrong name there fails its test at once.
    files: ['tests/browser/**/*.js', 'tests/fuzz/**/*.js', 'bench/lib/**/*.js'],
    rules: { 'no-undef': 'off' },
  },
  {
    files: ['eslint.config.mjs'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module' },
    rules: faults,
  },
];
