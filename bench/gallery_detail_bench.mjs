// Two figures of the gallery's detail for a picture the service sent inline
// and the program could not write, measured in Debian's Chromium against the
// loopback shell (a benchmark, not a test: it prints figures and judges
// nothing).
//
//   TAVIK_LOOPBACK=build-bench/tests/loopback/tavik-oculo-loopback \
//     taskset -c 2-5 node bench/gallery_detail_bench.mjs [rounds] [open|retry]
//
// Build the shell in Release for this: a sanitizer build's timings say
// nothing about the program's.
//
// open    A store of two such jobs, one holding a 12 MB PNG, the other a
//         PNG of a few KB, both as base64 in the output's metadata as the
//         program keeps a picture it could not write. From a click on the
//         card's prompt to the frame after the first one that holds the
//         dialog's 附加元数据 (so that frame has been laid out and painted);
//         the time to the change of the document that put it there is
//         printed beside. Each figure on a fresh page opened at the gallery,
//         so both pay the same first load of the dialog's modules.
// retry   A store of 100,000 jobs, the inline ones the oldest of all (far
//         past the first page of the job list and on the last pages of the
//         gallery). The output folder's "images" is a plain file, so every
//         retry fails at once on the write and the figure is the finding of
//         the job and its storing, not a transfer. Each figure on a job not
//         retried before:
//           press     the detail's 重试下载 pressed, to the frame after the
//                     first one that shows its outcome line (the command,
//                     the gallery page reloaded behind the dialog, the
//                     rendering), and to the change of the document; the
//                     command's own request as the page's resource timing
//                     saw it is printed beside;
//           command   retry_job_downloads {jobId} invoked from the page
//                     through the shell, to its answer;
//           get_settings  the same way, the shell's round trip for scale.
//
// Every round measures each side once, the order turned each round; each
// figure has the 1-minute load average, read just before it, beside it.

import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { deflateSync } from 'node:zlib';

import { invoke, pngChunk, saveSettings } from '../tests/e2e/create_support.mjs';
import { makeJob, makeVideoJob, timeAgo } from '../tests/e2e/seed.mjs';
import { launchBrowser, startLoopback } from '../tests/e2e/support.mjs';

const ROUNDS = Number(process.argv[2] ?? 7);
// One of the two figures alone, or both.
const ONLY = process.argv[3] ?? null;
const JOBS = 100_000;
const GALLERY_PAGE_SIZE = 12;
const BIG_PICTURE_BYTES = 12 * 1024 * 1024;
const DAY_SECONDS = 86_400;

async function loadAverage() {
  return Number((await readFile('/proc/loadavg', 'utf8')).split(' ')[0]);
}

/**
 * A whole RGB PNG of noise, about `bytes` long: noise does not compress, so
 * the file is as large as its pixels. Made from a fixed seed, the same every
 * run.
 */
