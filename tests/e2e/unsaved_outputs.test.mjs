// A picture the service made but the program could not save is never told
// as done: its ending says so, and 重试下载 says done only when the stored
// job has every file written, wherever it was pressed (the result panel,
// the job card, the gallery's detail). What the page said is read from the
// recorded live regions, never sampled from the screen.

import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { onTestEnd } from './cleanup.mjs';
import { eventually, openConfiguredApp, PNG_BYTES, saveSettings, sentArgs, text } from './create_support.mjs';
import { recordLiveRegions } from './live-region-recorder.mjs';
import { goTo, testLimit } from './support.mjs';
import { readUntil } from './waiting.mjs';

const TEST_TIMEOUT_MS = testLimit(12);
const WAIT = { timeout: 0 };
const PAGE_BODY = '<!doctype html><html><head><title>Sign in</title></head><body>Please sign in</body></html>';

/**
 * An output folder whose "images" folder is a plain file, so that no picture
 * can be written into it until `mend()` takes the file away.
 */
async function blockedOutputFolder(t, kind = 'images') {
  const folder = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-blocked-'));
  onTestEnd(t, () => rm(folder, { recursive: true, force: true }));
  const blocker = path.join(folder, kind);
  await writeFile(blocker, 'a file where the pictures folder should be\n');
  return { folder, mend: () => rm(blocker) };
}

async function configuredWith(t, overrides = {}) {
  const app = await openConfiguredApp(t);
  await saveSettings(app.shell, { apiBaseUrl: app.fake.apiBaseUrl, apiKey: 'sk-e2e-create-0000', ...overrides });
  const recorder = await recordLiveRegions(app.page);
  return { ...app, recorder };
}

async function openCreate(app, mode = 'text-to-image') {
  await app.page.goto(`${app.shell.url}#/create?mode=${mode}`);
  await app.page.getByTestId('generation-form').waitFor(WAIT);
  const [field, model] = mode.endsWith('image') ? ['image-model-input', 'tavik-image-2.1-flash'] : ['video-model-input', 'tavik-video-v2.0'];
  await eventually(() => app.page.getByTestId(field).inputValue(), model);
}

/** The texts the live regions received after `mark` once one of them matches `pattern`. */
async function heardMatching(recorder, mark, pattern) {
  const heard = await readUntil(
    () => recorder.since(mark),
    (said) => said?.some((entry) => pattern.test(entry.text)),
    `a said text matching ${pattern}`,
  );
  return heard.find((entry) => pattern.test(entry.text));
}

/** Presses 重试下载 by `press` and answers the outcome the live regions then said. */
async function retryOutcome(recorder, press) {
  const mark = await recorder.mark();
  await press();
  return heardMatching(recorder, mark, /^(本地输出下载已重试|重试下载失败)/);
}

/** A 重试下载 that fails again: said at once, its text matching `reason`. */
async function retryFailsAgain(recorder, press, reason) {
  const failed = await retryOutcome(recorder, press);
  assert.equal(failed.politeness, 'assertive');
  assert.match(failed.text, reason);
  return failed;
}

/** A 重试下载 that writes every output: said politely, in the product's own words. */
async function retryDone(recorder, press) {
  const done = await retryOutcome(recorder, press);
  assert.deepEqual({ politeness: done.politeness, text: done.text }, { politeness: 'polite', text: '本地输出下载已重试。' });
}

/** What holds the keyboard focus: its test id, else its text, else its tag. */
function focused(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return 'body';
    return active.dataset.testid ?? (active.textContent.trim() || active.tagName.toLowerCase());
  });
}

/**
 * Screenshots of the page as it is at both sizes and in both themes, into
 * TAVIK_E2E_SCREENSHOTS when it names a folder, each with the focused
 * control (where the press was made) scrolled to the middle; the page is
 * left at 1440×900 in the theme it had.
 */
async function lookAt(page, name) {
  const folder = process.env.TAVIK_E2E_SCREENSHOTS;
  if (!folder) return;
  const theme = await page.evaluate(() => document.documentElement.dataset.theme);
  for (const [width, height] of [[1440, 900], [960, 680]]) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => document.activeElement?.scrollIntoView({ block: 'center' }));
    for (const shown of ['dark', 'light']) {
      await page.evaluate((value) => document.documentElement.setAttribute('data-theme', value), shown);
      await page.screenshot({ path: path.join(folder, `${name}-${width}x${height}-${shown}.png`) });
    }
  }
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.evaluate((value) => document.documentElement.setAttribute('data-theme', value), theme);
}

