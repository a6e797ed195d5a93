// Builds the page into plain files that the build compresses into the executable.
// No asset is inlined as a data: URL and no inline script is emitted, so the
// page runs under a Content-Security-Policy that allows only its own files.
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The build's environment (typed here without pulling in Node's type definitions).
const buildEnv = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;

export default defineConfig({
  plugins: [svelte()],
  // The release and consent service; empty means none (no request is ever made).
  define: { __TP_SERVICE_BASE__: JSON.stringify(buildEnv.TRAWLPELICAN_SERVICE_BASE ?? '') },
  build: {
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    include: ['src/**/*.test.ts'],
  },
});
