// What the page says, wherever the user is: every job that ends while the
// program runs is said once, in one short sentence, whatever view is shown,
// and never again when a list reloads. A recorder in the page logs every
// text that any live region receives, with its politeness.

import assert from 'node:assert/strict';
import { mkdtemp, rm, truncate, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { onTestEnd } from './cleanup.mjs';
import {
  answerFileDialog,
  commandUrl,
  eventually,
  invoke,
  openConfiguredApp,
  pickableFiles,
  plainPng,
  PNG_BYTES,
  saveSettings,
  text,
} from './create_support.mjs';
import { startFakeService, UI_CONTEXT } from './interface-support.mjs';
import { recordLiveRegions } from './live-region-recorder.mjs';
import { makeJob, seedJobs, timeAgo } from './seed.mjs';
import { openApp, startLoopback, testLimit } from './support.mjs';
import { videoClip } from './video-clip.mjs';
import { readUntil } from './waiting.mjs';

const TEST_TIMEOUT_MS = testLimit(10);
// A wait has no clock of its own: the test's limit ends it (see waiting.mjs).
const WAIT = { timeout: 0 };
// One second of the polling interval lasts this long in the loopback program.
const POLL_SECOND_MS = '300';

const graphemes = (value) => [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(value)].map((part) => part.segment);

/**
 * What the regions have received since `mark`, once they have received
 * `count` texts (or the test ended first): each text with its politeness,
 * whichever region of that politeness it went to.
 */
async function waitHeard(recorder, mark, count) {
  const heard = await readUntil(() => recorder.since(mark), (said) => said?.length >= count, `${count} texts in the live regions`);
  return (heard ?? []).map(({ politeness, text: said }) => ({ politeness, text: said }));
}

/** Presses a sidebar refresh button and waits until the reload it starts has been answered and shown. */
async function reloadList(page, label, command) {
  const answered = page.waitForResponse((response) => commandUrl(command)(new URL(response.url())), WAIT);
  await page.getByRole('button', { name: label }).click();
  await answered;
  await page.waitForFunction((name) => document.querySelector(`button[aria-label="${name}"]`)?.getAttribute('aria-disabled') === null, label, WAIT);
}

/** The creation view in `mode`, once it has taken the stored models. */
async function openCreate(page, url, mode) {
  await page.goto(`${url}#/create?mode=${mode}`);
  const field = mode.endsWith('image') ? 'image-model-input' : 'video-model-input';
  await eventually(() => page.getByTestId(field).inputValue(), mode.endsWith('image') ? 'tavik-image-2.1-flash' : 'tavik-video-v2.0');
}

test('a video that ends is said once wherever the user is, and a list reloaded afterwards says nothing', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  const recorder = await recordLiveRegions(page);
  const clip = `${fake.origin}/files/clip.webm`;
  // Where the user is while the video ends, and what the place reloads afterwards.
  const places = [
    { name: 'stays on the creation view', go: async () => {}, reload: null },
    {
      name: 'on 任务',
      go: () => page.getByTestId('rail-jobs').click().then(() => page.getByTestId('view-JobsView').waitFor(WAIT)),
      reload: () => reloadList(page, '刷新任务', 'list_jobs_page'),
    },
    {
      name: 'on 作品',
      go: () => page.getByTestId('rail-gallery').click().then(() => page.getByTestId('view-GalleryView').waitFor(WAIT)),
      reload: () => reloadList(page, '刷新作品', 'list_gallery_items_page'),
    },
    {
      name: 'in 文生图片',
      go: () => page.getByTestId('mode-text-to-image').click().then(() => page.getByTestId('image-model-input').waitFor(WAIT)),
      // Back to the video's mode: the view shows the ending it missed, and says nothing of it.
      reload: async () => {
        await page.getByTestId('mode-text-to-video').click();
        assert.equal(await eventually(() => text(page, 'result-status'), '已完成'), '已完成');
      },
    },
  ];
  for (const [index] of places.entries()) {
    await fake.script('GET', `/v1/videos/task_${index}`, [
      { body: { id: `task_${index}`, object: 'video', status: 'processing', progress: 40 } },
      { body: { id: `task_${index}`, object: 'video', status: 'completed', progress: 100, video_url: clip }, gate: `end-${index}` },
    ]);
  }

  for (const [index, place] of places.entries()) {
    // The network monitor's probes post here too: the one answer repeats for them.
    await fake.script('POST', '/v1/videos', [{ body: { id: `task_${index}`, status: 'queued' } }]);
    await openCreate(page, app.shell.url, 'text-to-video');
    await page.getByTestId('submit-button').click();
    // Running, from the job-updated events: the page hears them.
    assert.equal(await eventually(() => text(page, 'result-status'), '生成中'), '生成中', place.name);
    await place.go();
    const mark = await recorder.mark();
    await fake.release(`end-${index}`);
    const heard = await waitHeard(recorder, mark, 1);
    assert.deepEqual(heard, [{ politeness: 'polite', text: '视频已完成' }], place.name);
    if (place.reload) await place.reload();
    if (index === 0) assert.equal(await eventually(() => text(page, 'result-status'), '已完成'), '已完成', 'the creation view shows its ending');
    assert.deepEqual(await waitHeard(recorder, mark, 0), heard, `${place.name}: said again`);
  }
  assert.deepEqual(pageErrors, []);
});