test('a picture that could not be written is said so; the panel\'s 重试下载 fails while the folder is a file, then is done', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const blocked = await blockedOutputFolder(t);
  const app = await configuredWith(t, { outputDir: blocked.folder });
  const { page, recorder, pageErrors } = app;
  await page.setViewportSize({ width: 1440, height: 900 });
  await openCreate(app);

  const mark = await recorder.mark();
  await page.getByTestId('submit-button').click();
  const ending = await heardMatching(recorder, mark, /^图片已生成/);
  assert.match(ending.text, /^图片已生成，但 1 个输出未能保存：本地文件操作失败/);
  assert.ok([...ending.text].length <= 120);
  assert.equal(await eventually(() => text(page, 'result-status'), '已完成'), '已完成');

  // Pressed again with the folder still a file: a failure, said at once, shown beside the button, which keeps the focus.
  const retry = page.getByTestId('result-retry');
  await retry.focus();
  await retryFailsAgain(recorder, () => page.keyboard.press('Enter'), /^重试下载失败：本地文件操作失败/);
  await page.getByTestId('result-retry-failure').waitFor(WAIT);
  assert.equal(await focused(page), 'result-retry');
  assert.equal(sentArgs(app.sent, 'retry_job_downloads').length, 1);
  await lookAt(page, 'result-panel-retry-failed');

  // The folder mended: done, and the button gone with the error, the focus on the panel's next control.
  await blocked.mend();
  await retryDone(recorder, () => page.keyboard.press('Enter'));
  await retry.waitFor({ state: 'detached', ...WAIT });
  assert.equal(await page.getByTestId('result-retry-failure').count(), 0);
  assert.equal(await focused(page), '查看任务记录');
  await page.getByTestId('output-local-badge').waitFor(WAIT);
  await lookAt(page, 'result-panel-retry-done');
  assert.deepEqual(pageErrors, []);
});

test('a picture whose address answered a web page is said so; the card\'s 重试下载 fails again, then is done', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await configuredWith(t);
  const { page, fake, recorder, pageErrors } = app;
  await page.setViewportSize({ width: 1440, height: 900 });
  await fake.script('POST', '/v1/images/generations', [{ body: { created: 1, data: [{ url: `${fake.origin}/files/page.png` }] } }]);
  await fake.script('GET', '/files/page.png', [{ body: PAGE_BODY, contentType: 'text/html; charset=utf-8' }]);
  await openCreate(app);

  const mark = await recorder.mark();
  await page.getByTestId('submit-button').click();
  const ending = await heardMatching(recorder, mark, /^图片已生成/);
  assert.match(ending.text, /^图片已生成，但 1 个输出未能保存：\S/);

  await goTo(page, '#/jobs?status=succeeded');
  const card = page.getByTestId('job-card').first();
  const retry = card.getByRole('button', { name: '重试下载' });
  await retry.waitFor(WAIT);
  await retry.focus();
  const failed = await retryFailsAgain(recorder, () => page.keyboard.press('Enter'), /^重试下载失败：\S/);
  assert.equal(await page.getByTestId('jobs-success').count(), 0);
  assert.equal(await page.getByTestId('jobs-error').textContent(), failed.text);
  await lookAt(page, 'job-card-retry-failed');

  // The address answers the picture now: done, in green.
  await fake.script('GET', '/files/page.png', [{ bodyBase64: PNG_BYTES.toString('base64'), contentType: 'image/png' }]);
  await retryDone(recorder, () => retry.click());
  assert.equal(await page.getByTestId('jobs-error').count(), 0);
  const green = await page.getByTestId('jobs-success').evaluate((line) => getComputedStyle(line).color);
  assert.equal(green, await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--green').trim() === '#42d17d' ? 'rgb(66, 209, 125)' : 'rgb(35, 134, 83)'));
  await lookAt(page, 'job-card-retry-done');
  assert.deepEqual(pageErrors, []);
});

