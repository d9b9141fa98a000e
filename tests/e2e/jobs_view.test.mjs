import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { invokeFromPage, makeJob, makeVideoJob, openViews, seedJobs, timeAgo } from './seed.mjs';
import { startFakeService } from './fake-service.mjs';
import { APP_IDENTIFIER, goTo, testLimit } from './support.mjs';
import { onTestEnd } from './cleanup.mjs';
import { eventually, eventuallyMatch, jobsMessages } from './create_support.mjs';
import { readUntil, stepNotes } from './waiting.mjs';

const TEST_TIMEOUT_MS = testLimit(10);

async function openWithJobs(t, jobs, options = {}) {
  const app = await openViews(t, options);
  await app.page.goto(app.shell.url);
  await app.page.getByTestId('app-version').waitFor();
  if (jobs.length > 0) await seedJobs(app.page, jobs);
  return app;
}


/** An output file on disk in the test's own data folder. */
async function outputFile(shell, name) {
  const folder = path.join(shell.dataHome, 'outputs');
  await mkdir(folder, { recursive: true });
  const file = path.join(folder, name);
  await writeFile(file, 'not really a PNG');
  return file;
}

async function exists(file) {
  return stat(file).then(
    () => true,
    () => false,
  );
}

test('the jobs pager shows twenty jobs to a page', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const jobs = Array.from({ length: 25 }, (_, i) => makeJob({ updatedAt: timeAgo(1000 - i) }));
  const { page, pageErrors } = await openWithJobs(t, jobs);
  await goTo(page, '#/jobs?status=all');
  const text = page.getByTestId('jobs-page-text');
  await text.waitFor();
  assert.equal(await text.textContent(), '第 1 / 2 页');
  assert.equal(await page.getByTestId('job-card').count(), 20);
  assert.equal(await page.getByRole('button', { name: '上一页' }).isDisabled(), true);
  await page.getByRole('button', { name: '下一页' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="jobs-page-text"]')?.textContent === '第 2 / 2 页');
  assert.equal(await page.getByTestId('job-card').count(), 5);
  assert.equal(await page.getByRole('button', { name: '下一页' }).isDisabled(), true);
  assert.deepEqual(pageErrors, []);
});

test('the sync box counts down with the clock', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openViews(t);
  const { page, pageErrors } = app;
  const installedAt = Date.parse('2026-12-13T12:00:00.000Z');
  await page.clock.install({ time: installedAt });
  await page.goto(app.shell.url);
  await page.getByTestId('app-version').waitFor();
  // The installed clock flows with real time until it is paused; pausing it a
  // minute on (far more than the start takes) makes every reading exact.
  const now = installedAt + 60_000;
  await page.clock.pauseAt(now);
  const job = makeVideoJob({
    status: 'running',
    syncStatus: 'auto-syncing',
    syncStartedAt: timeAgo(300, now),
    lastSyncedAt: timeAgo(10, now),
    createdAt: timeAgo(61 * 60, now),
    updatedAt: timeAgo(10, now),
    progress: 40,
    outputs: [],
  });
  await seedJobs(page, [job]);
  await goTo(page, '#/jobs?status=running');
  const box = page.getByTestId('job-sync-text');
  await box.waitFor();
  assert.equal(await box.textContent(), '每 30 秒查询一次 · 约 20 秒后再次同步');
  await page.clock.runFor(5_000);
  await page.waitForFunction(() =>
    document.querySelector('[data-testid="job-sync-text"]')?.textContent?.includes('约 15 秒后'),
  );
  await page.clock.runFor(60_000);
  await page.waitForFunction(() =>
    document.querySelector('[data-testid="job-sync-text"]')?.textContent?.includes('约 0 秒后'),
  );
  const state = await page.getByTestId('job-sync-state').textContent();
  assert.match(state, /自动同步中/);
  assert.match(state, /已等待 1 小时 2 分钟/);
  assert.deepEqual(pageErrors, []);
});