test('a failure is said in one sentence: a 15 MB service error by its start, cut at a whole character', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  const folder = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-error-'));
  onTestEnd(t, () => rm(folder, { recursive: true, force: true }));
  // Characters of two and more code units everywhere, a line break among them:
  // a cut inside one of them would be heard as noise.
  const piece = '配额\n已用尽 e\u0301 👩‍👩‍👧 ';
  const message = piece.repeat(Math.ceil((15 * 1024 * 1024) / Buffer.byteLength(piece)));
  const body = path.join(folder, 'error.json');
  await writeFile(body, JSON.stringify({ error: { message } }));
  await fake.script('POST', '/v1/images/generations', [{ status: 500, bodyFile: body, gate: 'huge-error' }]);
  const recorder = await recordLiveRegions(page);
  await openCreate(page, app.shell.url, 'text-to-image');
  await page.getByTestId('submit-button').click();
  assert.equal(await eventually(async () => (await fake.requests()).some((request) => request.target === '/v1/images/generations'), true), true);
  // The job's end as the back end announces it, heard beside the page's own
  // listener: reading 15 MB through a sanitizer build takes what it takes.
  await page.evaluate(() => {
    window.__failedJobs = [];
    window.__TAVIK_SHELL__.listen('generation://job-updated', (job) => {
      if (job?.status === 'failed') window.__failedJobs.push(job.id);
    });
  });
  const mark = await recorder.mark();
  await fake.release('huge-error');
  await page.waitForFunction(() => window.__failedJobs.length > 0);
  assert.equal(await eventually(() => text(page, 'result-status'), '失败'), '失败');
  const heard = await waitHeard(recorder, mark, 1);
  assert.equal(heard.length, 1, JSON.stringify(heard).slice(0, 500));
  const [{ politeness, text: said }] = heard;
  assert.equal(politeness, 'polite');
  assert.ok(said.startsWith('任务失败：配额 已用尽 e\u0301 👩‍👩‍👧 配额'), said);
  assert.ok(said.endsWith('…'), said);
  assert.ok(graphemes(said).length <= 120, `${graphemes(said).length} characters said`);
  // What is said is the message's start as one sentence, ending on a whole character.
  const folded = message.slice(0, 2000).replace(/\s+/g, ' ');
  const start = said.slice('任务失败：'.length, -1);
  assert.ok(folded.startsWith(start), said);
  assert.equal(graphemes(folded).slice(0, graphemes(start).length).join(''), start);
  assert.deepEqual(pageErrors, []);
});