test('endings that come together count the pictures not saved apart, and name differing reasons or say they differ', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await configuredWith(t);
  const { page, fake, recorder, pageErrors } = app;
  await page.goto(`${app.shell.url}#/jobs?status=all`);
  await page.getByTestId('view-JobsView').waitFor(WAIT);
  // The page's clock holds the gathering open until all three have ended, however long that takes.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.evaluate(() => {
    window.__ended = [];
    window.__TAVIK_SHELL__.listen('generation://job-updated', (job) => {
      if (['succeeded', 'failed', 'cancelled'].includes(job?.status)) window.__ended.push(job.id);
    });
  });
  const ended = () => page.evaluate(() => new Set(window.__ended).size);
  const generate = () =>
    page.evaluate(() =>
      window.__TAVIK_SHELL__.invoke('generate_image', { input: { model: 'tavik-image-2.1-flash', prompt: 'a burst', n: 1 } }).catch(() => null),
    );

  await fake.script('POST', '/v1/images/generations', [
    { body: { created: 1, data: [{ url: `${fake.origin}/files/default.png` }] } },
    { body: { created: 1, data: [{ url: `${fake.origin}/files/default.png` }] } },
    { body: { created: 1, data: [{ url: `${fake.origin}/files/page.png` }] } },
  ]);
  await fake.script('GET', '/files/page.png', [{ body: PAGE_BODY, contentType: 'text/html' }]);
  let mark = await recorder.mark();
  for (let index = 0; index < 3; index += 1) await generate();
  await eventually(ended, 3);
  await page.clock.runFor(1_000);
  let said = await heardMatching(recorder, mark, /个/);
  assert.match(said.text, /^2 个图片已生成，1 个未能保存：\S/);
  assert.ok([...said.text].length <= 120);

  // Three failures, each for its own reason: all three named, none passed off as the reason of the others.
  const reasons = ['余额不足', '额度超限', '模型维护中'];
  await fake.script('POST', '/v1/images/generations', reasons.map((message) => ({ status: 400, body: { error: { message } } })));
  mark = await recorder.mark();
  for (let index = 0; index < 3; index += 1) await generate();
  await eventually(ended, 6);
  await page.clock.runFor(1_000);
  said = await heardMatching(recorder, mark, /个任务失败/);
  assert.match(said.text, /^3 个任务失败：/);
  for (const reason of reasons) assert.ok(said.text.includes(reason), `${reason} in ${said.text}`);
  assert.deepEqual(pageErrors, []);
});

test('a picture held inline that could not be written: its detail names the data by its size, and 重试下载 there fails, then is done', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const blocked = await blockedOutputFolder(t);
  const app = await configuredWith(t, { outputDir: blocked.folder });
  const { page, fake, recorder, pageErrors } = app;
  await page.setViewportSize({ width: 1440, height: 900 });
  const picture = PNG_BYTES.toString('base64');
  await fake.script('POST', '/v1/images/generations', [{ body: { created: 1, data: [{ b64_json: picture }] } }]);
  await openCreate(app);
  const mark = await recorder.mark();
  await page.getByTestId('submit-button').click();
  const ending = await heardMatching(recorder, mark, /^图片已生成/);
  assert.match(ending.text, /^图片已生成，但 1 个输出未能保存：本地文件操作失败/);

  await goTo(page, '#/gallery');
  await page.locator('.gallery-card-prompt').first().click();
  const dialog = page.getByTestId('gallery-detail');
  const metadata = dialog.locator('.metadata-text');
  await metadata.waitFor(WAIT);
  const shown = JSON.parse(await metadata.textContent());
  assert.equal(shown.b64Json, `Base64 图片数据（${PNG_BYTES.length} 字节）`);
  assert.equal((await metadata.textContent()).includes(picture.slice(0, 16)), false);
  await metadata.focus();
  await lookAt(page, 'gallery-detail-inline');

  // The folder still a file: the failure is shown in the dialog and said at once; the button keeps the focus.
  const retry = dialog.getByTestId('detail-retry-downloads');
  await retry.focus();
  const failed = await retryFailsAgain(recorder, () => page.keyboard.press('Enter'), /^重试下载失败：本地文件操作失败/);
  assert.equal(await dialog.getByTestId('detail-open-error').textContent(), failed.text);
  assert.equal(await focused(page), 'detail-retry-downloads');
  // Retried by the job's id: no page of the job list is read to find the job.
  const sent = sentArgs(app.sent, 'retry_job_downloads');
  assert.equal(sent.length, 1);
  assert.deepEqual(Object.keys(sent[0]), ['jobId']);
  assert.equal(sentArgs(app.sent, 'list_jobs_page').filter((args) => args.status === 'succeeded').length, 0);
  await lookAt(page, 'gallery-detail-retry-failed');

  await blocked.mend();
  await retryDone(recorder, () => page.keyboard.press('Enter'));
  await retry.waitFor({ state: 'detached', ...WAIT });
  assert.equal(await dialog.getByTestId('detail-open-error').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('path-button')), true);
  await lookAt(page, 'gallery-detail-retry-done');
  assert.deepEqual(pageErrors, []);
});

test('a video whose file could not be written is said so, not as done', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const blocked = await blockedOutputFolder(t, 'videos');
  const app = await configuredWith(t, { outputDir: blocked.folder });
  const { page, fake, recorder, pageErrors } = app;
  await fake.script('POST', '/v1/videos', [{ body: { id: 'task_blocked', status: 'queued' } }]);
  await fake.script('GET', '/v1/videos/task_blocked', [
    { body: { id: 'task_blocked', object: 'video', status: 'completed', progress: 100, video_url: `${fake.origin}/files/clip.webm` } },
  ]);
  await openCreate(app, 'text-to-video');
  const mark = await recorder.mark();
  await page.getByTestId('submit-button').click();
  const ending = await heardMatching(recorder, mark, /^视频已完成/);
  assert.match(ending.text, /^视频已完成，但 1 个输出未能保存：本地文件操作失败/);
  assert.deepEqual(pageErrors, []);
});