test('pause and resume of a running video job made through the real video commands', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const fake = await startFakeService();
  const dataHome = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-jobs-'));
  onTestEnd(t, async () => {
    await fake.stop();
    await rm(dataHome, { recursive: true, force: true });
  });
  await mkdir(path.join(dataHome, APP_IDENTIFIER), { recursive: true });
  await writeFile(
    path.join(dataHome, APP_IDENTIFIER, 'settings.json'),
    JSON.stringify({
      apiBaseUrl: `${fake.origin}/v1`,
      apiKey: 'sk-e2e',
      defaultImageModel: 'tavik-image-2.1-flash',
      defaultVideoModel: 'tavik-video-v2.0',
      outputDir: path.join(dataHome, 'output'),
      pollingIntervalSeconds: 30,
      autoSyncLimitMinutes: 0,
      videoTaskCreateTimeoutSeconds: 600,
      autoDownload: true,
      saveRawParams: true,
      schemaVersion: 3,
    }),
  );
  await fake.script('POST', '/v1/videos', [{ body: { id: 'task_pause', status: 'queued' } }]);
  // The synchronisation's first read is held until the test lets it go, so
  // the pause certainly lands while that read is under way, as it may on a
  // busy machine: the loop then ends only after that read.
  await fake.script('GET', '/v1/videos/task_pause', [
    { body: { status: 'running', progress: 20 }, gate: 'first-read' },
    { body: { status: 'running', progress: 30 } },
  ]);
  const step = stepNotes(t);

  step('the program and its page');
  const { page, pageErrors, shell } = await openViews(t, { dataHome });
  // All jobs: the held read leaves the job queued, not yet among the running ones.
  await page.goto(`${shell.url}#/jobs?status=all`);
  await page.getByTestId('jobs-empty').waitFor();
  step('the video made');
  const created = await invokeFromPage(page, 'create_video_task', {
    input: { model: 'tavik-video-v2.0', prompt: 'a paper boat on a rainy street' },
  });
  assert.ok(created.resolved, JSON.stringify(created));
  const jobId = created.resolved.id;
  // The creation answers at once; the job turns auto-syncing on its own, and stays queued while its first read is held.
  const card = page.locator(`[data-job-id="${jobId}"]`);
  const syncState = () => card.getByTestId('job-sync-state').textContent({ timeout: 1_000 });
  step('the job auto-syncing');
  await card.getByRole('button', { name: '暂停自动同步' }).waitFor();
  await eventuallyMatch(syncState, /自动同步中/);

  step('暂停自动同步');
  await card.getByRole('button', { name: '暂停自动同步' }).click();
  await eventually(() => jobsMessages(page), ['jobs-success: 已暂停本地自动同步，远程任务不会被取消。']);
  await card.getByRole('button', { name: '继续自动同步' }).waitFor();
  await eventuallyMatch(syncState, /自动同步已暂停/);

  // Until the paused synchronisation has ended, it still counts as running: a
  // resume then is refused, in the store's line and the view's.
  step('继续自动同步 while the paused synchronisation still reads');
  await card.getByRole('button', { name: '继续自动同步' }).click();
  await eventually(() => jobsMessages(page), [
    'jobs-store-error: 该视频任务已经在自动同步中',
    'jobs-error: 该视频任务已经在自动同步中',
  ]);

  step('the held read let go, and the synchronisation ended');
  await fake.release('first-read');
  // Stopping answers whether a synchronisation is still registered; this one is cancelled already.
  await readUntil(
    () => invokeFromPage(page, 'stop_video_task_polling', { jobId }),
    (answer) => answer?.resolved?.stopped === false,
    'the paused synchronisation to end',
  );
  await card.getByRole('button', { name: '继续自动同步' }).waitFor();
  await eventuallyMatch(syncState, /自动同步已暂停/);

  step('继续自动同步');
  await card.getByRole('button', { name: '继续自动同步' }).click();
  await eventually(() => jobsMessages(page), ['jobs-success: 已立即同步，自动同步将持续直到任务完成。']);
  await card.getByRole('button', { name: '暂停自动同步' }).waitFor();
  const reads = (await fake.requests()).filter((request) => request.target === '/v1/videos/task_pause');
  assert.ok(reads.length >= 2, `the resume refreshed the task (${reads.length} reads)`);
  assert.deepEqual(pageErrors, []);
});

test('a single deletion asks first and keeps the output file', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openViews(t);
  const { page, pageErrors, shell } = app;
  await page.goto(shell.url);
  await page.getByTestId('app-version').waitFor();
  const file = await outputFile(shell, 'kept.png');
  const job = makeJob({ outputs: [{ outputType: 'image', localPath: file }] });
  await seedJobs(page, [job]);
  await goTo(page, '#/jobs?status=succeeded');
  const card = page.locator(`[data-job-id="${job.id}"]`);
  await card.waitFor();

  const questions = [];
  page.once('dialog', (dialog) => {
    questions.push(dialog.message());
    void dialog.dismiss();
  });
  await card.getByRole('button', { name: '删除记录' }).click();
  assert.deepEqual(questions, ['仅删除任务和作品库记录，本地图片或视频文件会保留。是否继续？']);
  assert.equal(await card.count(), 1);
  assert.equal(await page.getByTestId('jobs-success').count(), 0);

  page.once('dialog', (dialog) => void dialog.accept());
  await card.getByRole('button', { name: '删除记录' }).click();
  await page.getByTestId('jobs-success').waitFor();
  assert.equal(await page.getByTestId('jobs-success').textContent(), '任务历史记录已删除，本地文件已保留。');
  assert.equal(await card.count(), 0);
  assert.equal(await exists(file), true);
  const left = await invokeFromPage(page, 'list_jobs_page', { limit: 20, offset: 0 });
  assert.equal(left.resolved.total, 0);
  assert.deepEqual(pageErrors, []);
});