test('a video resumed after a restart is said when it ends, on 任务', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const fake = await startFakeService(t, { videoClip: await videoClip() });
  const dataHome = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-resumed-'));
  onTestEnd(t, () => rm(dataHome, { recursive: true, force: true }));
  const env = { TAVIK_LOOPBACK_POLL_SECOND_MS: POLL_SECOND_MS };
  await fake.script('POST', '/v1/videos', [{ body: { id: 'task_resumed', status: 'queued' } }]);
  await fake.script('GET', '/v1/videos/task_resumed', [
    { body: { id: 'task_resumed', object: 'video', status: 'processing', progress: 10 } },
    // Held until the first program has been killed: it never answers.
    { body: { id: 'task_resumed', object: 'video', status: 'processing', progress: 20 }, gate: 'never' },
    // The next program's first read, then its second, each held until the page is there.
    { body: { id: 'task_resumed', object: 'video', status: 'processing', progress: 55 }, gate: 'resumed-running' },
    { body: { id: 'task_resumed', object: 'video', status: 'completed', progress: 100, video_url: `${fake.origin}/files/clip.webm` }, gate: 'resumed-end' },
  ]);
  const reads = async () => (await fake.requests()).filter((request) => request.target === '/v1/videos/task_resumed').length;

  const first = await startLoopback({ dataHome, env });
  onTestEnd(t, () => first.kill());
  await saveSettings(first, { apiBaseUrl: fake.apiBaseUrl, apiKey: 'sk-e2e-resumed-0000' });
  const created = await invoke(first, 'create_video_task', { input: { model: 'tavik-video-v2.0', prompt: 'a boat at dawn' } });
  assert.equal(created.status, 200, JSON.stringify(created.body));
  assert.equal(await eventually(reads, 2), 2);
  await first.kill();

  const app = await openApp(t, { dataHome, env, context: UI_CONTEXT });
  const { page, pageErrors } = app;
  const recorder = await recordLiveRegions(page);
  await page.goto(`${app.shell.url}#/jobs?status=all`);
  const card = page.locator(`[data-job-id="${created.body.id}"]`);
  await card.waitFor(WAIT);
  // The page hears this job's updates: its card follows the resumed synchronisation.
  assert.equal(await eventually(reads, 3), 3);
  await fake.release('resumed-running');
  assert.equal(await eventually(() => card.textContent().then((value) => value.includes('55%')), true), true);
  assert.equal(await eventually(reads, 4), 4);
  const mark = await recorder.mark();
  await fake.release('resumed-end');
  const heard = await waitHeard(recorder, mark, 1);
  assert.deepEqual(heard, [{ politeness: 'polite', text: '视频已完成' }]);
  await reloadList(page, '刷新任务', 'list_jobs_page');
  assert.deepEqual(await waitHeard(recorder, mark, 0), heard, 'said again after a reload');
  assert.deepEqual(pageErrors, []);
});

/** "in view" when the element lies wholly in what the workspace shows (above the creation view's toolbar), else where it is. */
function placeInView(page, testId) {
  return page.getByTestId(testId).evaluate((element) => {
    const box = element.getBoundingClientRect();
    const area = document.querySelector('.workspace').getBoundingClientRect();
    const bottom = Math.min(area.bottom, document.querySelector('.create-toolbar')?.getBoundingClientRect().top ?? area.bottom);
    return box.top >= area.top - 0.5 && box.bottom <= bottom + 0.5
      ? 'in view'
      : `at ${Math.round(box.top)}–${Math.round(box.bottom)}, the workspace shows ${Math.round(area.top)}–${Math.round(bottom)}`;
  });
}

