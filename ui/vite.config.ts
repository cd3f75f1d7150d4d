import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { pdfjsData } from './scripts/pdfjs-data.mjs';

// The build is embedded into the executable and served from the shell's own scheme under a
// strict content security policy: one script, one stylesheet, no inline code.
export default defineConfig({
  plugins: [react(), pdfjsData()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    // The bundle is read from the executable's memory, not fetched over a network, so the
    // 500 kB advice for split loading does not apply; the limit still flags a jump in size.
    chunkSizeWarningLimit: 3072,
  },
  test: {
    environment: 'node',
    // Each test file still runs in a fresh worker of its own; a thread starts and loads the test
    // runtime faster than a child process, and the files spend most of their time importing.
    pool: 'threads',
    // One worker per core: Vitest's own default leaves a core to its main process, which after
    // the first transforms mostly waits, so on a two-core machine the files ran one at a time.
    maxWorkers: '100%',
    include: ['src/**/*.test.{ts,tsx}'],
    // Times in the tests are Warsaw's, whatever the machine's zone.
    env: { TZ: 'Europe/Warsaw' },
  },
});