test('a batch deletion counts jobs removed elsewhere as skipped and keeps the files', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openViews(t);
  const { page, pageErrors, shell } = app;
  await page.goto(shell.url);
  await page.getByTestId('app-version').waitFor();
  const files = await Promise.all([0, 1, 2, 3, 4].map((i) => outputFile(shell, `batch-${i}.png`)));
  const jobs = files.map((file, i) =>
    makeJob({ status: i % 2 ? 'failed' : 'succeeded', updatedAt: timeAgo(100 - i), outputs: [{ localPath: file }] }),
  );
  const running = makeJob({ status: 'running', updatedAt: timeAgo(1) });
  await seedJobs(page, [...jobs, running]);
  await goTo(page, '#/jobs?status=all');
  await page.getByTestId('job-card').first().waitFor();
  assert.equal(await page.locator('.job-select').count(), 5);

  await page.getByLabel('选择当前页全部终态任务').check();
  assert.equal(await page.locator('.batch-toolbar button').textContent(), '删除所选 (5)');
  // Two of them go away elsewhere before the user confirms.
  for (const job of jobs.slice(0, 2)) {
    assert.deepEqual(await invokeFromPage(page, 'delete_job', { jobId: job.id }), { resolved: { deleted: true } });
  }
  const questions = [];
  page.once('dialog', (dialog) => {
    questions.push(dialog.message());
    void dialog.accept();
  });
  await page.locator('.batch-toolbar button').click();
  await page.getByTestId('jobs-success').waitFor();
  assert.deepEqual(questions, ['将删除 5 条任务和作品库记录，本地文件会保留。是否继续？']);
  assert.equal(await page.getByTestId('jobs-success').textContent(), '已删除 3 条记录，跳过 2 条。');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="job-card"]').length === 1);
  assert.equal(await page.locator(`[data-job-id="${running.id}"]`).count(), 1);
  for (const file of files) assert.equal(await exists(file), true, `${file} should still exist`);
  assert.deepEqual(pageErrors, []);
});

test('reuse of a finished video job from the jobs view opens its mode', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const job = makeVideoJob({ mode: 'image-to-video', status: 'succeeded' });
  const { page, pageErrors } = await openWithJobs(t, [job]);
  await goTo(page, '#/jobs?status=succeeded');
  await page.locator(`[data-job-id="${job.id}"]`).getByRole('button', { name: '使用参数创作' }).click();
  await page.waitForFunction(() => window.location.hash === '#/create?mode=image-to-video');
  assert.deepEqual(pageErrors, []);
});

/** Whether the element is inside the workspace's visible part and is what shows at its own centre. */
function seenInWorkspace(page, selector) {
  return page.evaluate((wanted) => {
    const element = document.querySelector(wanted);
    if (!element) return `nothing matches ${wanted}`;
    const box = element.getBoundingClientRect();
    const area = document.querySelector('.workspace').getBoundingClientRect();
    if (box.top < area.top - 0.5 || box.bottom > area.bottom + 0.5) {
      return `${wanted} lies at ${Math.round(box.top)}–${Math.round(box.bottom)}, the workspace shows ${Math.round(area.top)}–${Math.round(area.bottom)}`;
    }
    const found = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return found === element || element.contains(found) ? 'seen' : `${wanted} is covered by ${found?.tagName}.${found?.className}`;
  }, selector);
}

function roleAround(page, testId) {
  return page.getByTestId(testId).evaluate((element) => element.closest('[role]')?.getAttribute('role') ?? null);
}

async function scrollWorkspaceToEnd(page) {
  return page.locator('.workspace').evaluate((workspace) => {
    workspace.scrollTop = workspace.scrollHeight;
    return workspace.scrollTop;
  });
}