test('each press\'s outcome is said, a refusal assertively, brought into view at 960 × 680, and said again when pressed again', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  await page.setViewportSize({ width: 960, height: 680 });
  const folder = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-pressed-'));
  onTestEnd(t, () => rm(folder, { recursive: true, force: true }));
  // 768 MiB of pixels behind a small header, and a file past 50 MB (sparse: it costs no disk).
  const huge = path.join(folder, 'rgb-16384.png');
  await writeFile(huge, plainPng(16384, 16384, 2, { pixels: false }));
  const big = path.join(folder, 'big.png');
  await writeFile(big, PNG_BYTES);
  await truncate(big, 51 * 1024 * 1024);
  const recorder = await recordLiveRegions(page);
  const assertive = (said) => ({ politeness: 'assertive', text: said });
  const polite = (said) => ({ politeness: 'polite', text: said });
  const rejection = '数据库操作失败: database is locked';

  const presses = [
    {
      name: 'a picture too large to decode',
      open: async () => {
        await openCreate(page, app.shell.url, 'image-to-image');
        await answerFileDialog(page, [huge]);
      },
      press: () => page.getByTestId('pick-images').click(),
      shown: 'image-import-message',
      said: async () => assertive('图片尺寸过大（16384 × 16384 像素），超出可处理的上限，未导入。'),
    },
    {
      name: 'a picture past 50 MB',
      open: () => answerFileDialog(page, [big]),
      press: () => page.getByTestId('pick-images').click(),
      shown: 'image-import-message',
      said: async () => assertive('输入图片不能超过 50 MB'),
    },
    {
      name: 'a submission the back end rejects',
      open: async () => {
        await openCreate(page, app.shell.url, 'text-to-image');
        await page.route(commandUrl('generate_image'), (route) =>
          route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ code: 'database_error', message: rejection, detail: null }) }),
        );
      },
      press: () => page.getByTestId('submit-button').click(),
      shown: 'generation-error',
      said: async () => assertive(rejection),
      close: () => page.unroute(commandUrl('generate_image')),
    },
    {
      name: '保存设置',
      open: async () => {
        await page.goto(`${app.shell.url}#/settings`);
        await page.getByTestId('save-settings').waitFor(WAIT);
        assert.equal(await eventually(() => page.getByTestId('base-url-input').inputValue(), app.fake.apiBaseUrl), app.fake.apiBaseUrl);
      },
      press: () => page.getByTestId('save-settings').click(),
      shown: 'saved-text',
      said: async () => polite('设置已保存。'),
    },
    {
      name: '保存设置 refused',
      open: () => page.getByTestId('output-dir-input').fill('relative/folder'),
      press: () => page.getByTestId('save-settings').click(),
      shown: 'settings-error',
      said: async () => assertive('默认输出目录必须是绝对路径'),
      close: () => page.getByTestId('output-dir-input').fill(''),
    },
    {
      name: '测试连接',
      open: async () => {},
      press: () => page.getByTestId('test-connection').click(),
      shown: 'connection-result',
      said: async () => polite(`可访问：${(await page.locator('[data-testid="connection-result"] .result-message').textContent()).trim()}`),
    },
    {
      name: '测试连接 with a key the service refuses',
      open: () => app.fake.script('GET', '/v1/models', [{ status: 401, body: { error: { message: 'invalid api key' } } }]),
      press: () => page.getByTestId('test-connection').click(),
      shown: 'connection-result',
      said: async () => assertive(`可访问：${(await page.locator('[data-testid="connection-result"] .result-message').textContent()).trim()}`),
      close: () => app.fake.script('GET', '/v1/models', []),
    },
    {
      name: '保存并测试连接 without a key',
      open: async () => {
        await page.goto(`${app.shell.url}#/settings?onboarding=api-key`);
        await page.getByTestId('onboarding-submit').waitFor(WAIT);
      },
      press: () => page.getByTestId('onboarding-submit').click(),
      shown: 'onboarding-failure',
      said: async () => assertive('连接未通过：请先粘贴刚刚创建的 Tavik API Key。'),
    },
  ];

  for (const entry of presses) {
    await entry.open();
    for (const round of [1, 2]) {
      const where = `${entry.name}, press ${round}`;
      const mark = await recorder.mark();
      await entry.press();
      const heard = await waitHeard(recorder, mark, 1);
      await page.getByTestId(entry.shown).waitFor(WAIT);
      assert.deepEqual(heard, [await entry.said()], where);
      assert.equal(await eventually(() => placeInView(page, entry.shown), 'in view'), 'in view', where);
    }
    await entry.close?.();
  }
  assert.deepEqual(pageErrors, []);
});

