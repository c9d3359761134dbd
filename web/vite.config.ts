import { resolve } from 'node:path';
import tailwindcss from '@tailwindcss/vite';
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

export default defineConfig({
  base: '/',
  root,
  publicDir: 'public',
  plugins: [tailwindcss()],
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
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, resolve(root, `${p}.html`)])),
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    testTimeout: 20_000,
  },
});
