// How long the jobs and gallery views take to show their first page over a
// store of 100,000 jobs, measured in Debian's Chromium against the loopback
// shell (a benchmark, not a test: it prints figures and judges nothing).
//
//   TAVIK_LOOPBACK=build-dev/tests/loopback/tavik-oculo-loopback node bench/ui_views_bench.mjs [runs]
//
// Each run opens a fresh page (so no store holds a page yet and the view's
// module is not loaded) and measures two ways:
//   enter  from the about view, the change of address to the first frame
//          that shows the page's cards: the view's module load, its command
//          calls through the shell, the back end's query and the rendering;
//   cold   a page opened straight at the view's address: from the start of
//          the navigation to the first frame with the cards (the whole
//          interface's start included).

import { makeJob, makeVideoJob, seedJobs, timeAgo } from '../tests/e2e/seed.mjs';
import { launchBrowser, startLoopback } from '../tests/e2e/support.mjs';

const JOBS = 100_000;
const RUNS = Number(process.argv[2] ?? 7);

function templates() {
  // Five kinds of job, each copied to a fifth of the store.
  return [
    makeJob({ updatedAt: timeAgo(50), outputs: [{ outputType: 'image', remoteUrl: 'https://cdn.tavik.example/a.png' }] }),
    makeJob({ status: 'failed', updatedAt: timeAgo(40), error: { code: 'network_error', message: '网络请求失败', detail: null } }),
    makeVideoJob({ updatedAt: timeAgo(30) }),
    makeVideoJob({ status: 'running', syncStatus: 'auto-syncing', lastSyncedAt: timeAgo(5), updatedAt: timeAgo(20), outputs: [] }),
    makeJob({ status: 'cancelled', updatedAt: timeAgo(10) }),
  ];
}

async function timeEnter(context, url, hash, selector, count, ready) {
  const page = await context.newPage();
  try {
    await page.goto(`${url}#/about`);
    await page.waitForSelector('[data-testid="view-AboutView"]');
    return await page.evaluate(
      ({ target, cards, expected, done }) =>
        new Promise((resolve) => {
          const start = performance.now();
          window.location.hash = target;
          const check = () => {
            if (document.querySelectorAll(cards).length >= expected && document.querySelector(done)) {
              resolve(performance.now() - start);
            }
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }),
      { target: hash, cards: selector, expected: count, done: ready },
    );
  } finally {
    await page.close();
  }
}

async function timeCold(context, url, hash, selector, count, ready) {
  const page = await context.newPage();
  try {
    await page.goto(`${url}${hash}`);
    return await page.evaluate(
      ({ cards, expected, done }) =>
        new Promise((resolve) => {
          const check = () => {
            if (document.querySelectorAll(cards).length >= expected && document.querySelector(done)) {
              resolve(performance.now());
            }
            else requestAnimationFrame(check);
          };
          check();
        }),
      { cards: selector, expected: count, done: ready },
    );
  } finally {
    await page.close();
  }
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `median ${median.toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
}

const shell = await startLoopback();
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(shell.url);
  await page.getByTestId('app-version').waitFor();
  const seedStart = performance.now();
  const saved = await seedJobs(page, templates(), JOBS / 5 - 1);
  console.log(`seeded ${saved} jobs in ${((performance.now() - seedStart) / 1000).toFixed(1)} s`);

  // A view counts as shown once its cards are there and its own load has
  // ended (the pager's buttons are disabled while a load runs, and the shell
  // may already have filled the gallery's store with page 1).
  const jobsReady = '.jobs-pagination button:last-child:not([disabled])';
  const galleryReady = (n) => `.gallery-page-button.active:not([disabled])[data-page="${n}"]`;
  const cases = [
    ['jobs view, all statuses, page 1', '#/jobs?status=all', '[data-testid="job-card"]', 20, jobsReady],
    ['jobs view, failed, page 1', '#/jobs?status=failed', '[data-testid="job-card"]', 20, jobsReady],
    ['gallery view, all types, page 1', '#/gallery', '[data-testid="gallery-card"]', 12, galleryReady(1)],
  ];
  await page.close();
  for (const [name, hash, selector, count, ready] of cases) {
    const enter = [];
    const cold = [];
    for (let run = 0; run < RUNS; run += 1) {
      enter.push(await timeEnter(browser.context, shell.url, hash, selector, count, ready));
      cold.push(await timeCold(browser.context, shell.url, hash, selector, count, ready));
    }
    console.log(`${name} (${RUNS} runs): enter ${summary(enter)}; cold ${summary(cold)}`);
  }
} finally {
  await browser.close();
  await shell.stop();
}