test('a rejection that arrives while the user types is said, and the page stays under the caret', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  await page.setViewportSize({ width: 960, height: 680 });
  const rejection = '数据库操作失败: database is locked';
  let asked;
  const requested = new Promise((resolve) => {
    asked = resolve;
  });
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  await page.route(commandUrl('generate_image'), async (route) => {
    asked();
    await held;
    await route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ code: 'database_error', message: rejection, detail: null }) });
  });
  const recorder = await recordLiveRegions(page);
  await openCreate(page, app.shell.url, 'text-to-image');
  await page.getByTestId('submit-button').click();
  await requested;
  // Back in the prompt, typing, while the answer is held.
  const prompt = page.getByTestId('prompt-input');
  await prompt.click();
  await prompt.press('End');
  await prompt.pressSequentially(' at dusk');
  const scrolled = await page.locator('.workspace').evaluate((workspace) => workspace.scrollTop);
  const mark = await recorder.mark();
  release();
  await page.getByTestId('generation-error').waitFor(WAIT);
  assert.deepEqual(await waitHeard(recorder, mark, 1), [{ politeness: 'assertive', text: rejection }]);
  assert.equal(await page.locator('.workspace').evaluate((workspace) => workspace.scrollTop), scrolled);
  assert.equal(await prompt.evaluate((element) => element === document.activeElement), true);
  assert.deepEqual(pageErrors, []);
});

test('what the focus does not tell is said: a page turned, a reference picture deleted, the alert banner by its start', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  const recorder = await recordLiveRegions(page);
  await page.goto(app.shell.url);
  await page.getByTestId('app-version').waitFor(WAIT);
  // 45 finished jobs of one picture each: three pages of jobs, four of works.
  await seedJobs(
    page,
    Array.from({ length: 45 }, (_, i) =>
      makeJob({ updatedAt: timeAgo(1000 - i), outputs: [{ outputType: 'image', remoteUrl: `https://cdn.tavik.example/images/${i}.png` }] }),
    ),
  );
  const pressed = [
    { hash: '#/jobs?status=all', shown: 'jobs-page-text', press: '.jobs-pagination button:has-text("下一页")', said: '第 2 / 3 页' },
    { hash: '#/gallery', shown: 'gallery-range', press: '[data-page="3"]', said: '第 3 / 4 页' },
  ];
  for (const place of pressed) {
    await page.goto(`${app.shell.url}${place.hash}`);
    await page.getByTestId(place.shown).waitFor(WAIT);
    const mark = await recorder.mark();
    await page.locator(place.press).click();
    assert.deepEqual(await waitHeard(recorder, mark, 1), [{ politeness: 'polite', text: place.said }], place.hash);
  }

  // Two pictures, the first deleted: the focus lands on the next card's 删除, and the page says which went.
  const pictures = await pickableFiles(t, ['a.png', 'b.png']);
  await openCreate(page, app.shell.url, 'image-to-image');
  await answerFileDialog(page, pictures);
  await page.getByTestId('pick-images').click();
  await page.getByTestId('reference-card').nth(1).waitFor(WAIT);
  let mark = await recorder.mark();
  await page.getByTestId('reference-remove').first().click();
  assert.deepEqual(await waitHeard(recorder, mark, 1), [{ politeness: 'polite', text: '已删除参考图 1，剩余 1 张。' }]);

  // The banner shows the whole text and is no live region of its own: the shell says it, once.
  await openCreate(page, app.shell.url, 'text-to-video');
  await page.getByText('高级视频参数').click();
  await page.getByTestId('video-num-frames').fill('100');
  await page.getByTestId('video-num-frames').press('Enter');
  mark = await recorder.mark();
  await page.getByTestId('submit-button').click();
  await page.getByTestId('global-alert').waitFor(WAIT);
  const warning = '总帧数必须满足 8n + 1，例如 81、121、241 或 441。';
  // A machine busy enough to slow the connection probes makes the connection
  // unstable, and a video submission then says that first, in the same sentence.
  const heard = await waitHeard(recorder, mark, 1);
  const unstable = '当前连接波动，视频任务创建和后续自动同步可能变慢或失败。';
  assert.ok(
    [warning, `${unstable} ${warning}`].includes(heard[0]?.text) && heard.length === 1 && heard[0].politeness === 'assertive',
    JSON.stringify(heard),
  );
  assert.equal(await page.getByTestId('global-alert').getAttribute('role'), 'region');
  assert.equal(await page.getByTestId('global-alert-text').textContent(), warning);
  assert.deepEqual(pageErrors, []);
});
