import vue from '@vitejs/plugin-vue';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { fileSetProblems } from './scripts/fileSet';

// Fails the build when its output is not the fixed set of interface files.
function checkFileSet(): Plugin {
  return {
    name: 'tavik-check-file-set',
    apply: 'build',
    writeBundle(_options, bundle) {
      const problems = fileSetProblems(Object.keys(bundle));
      if (problems.length > 0) {
        this.error(`the interface build is not the expected set of 13 files:\n  ${problems.join('\n  ')}`);
      }
    },
  };
}

export default defineConfig({
  plugins: [vue(), checkFileSet()],
  // Every component is written with <script setup>: Vue's options API (and
  // its devtools hooks) would only be more script to compile at each start.
  define: {
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  // Absolute asset URLs: the desktop shell serves the embedded files from the
  // root of its own origin, whatever the hash route of the page is.
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    // Every image must be a file of its own: the back end hands the
    // application icon to the window straight out of the embedded table.
    assetsInlineLimit: 0,
    // One style sheet for the whole interface, loaded by the start page.
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        // Letters and digits only, so that "<name>-<hash>" splits at the last "-".
        hashCharacters: 'base36',
        // Vue's component helper would otherwise become a chunk of its own
        // as soon as only views use it; it belongs to the shell script, and
        // so do the message lines that the jobs and gallery views share, the
        // folded text of the creation, jobs and gallery views and the way
        // the jobs and gallery views scroll on their own.
        // The display formats that several views share are a module of
        // their own; the job list's wording of a resumed synchronisation,
        // which the result panel says too, goes with them.
        manualChunks: (id) =>
          id.endsWith('/src/format.ts') ||
          id.endsWith('/src/views/jobs/jobMessages.ts') ||
          id.endsWith('/src/views/jobs/jobCard.ts')
            ? 'format'
            : id.includes('export-helper') ||
          id.includes('modulepreload-polyfill') ||
          id.endsWith('/src/main.ts') ||
          id.endsWith('/src/reducedMotion.ts') ||
          id.includes('/src/components/ViewMessages.vue') ||
          id.includes('/src/components/FoldedText.vue')
            ? 'index'
            : undefined,
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        // The single style sheet belongs to the start page, so it carries the
        // entry's name like the shell script does.
        assetFileNames: (asset) =>
          asset.names.includes('style.css') ? 'assets/index-[hash].[ext]' : 'assets/[name]-[hash].[ext]',
      },
    },
  },
  test: {
    // Files of plain modules say `// @vitest-environment node` at the top:
    // setting up the simulated browser costs more than their tests take.
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    restoreMocks: true,
    // The limits only end a test that hangs; no test waits on the clock (the
    // timed ones use fake timers). A mount is pure work, and the first test
    // of a file also compiles the views its routes load lazily: on a machine
    // shared with other builds that work alone has taken over 14 s, far past
    // the default 5 s, without anything being wrong.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
