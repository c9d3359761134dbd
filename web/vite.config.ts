import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import type { Plugin } from 'vite';
import tailwindcss from '@tailwindcss/vite';
import { bundledFontsPlugin } from './build-support/bundled-fonts.ts';
import { thirdPartyNoticesPlugin } from './build-support/notices.ts';
import { defineConfig } from 'vitest/config';

// One HTML entry per window kind. The pages are compiled into the executable and served from
// pixmaron://localhost/, so the build must be self-contained: no inline scripts (the content
// security policy forbids them), plain ES module scripts, relative-free absolute paths from "/".
const pages = [
  'index',
  'overlay',
  'quick-markup',
  'pin',
  'countdown',
  'recording-toolbar',
  'recording-border',
  'scrolling-toolbar',
  'thumbnail',
  'translation-popup',
] as const;

const root = import.meta.dirname;

// Engine files that the pages load at run time from their own assets, copied out of the npm
// packages into the build (so they are compiled into the executable, never fetched from outside):
// the OCR worker, its three LSTM-only core builds (each the WebAssembly module with its loader),
// the English model and the QR decoder's WebAssembly module.
const packageDir = (name: string) => resolve(root, 'node_modules', name);
export const engineAssets: { from: string; to: string }[] = [
  { from: `${packageDir('tesseract.js')}/dist/worker.min.js`, to: 'tess/worker.min.js' },
  ...['lstm', 'simd-lstm', 'relaxedsimd-lstm'].map((build) => ({
    from: `${packageDir('tesseract.js-core')}/tesseract-core-${build}.wasm.js`,
    to: `tess/tesseract-core-${build}.wasm.js`,
  })),
  {
    from: `${packageDir('@tesseract.js-data/eng')}/4.0.0_best_int/eng.traineddata.gz`,
    to: 'tess/lang/eng.traineddata.gz',
  },
  { from: `${packageDir('zxing-wasm')}/dist/reader/zxing_reader.wasm`, to: 'zxing/zxing_reader.wasm' },
];

function localeChunk(id: string): string | null {
  const match = /\/src\/i18n\/locales\/([^/]+)\/[^/]+\.json$/.exec(id);
  return match && match[1] !== 'en' ? `locale-${match[1]}` : null;
}

function copyEngineAssets(): Plugin {
  return {
    name: 'pixmaron-engine-assets',
    apply: 'build',
    writeBundle(options) {
      const outDir = options.dir ?? resolve(root, 'dist');
      for (const { from, to } of engineAssets) {
        mkdirSync(dirname(resolve(outDir, to)), { recursive: true });
        copyFileSync(from, resolve(outDir, to));
      }
    },
  };
}

export default defineConfig({
  base: '/',
  root,
  publicDir: 'public',
  plugins: [
    tailwindcss(),
    bundledFontsPlugin(resolve(root, 'node_modules')),
    copyEngineAssets(),
    thirdPartyNoticesPlugin(root, () => engineAssets.map((a) => a.from)),
  ],
  worker: { format: 'es' },
  oxc: {
    jsx: { runtime: 'automatic' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 4096,
    // The webview supports modulepreload natively; the polyfill would only add code.
    modulePreload: { polyfill: false },
    // Fonts stay files of their own, served by the program's scheme: the content policy allows
    // fonts from the program itself only, so a small face inlined as a data: URL would be refused
    // and its text drawn in a fallback face.
    assetsInlineLimit: (file) => (file.endsWith('.woff2') ? false : undefined),
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, resolve(root, `${p}.html`)])),
      output: {
        codeSplitting: {
          // Each interface language but English (which every page carries as the fallback) is
          // one script, "locale-<code>", that a page loads when it first shows that language.
          groups: [{ name: localeChunk }],
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    // The files of a worker share one process and one DOM: a fresh process per file spent far
    // longer loading happy-dom and React than running the tests. test-support/fresh-file.ts
    // loads the project's own modules afresh for each file and empties the DOM and the storage.
    isolate: false,
    setupFiles: ['test-support/fresh-file.ts'],
    restoreMocks: true,
    testTimeout: 20_000,
  },
});
