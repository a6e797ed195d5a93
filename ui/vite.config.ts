// Builds the page into plain files that the build compresses into the executable.
// No asset is inlined as a data: URL and no inline script is emitted, so the
// page runs under a Content-Security-Policy that allows only its own files.
import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export default defineConfig({
  plugins: [svelte()],
  build: {
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    include: ['src/**/*.test.ts'],
  },
});
