// Start-up of the interface and the size of its build, measured in the
// loopback shell with Debian's Chromium:
//
//   TAVIK_LOOPBACK=build-dev/tests/loopback/tavik-oculo-loopback \
//     node bench/ui_startup.mjs [build-dev/ui-dist] [--runs N]
//
// Prints, per run and summarised, the milliseconds from the first inline
// script of the start page to the mount of the application
// (data-app-ready-ms), and the bytes of every built file, uncompressed and
// Brotli-compressed as the program embeds them. It also fails when the start
// page references any view chunk: the shell must not wait for a view.

import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

import { UI_CONTEXT, writeSettings } from '../tests/e2e/interface-support.mjs';
import { launchBrowser, startLoopback } from '../tests/e2e/support.mjs';

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const runs = runsAt >= 0 ? Number(args[runsAt + 1]) : 15;
const distArg = args.find((arg, index) => !arg.startsWith('--') && index !== runsAt + 1);
const dist = distArg ?? path.join(path.dirname(process.env.TAVIK_LOOPBACK ?? ''), '..', '..', 'ui-dist');

async function files(folder, prefix = '') {
  const entries = await readdir(folder, { withFileTypes: true });
  const out = [];
  for (const entry of entries) {
    const name = path.join(prefix, entry.name);
    if (entry.isDirectory()) out.push(...(await files(path.join(folder, entry.name), name)));
    else out.push(name);
  }
  return out.sort();
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// --- Size of the build -----------------------------------------------------
let raw = 0;
let packed = 0;
let textRaw = 0;
let textPacked = 0;
console.log(`build in ${dist}`);
for (const name of await files(dist)) {
  const bytes = await readFile(path.join(dist, name));
  const text = /\.(html|js|css)$/.test(name);
  const compressed = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_MODE]: text ? constants.BROTLI_MODE_TEXT : constants.BROTLI_MODE_GENERIC,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  raw += bytes.length;
  packed += compressed.length;
  if (text) {
    textRaw += bytes.length;
    textPacked += compressed.length;
  }
  console.log(`  ${name.padEnd(44)} ${String(bytes.length).padStart(9)} -> ${String(compressed.length).padStart(9)}`);
}
console.log(`  all files                                    ${String(raw).padStart(9)} -> ${String(packed).padStart(9)}`);
console.log(`  page, scripts, style sheet                   ${String(textRaw).padStart(9)} -> ${String(textPacked).padStart(9)}`);

const startPage = await readFile(path.join(dist, 'index.html'), 'utf8');
const viewReferences = startPage.match(/(CreateView|JobsView|GalleryView|SettingsView|AboutView|GenerationOutputPreview|format)-[^"]*/g);
if (viewReferences) {
  console.error(`the start page references view chunks: ${viewReferences.join(', ')}`);
  process.exit(1);
}

// --- Start-up in the browser -----------------------------------------------
const shell = await startLoopback();
const browser = await launchBrowser(UI_CONTEXT);
const readyTimes = [];
const loadTimes = [];
try {
  // A stored key, so that the start-up is the everyday one (no first-run dialog).
  await writeSettings(shell.appDir, { apiKey: 'sk-bench-0000' });
  for (let run = 0; run < runs + 1; run += 1) {
    const page = await browser.context.newPage();
    await page.goto(`${shell.url}#/create`);
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-app-ready-ms'));
    const { ready, load } = await page.evaluate(() => ({
      ready: Number(document.documentElement.getAttribute('data-app-ready-ms')),
      load: Math.round(performance.getEntriesByType('navigation')[0]?.domContentLoadedEventEnd ?? 0),
    }));
    await page.close();
    if (run === 0) continue; // the first run warms the browser's and the shell's caches
    readyTimes.push(ready);
    loadTimes.push(load);
  }
} finally {
  await browser.close();
  await shell.stop();
}
console.log(`data-app-ready-ms over ${runs} runs: median ${median(readyTimes)}, min ${Math.min(...readyTimes)}, max ${Math.max(...readyTimes)}`);
console.log(`  (DOMContentLoaded end: median ${median(loadTimes)} ms)`);