function noisePng(bytes) {
  const side = Math.max(1, Math.ceil(Math.sqrt(bytes / 3)));
  const rowBytes = 1 + side * 3;
  const raw = Buffer.alloc(rowBytes * side);
  let state = 0x9e3779b9;
  for (let index = 0; index < raw.length; index += 1) {
    if (index % rowBytes === 0) continue;
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    raw[index] = state & 0xff;
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(raw, { level: 1 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A finished job whose one picture came inline and is still held there, unwritten. */
function inlineJob(picture, prompt, secondsAgo) {
  return makeJob({
    input: { prompt, imageUrls: [], localImagePaths: [] },
    createdAt: timeAgo(secondsAgo + 30),
    updatedAt: timeAgo(secondsAgo),
    error: { code: 'download_failed', message: '本地文件操作失败: 无法创建输出目录', detail: null },
    outputs: [{ outputType: 'image', metadata: { b64Json: picture.toString('base64'), mimeType: null } }],
  });
}

/** An output folder whose "images" is a plain file: no picture can be written into it. */
async function blockedOutputFolder() {
  const folder = await mkdtemp(path.join(tmpdir(), 'tavik-bench-blocked-'));
  await writeFile(path.join(folder, 'images'), 'a file where the pictures folder should be\n');
  return folder;
}

async function seed(shell, jobs, copies = 0) {
  const answer = await invoke(shell, 'loopback_seed_jobs', { jobs, copies });
  if (answer.status !== 200) throw new Error(`seeding answered ${answer.status}: ${JSON.stringify(answer.body)}`);
  return answer.body.saved;
}

async function configuredShell(outputDir) {
  const shell = await startLoopback();
  await saveSettings(shell, { apiBaseUrl: 'http://127.0.0.1:9/v1', apiKey: 'sk-bench-0000', outputDir });
  return shell;
}

/** A page at the gallery page that shows the card of `outputId`, loaded and idle. */
async function galleryPageWith(context, shell, query, page, outputId) {
  const tab = await context.newPage();
  await tab.addInitScript(() => sessionStorage.setItem('tavik-api-onboarding-dismissed', '1'));
  const search = new URLSearchParams(query);
  if (page > 1) search.set('page', String(page));
  await tab.goto(`${shell.url}#/gallery${search.size > 0 ? `?${search}` : ''}`);
  await tab.waitForSelector(`.gallery-page-button.active:not([disabled])[data-page="${page}"]`);
  await tab.waitForSelector(`[data-testid="gallery-card"][data-output-id="${outputId}"]`);
  return tab;
}

/**
 * Runs `act` in the page, then waits for `selector` (and `ready` of it): the
 * time from the act to the mutation that put it in the document (dom) and to
 * the frame after the first frame that had it (frame), with its text.
 */
function timeUntilShown(tab, act, selector, ready) {
  return tab.evaluate(
    ({ act: acted, selector: wanted, ready: test }) =>
      new Promise((resolve) => {
        const shown = () => {
          const element = document.querySelector(wanted);
          return element && element.textContent.includes(test) ? element : null;
        };
        let dom = null;
        const observer = new MutationObserver(() => {
          if (dom === null && shown()) dom = performance.now();
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        const target = document.querySelector(acted);
        const start = performance.now();
        target.click();
        const check = () => {
          const element = shown();
          if (!element) {
            requestAnimationFrame(check);
            return;
          }
          requestAnimationFrame(() => {
            const end = performance.now();
            observer.disconnect();
            const request = performance
              .getEntriesByType('resource')
              .find((entry) => entry.name.endsWith('/invoke/retry_job_downloads') && entry.startTime >= start);
            resolve({
              ms: end - start,
              domMs: (dom ?? end) - start,
              requestMs: request ? request.responseEnd - request.startTime : null,
              text: element.textContent.trim(),
            });
          });
        };
        requestAnimationFrame(check);
      }),
    { act, selector, ready },
  );
}

/** From the click on the card's prompt to the frame after the one that shows the detail with its metadata. */
function timeDetailOpen(tab, outputId) {
  const prompt = `[data-testid="gallery-card"][data-output-id="${outputId}"] .gallery-card-prompt`;
  return timeUntilShown(tab, prompt, '[data-testid="gallery-detail"] .metadata-text', '');
}

/** From the press of the detail's 重试下载 to the frame after the one that shows its outcome line. */
function timeDetailRetry(tab) {
  return timeUntilShown(tab, '[data-testid="detail-retry-downloads"]', '[data-testid="detail-open-error"]', '重试下载');
}

/** The page's gallery loads so far: how long each took and how much it answered. */
function galleryLoads(tab) {
  return tab.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .filter((entry) => entry.name.endsWith('/invoke/list_gallery_items_page'))
      .map((entry) => ({ ms: entry.responseEnd - entry.startTime, bytes: entry.encodedBodySize })),
  );
}

function timeCommand(tab, command, args) {
  return tab.evaluate(
    async ({ name, values }) => {
      const start = performance.now();
      const answer = await window.__TAVIK_SHELL__.invoke(name, values);
      return { ms: performance.now() - start, answer };
    },
    { name: command, values: args },
  );
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function rounds(samples, key = 'ms') {
  return samples.map((sample) => `${sample[key].toFixed(1)} (load ${sample.load.toFixed(2)})`).join(', ');
}

/** A figure's median and each round's value, with the load average read just before each. */
function report(name, samples, key = 'ms') {
  const loads = samples.map((sample) => sample.load);
  console.log(
    `  ${name}: median ${median(samples.map((sample) => sample[key])).toFixed(1)} ms ` +
      `(load median ${median(loads).toFixed(2)}, ${Math.min(...loads).toFixed(2)}-${Math.max(...loads).toFixed(2)})`,
  );
  console.log(`    rounds, ms: ${rounds(samples, key)}`);
}

async function measureOpen(browser) {
  const big = noisePng(BIG_PICTURE_BYTES);
  const small = noisePng(4 * 1024);
  const folder = await blockedOutputFolder();
  const shell = await configuredShell(folder);
  try {
    const bigJob = inlineJob(big, 'a picture held inline, 12 MB', 120);
    const smallJob = inlineJob(small, 'a picture held inline, a few KB', 60);
    await seed(shell, [bigJob, smallJob]);
    console.log(
      `open: PNGs of ${big.length} and ${small.length} bytes, held as base64 of ` +
        `${bigJob.outputs[0].metadata.b64Json.length} and ${smallJob.outputs[0].metadata.b64Json.length} characters`,
    );
    const sides = [
      { name: '12 MB', outputId: bigJob.outputs[0].id, bytes: big.length, samples: [] },
      { name: 'small', outputId: smallJob.outputs[0].id, bytes: small.length, samples: [] },
    ];
    const loads = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const order = round % 2 === 0 ? sides : [...sides].reverse();
      for (const side of order) {
        const tab = await galleryPageWith(browser.context, shell, '', 1, side.outputId);
        try {
          loads.push(...(await galleryLoads(tab)));
          const load = await loadAverage();
          const { ms, domMs, text } = await timeDetailOpen(tab, side.outputId);
          const expected = `Base64 图片数据（${side.bytes} 字节）`;
          if (!text.includes(expected)) throw new Error(`the detail shows ${text.slice(0, 200)}, not ${expected}`);
          side.samples.push({ ms, domMs, load });
        } finally {
          await tab.close();
        }
      }
    }
    for (const side of sides) {
      report(`detail open, ${side.name}, click to frame`, side.samples);
      report(`detail open, ${side.name}, click to metadata in the document`, side.samples, 'domMs');
    }
    const ratio = median(sides[0].samples.map((sample) => sample.ms)) / median(sides[1].samples.map((sample) => sample.ms));
    console.log(`  ratio of the click-to-frame medians, 12 MB / small: ${ratio.toFixed(2)}`);
    console.log(
      `  (the gallery page behind, holding both: ${loads.length} loads of list_gallery_items_page, ` +
        `median ${median(loads.map((entry) => entry.ms)).toFixed(0)} ms, ${Math.max(...loads.map((entry) => entry.bytes))} bytes each)`,
    );
  } finally {
    await shell.stop();
    await rm(folder, { recursive: true, force: true });
  }
}

async function measureRetry(browser) {
  const folder = await blockedOutputFolder();
  const shell = await configuredShell(folder);
  try {
    const picture = noisePng(4 * 1024);
    // Two inline jobs a round, older than everything else; index 0 the oldest.
    const inline = Array.from({ length: 2 * ROUNDS }, (_, index) =>
      inlineJob(picture, `held inline ${index}`, 30 * DAY_SECONDS - index * 60),
    );
    // The mix of the views' benchmark, a fifth of the store each.
    const templates = [
      makeJob({ updatedAt: timeAgo(50), outputs: [{ outputType: 'image', remoteUrl: 'https://cdn.tavik.example/a.png' }] }),
      makeJob({ status: 'failed', updatedAt: timeAgo(40), error: { code: 'network_error', message: '网络请求失败', detail: null } }),
      makeVideoJob({ updatedAt: timeAgo(30) }),
      makeVideoJob({ status: 'running', syncStatus: 'auto-syncing', lastSyncedAt: timeAgo(5), updatedAt: timeAgo(20), outputs: [] }),
      makeJob({ status: 'cancelled', updatedAt: timeAgo(10) }),
    ];
    const rest = JOBS - inline.length;
    const copies = Math.floor(rest / templates.length) - 1;
    const fillers = Array.from({ length: rest - templates.length * (copies + 1) }, (_, index) =>
      makeJob({ status: 'cancelled', updatedAt: timeAgo(15 + index) }),
    );
    const seedStart = performance.now();
    let saved = await seed(shell, templates, copies);
    saved += await seed(shell, [...fillers, ...inline]);
    console.log(`retry: seeded ${saved} jobs in ${((performance.now() - seedStart) / 1000).toFixed(1)} s`);

    const probe = await browser.context.newPage();
    await probe.goto(shell.url);
    await probe.getByTestId('app-version').waitFor();
    const firstPage = (await timeCommand(probe, 'list_jobs_page', { limit: 20, offset: 0, status: 'succeeded' })).answer;
    const gallery = (await timeCommand(probe, 'list_gallery_items_page', { limit: GALLERY_PAGE_SIZE, offset: 0, outputType: 'image' })).answer;
    await probe.close();
    const firstIds = new Set(firstPage.items.map((job) => job.id));
    if (inline.some((job) => firstIds.has(job.id))) throw new Error('an inline job is on the first page of the job list');
    const imageTotal = gallery.total;
    console.log(
      `  ${firstPage.total} succeeded jobs (${Math.ceil(firstPage.total / 20)} pages of 20), the inline ones the last ` +
        `${inline.length}; ${imageTotal} pictures in the gallery, the inline ones on its last pages`,
    );
    // The gallery lists pictures newest first: the oldest is the last.
    const galleryPageOf = (index) => Math.floor((imageTotal - 1 - index) / GALLERY_PAGE_SIZE) + 1;

    const pressSamples = [];
    const commandSamples = [];
    const baselineSamples = [];
    let outcome = '';
    let commandAnswer = null;
    for (let round = 0; round < ROUNDS; round += 1) {
      const pressed = inline[2 * round];
      const invoked = inline[2 * round + 1];
      const outputId = pressed.outputs[0].id;
      const tab = await galleryPageWith(browser.context, shell, 'type=image', galleryPageOf(2 * round), outputId);
      try {
        await tab.locator(`[data-testid="gallery-card"][data-output-id="${outputId}"] .gallery-card-prompt`).click();
        await tab.getByTestId('detail-retry-downloads').waitFor();
        const sides = [
          async () => {
            const load = await loadAverage();
            const answer = await timeDetailRetry(tab);
            pressSamples.push({ ...answer, load });
            outcome = answer.text;
          },
          async () => {
            const load = await loadAverage();
            const { ms, answer } = await timeCommand(tab, 'retry_job_downloads', { jobId: invoked.id });
            if (answer?.id !== invoked.id) throw new Error(`retry_job_downloads did not answer job ${invoked.id}`);
            commandSamples.push({ ms, load });
            commandAnswer = answer;
          },
          async () => {
            const load = await loadAverage();
            const { ms } = await timeCommand(tab, 'get_settings', {});
            baselineSamples.push({ ms, load });
          },
        ];
        for (let turn = 0; turn < sides.length; turn += 1) await sides[(round + turn) % sides.length]();
      } finally {
        await tab.close();
      }
    }
    report('detail 重试下载, press to the frame after the outcome line', pressSamples);
    report('detail 重试下载, press to the outcome line in the document', pressSamples, 'domMs');
    console.log(`    its retry_job_downloads request, ms: ${pressSamples.map((sample) => sample.requestMs?.toFixed(1) ?? '?').join(', ')}`);
    report('retry_job_downloads {jobId} alone, from the page', commandSamples);
    report('get_settings from the page (the shell\'s round trip, for scale)', baselineSamples);
    const output = commandAnswer?.outputs?.[0];
    console.log(`  outcome shown: ${outcome}`);
    console.log(
      `  the command's answer: picture still held inline ${typeof output?.metadata?.b64Json === 'string' && !output.localPath}, ` +
        `error: ${commandAnswer?.error?.message}`,
    );
  } finally {
    await shell.stop();
    await rm(folder, { recursive: true, force: true });
  }
}

const browser = await launchBrowser({ viewport: { width: 1440, height: 900 } });
try {
  const cores = /Cpus_allowed_list:\s*(\S+)/.exec(await readFile('/proc/self/status', 'utf8'))?.[1];
  console.log(`${ROUNDS} rounds; this process and the programs it starts may run on cores ${cores}`);
  if (ONLY !== 'retry') await measureOpen(browser);
  if (ONLY !== 'open') await measureRetry(browser);
} finally {
  await browser.close();
}
