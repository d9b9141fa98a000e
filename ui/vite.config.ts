import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [vue()],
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
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    restoreMocks: true,
  },
});