test('the outcome of an action on a card far down the list shows at the top of what the user sees, and is announced', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openViews(t, { context: { locale: 'zh-CN', timezoneId: 'Asia/Shanghai', viewport: { width: 960, height: 680 } } });
  const { page, pageErrors, shell } = app;
  await page.goto(shell.url);
  await page.getByTestId('app-version').waitFor();
  await app.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shell.url });
  // The last card of the page is a video job whose task id is blanks: its status query fails in the view.
  const blankTask = makeVideoJob({ status: 'running', tavikTaskId: '   ', syncStatus: 'paused', outputs: [], updatedAt: timeAgo(100) });
  const newer = Array.from({ length: 19 }, (_, i) => makeJob({ input: { prompt: `job ${i}`, imageUrls: [], localImagePaths: [] }, updatedAt: timeAgo(50 - i) }));
  const older = Array.from({ length: 5 }, (_, i) => makeJob({ updatedAt: timeAgo(500 + i) }));
  await seedJobs(page, [...newer, blankTask, ...older]);
  await goTo(page, '#/jobs?status=all');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="job-card"]').length === 20);
  const lowCard = page.locator(`[data-job-id="${blankTask.id}"]`);

  assert.ok((await scrollWorkspaceToEnd(page)) > 2000, 'the page is long enough to lose a message at its top');
  await lowCard.getByRole('button', { name: '仅同步一次' }).click();
  await page.getByTestId('jobs-error').waitFor();
  assert.equal(await page.getByTestId('jobs-error').textContent(), '当前视频任务缺少 Tavik Task ID，无法同步。');
  assert.equal(await seenInWorkspace(page, '[data-testid="jobs-error"]'), 'seen');
  assert.equal(await roleAround(page, 'jobs-error'), 'alert');

  const copied = page.locator(`[data-job-id="${newer[18].id}"]`);
  await copied.getByRole('button', { name: '复制 Prompt' }).click();
  await page.getByTestId('jobs-success').waitFor();
  assert.equal(await page.getByTestId('jobs-error').count(), 0);
  assert.equal(await seenInWorkspace(page, '[data-testid="jobs-success"]'), 'seen');
  assert.equal(await roleAround(page, 'jobs-success'), 'status');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'job 18');

  await scrollWorkspaceToEnd(page);
  page.once('dialog', (dialog) => void dialog.accept());
  await copied.getByRole('button', { name: '删除记录' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="jobs-success"]')?.textContent === '任务历史记录已删除，本地文件已保留。');
  assert.equal(await seenInWorkspace(page, '[data-testid="jobs-success"]'), 'seen');

  // The pager lies under the whole list; the next page starts at its top, and so does the way back.
  for (const [label, text] of [['下一页', '第 2 / 2 页'], ['上一页', '第 1 / 2 页']]) {
    assert.ok((await scrollWorkspaceToEnd(page)) > 0);
    await page.getByRole('button', { name: label }).click();
    await page.waitForFunction((expected) => document.querySelector('[data-testid="jobs-page-text"]')?.textContent === expected, text);
    await page.waitForFunction(() => document.querySelector('.workspace').scrollTop === 0);
  }
  assert.deepEqual(pageErrors, []);
});

test('a long prompt is cut to three lines in its card, and 全部 shows all of it', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const words = Array.from({ length: 600 }, (_, i) => `word${i}`).join(' ');
  const long = `${words}${'长'.repeat(10_000 - words.length - 3)}END`;
  assert.equal(long.length, 10_000);
  const longJob = makeJob({ input: { prompt: long, imageUrls: [], localImagePaths: [] }, updatedAt: timeAgo(10) });
  // Short, but four lines: the cut is measured, not counted in characters.
  const lines = makeJob({ input: { prompt: 'one\ntwo\nthree\nfour', imageUrls: [], localImagePaths: [] }, updatedAt: timeAgo(20) });
  const short = makeJob({ input: { prompt: 'a lighthouse at dusk', imageUrls: [], localImagePaths: [] }, updatedAt: timeAgo(30) });
  const { page, pageErrors } = await openWithJobs(t, [longJob, lines, short]);
  await goTo(page, '#/jobs?status=all');
  const card = page.locator(`[data-job-id="${longJob.id}"]`);
  await card.waitFor();
  const measure = () =>
    card.evaluate((element) => {
      const prompt = element.querySelector('[data-testid="job-prompt"]');
      return {
        card: element.getBoundingClientRect().height,
        shown: prompt.clientHeight,
        whole: prompt.scrollHeight,
        line: parseFloat(getComputedStyle(prompt).lineHeight),
      };
    });
  const folded = await measure();
  assert.ok(folded.shown <= 3 * folded.line + 1, `the prompt shows ${folded.shown} px, more than three lines of ${folded.line} px`);
  assert.ok(folded.card < 400, `the card is ${folded.card} px high`);
  const toggle = card.getByTestId('job-prompt-toggle');
  assert.equal(await toggle.textContent().then((text) => text.trim()), '全部');
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');

  await toggle.click();
  const open = await measure();
  assert.equal(await card.getByTestId('job-prompt').textContent(), long);
  assert.ok(open.whole <= open.shown + 1, `still cut when open: ${JSON.stringify(open)}`);
  assert.ok(open.shown > 10 * folded.shown, JSON.stringify({ folded, open }));
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  await page.getByRole('button', { name: '收起' }).click();
  assert.ok((await measure()).card < 400);

  assert.equal(await page.locator(`[data-job-id="${lines.id}"]`).getByTestId('job-prompt-toggle').count(), 1);
  assert.equal(await page.locator(`[data-job-id="${short.id}"]`).getByTestId('job-prompt-toggle').count(), 0);
  assert.deepEqual(pageErrors, []);
});
