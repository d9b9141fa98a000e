import assert from 'node:assert/strict';
import { test } from 'node:test';

import { plainPng, screenshot } from './create_support.mjs';
import { seededDataHome, startFakeService } from './interface-support.mjs';
import { makeJob, makeVideoJob, openViews, seedJobs, timeAgo } from './seed.mjs';
import { goTo, testLimit } from './support.mjs';
import { videoClip } from './video-clip.mjs';

const TEST_TIMEOUT_MS = testLimit(10);

async function openWithJobs(t, jobs, copies = 0, options = {}) {
  const app = await openViews(t, options);
  await app.page.goto(app.shell.url);
  await app.page.getByTestId('app-version').waitFor();
  await seedJobs(app.page, jobs, copies);
  return app;
}


function imageJob(i) {
  return makeJob({
    input: { prompt: `work number ${i}`, imageUrls: [], localImagePaths: [] },
    updatedAt: timeAgo(1000 - i),
    outputs: [{ outputType: 'image', remoteUrl: `https://cdn.tavik.example/images/${i}.png` }],
  });
}

async function pagerLabels(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.gallery-pager-controls > *')]
      .map((element) => element.textContent.trim())
      .filter((text) => text !== '上一页' && text !== '下一页')
      .join(' '),
  );
}

test('a page past the last one is corrected in the address', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, pageErrors } = await openWithJobs(
    t,
    Array.from({ length: 30 }, (_, i) => imageJob(i)),
  );
  await goTo(page, '#/gallery?page=9');
  await page.waitForFunction(() => window.location.hash === '#/gallery?page=3');
  await page.waitForFunction(
    () => document.querySelector('[data-testid="gallery-range"]')?.textContent?.trim() === '显示第 25–30 项， 共 30 项',
  );
  assert.equal(await page.getByTestId('gallery-card').count(), 6);
  assert.equal(await pagerLabels(page), '1 2 3');
  assert.equal(await page.locator('.gallery-page-button.active').getAttribute('aria-current'), 'page');

  await page.getByRole('button', { name: '1', exact: true }).click();
  await page.waitForFunction(() => window.location.hash === '#/gallery');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="gallery-card"]').length === 12);
  assert.deepEqual(pageErrors, []);
});

test('the pager shows ellipses with many pages', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, pageErrors } = await openWithJobs(t, [imageJob(0)], 130);
  await goTo(page, '#/gallery?page=5');
  await page.waitForFunction(() => document.querySelector('.gallery-page-button.active')?.textContent?.trim() === '5');
  assert.equal(await pagerLabels(page), '1 … 4 5 6 … 11');
  await goTo(page, '#/gallery?page=10');
  await page.waitForFunction(() => document.querySelector('.gallery-page-button.active')?.textContent?.trim() === '10');
  assert.equal(await pagerLabels(page), '1 … 9 10 11');
  assert.deepEqual(pageErrors, []);
});

test('the detail dialog folds a long prompt, names unrecorded fields and copies the prompt', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const prompt = `${'雪'.repeat(199)}😀 and the rest of a very long prompt`;
  const job = makeVideoJob({
    input: { prompt, imageUrls: [], localImagePaths: [], width: 1152, height: 768, numFrames: 121, frameRate: 24 },
    outputs: [
      {
        outputType: 'video',
        remoteUrl: 'https://cdn.tavik.example/videos/fox.mp4',
        metadata: { duration: 5, codec: 'h264' },
      },
    ],
  });
  const app = await openWithJobs(t, [job]);
  const { page, pageErrors } = app;
  await app.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.shell.url });
  await goTo(page, '#/gallery');
  // On the prompt: a click on the preview's video controls keeps its own meaning.
  await page.getByTestId('gallery-card').locator('.gallery-card-prompt').click();
  const dialog = page.getByTestId('gallery-detail');
  await dialog.waitFor();
  assert.equal((await dialog.getByTestId('detail-prompt').textContent()).trim(), `${'雪'.repeat(199)}… 全部`);
  await dialog.getByRole('button', { name: '全部' }).click();
  assert.equal((await dialog.getByTestId('detail-prompt').textContent()).trim(), `${prompt} 收起`);
  assert.equal((await dialog.getByTestId('detail-negative-prompt').textContent()).trim(), '未填写');
  assert.equal(await dialog.getByTestId('detail-dimensions').textContent(), '1152 × 768');
  assert.equal(await dialog.getByTestId('detail-seed').textContent(), '未记录');
  assert.equal(await dialog.getByTestId('detail-size').textContent(), '未记录');
  assert.match(await dialog.locator('.metadata-text').textContent(), /"codec": "h264"/);
  assert.match(await dialog.textContent(), /未下载到本地/);

  await dialog.getByRole('button', { name: '复制 Prompt' }).click();
  await page.getByTestId('gallery-success').waitFor();
  assert.equal(await page.getByTestId('gallery-success').textContent(), 'Prompt 已复制。');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), prompt);
  assert.equal(await dialog.count(), 1);

  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(pageErrors, []);
});

test('reuse of a finished video work from its card opens its mode', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, pageErrors } = await openWithJobs(t, [makeVideoJob()]);
  await goTo(page, '#/gallery?type=video');
  await page.getByTestId('gallery-card').getByRole('button', { name: '使用参数创作' }).click();
  await page.waitForFunction(() => window.location.hash === '#/create?mode=text-to-video');
  assert.equal(await page.getByTestId('gallery-detail').count(), 0);
  assert.deepEqual(pageErrors, []);
});

test('a cold load of a gallery address shows the page and type it names, load after load', { timeout: testLimit(12) }, async (t) => {
  const videos = Array.from({ length: 14 }, (_, i) =>
    // Newer than every image: page 1 of all works holds only videos, page 4 only images.
    makeVideoJob({ input: { prompt: `video number ${i}`, imageUrls: [], localImagePaths: [] }, updatedAt: timeAgo(500 - i) }),
  );
  const { page, shell, pageErrors } = await openWithJobs(t, [...Array.from({ length: 40 }, (_, i) => imageJob(i)), ...videos]);
  const isList = (request) => request.url().includes('/invoke/list_gallery_items_page');
  let asked = 0;
  let answered = 0;
  page.on('request', (request) => {
    if (isList(request)) asked += 1;
  });
  const settle = (request) => {
    if (isList(request)) answered += 1;
  };
  page.on('requestfinished', settle);
  page.on('requestfailed', settle);

  const cases = [
    // address, active page button, range text, sidebar entry, only video cards
    ['#/gallery?page=4', '4', '显示第 37–48 项， 共 54 项', 'gallery-all', false],
    ['#/gallery?type=video', '1', '显示第 1–12 项， 共 14 项', 'gallery-video', true],
  ];
  for (const [hash, pageButton, range, entry, videoOnly] of cases) {
    for (let round = 1; round <= 3; round += 1) {
      // The shell's own first gallery load comes after its settings have been
      // read. Holding that read until the view has asked for its page puts the
      // two loads in the order that lost the view's page: the shell's second.
      let viewAsked;
      const viewHasAsked = new Promise((resolve) => {
        viewAsked = resolve;
      });
      const onRequest = (request) => {
        if (isList(request)) viewAsked();
      };
      page.on('request', onRequest);
      const SETTINGS = (url) => url.pathname === '/invoke/get_settings';
      await page.route(SETTINGS, async (route) => {
        await viewHasAsked;
        await route.continue();
      });
      // A query of its own makes each load a new document, not a change of the hash.
      await page.goto(`${shell.url}?load=${hash.length}-${round}${hash}`);
      const shown = () =>
        page.evaluate(
          ([expectedEntry]) => ({
            page: document.querySelector('.gallery-page-button.active')?.textContent?.trim() ?? null,
            range: document.querySelector('[data-testid="gallery-range"]')?.textContent?.trim() ?? null,
            entry: document.querySelector('.context-entry.active')?.dataset.testid === expectedEntry,
            // A picture the test's addresses cannot reach is a line in its place.
            images: document.querySelectorAll('[data-testid="gallery-card"] :is(img, [data-testid="output-image-failed"])').length,
            cards: document.querySelectorAll('[data-testid="gallery-card"]').length,
            hash: location.hash,
          }),
          [entry],
        );
      const expected = { page: pageButton, range, entry: true, images: videoOnly ? 0 : 12, cards: 12, hash };
      await page
        .waitForFunction(
          (want) =>
            document.querySelector('.gallery-page-button.active')?.textContent?.trim() === want.page &&
            document.querySelector('[data-testid="gallery-range"]')?.textContent?.trim() === want.range,
          expected,
          { timeout: 20_000 },
        )
        .catch(() => {}); // the comparison below shows what is shown instead
      // Every load the page started has answered: nothing can change what is shown any more.
      for (;;) {
        if (asked === answered && !(await page.locator('.gallery-page-button[aria-disabled="true"]').count())) break;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      assert.deepEqual(await shown(), expected, `${hash}, load ${round}`);
      page.off('request', onRequest);
      await page.unroute(SETTINGS);
    }
  }
  assert.deepEqual(pageErrors, []);
});

test('a copy from the last card of a long page is confirmed at the top of what the user sees, as a status', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openViews(t, { context: { locale: 'zh-CN', timezoneId: 'Asia/Shanghai', viewport: { width: 960, height: 680 } } });
  const { page, pageErrors, shell } = app;
  await page.goto(shell.url);
  await page.getByTestId('app-version').waitFor();
  await seedJobs(page, Array.from({ length: 12 }, (_, i) => imageJob(i)));
  await app.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shell.url });
  await goTo(page, '#/gallery');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="gallery-card"]').length === 12);
  const scrolled = await page.locator('.workspace').evaluate((workspace) => {
    workspace.scrollTop = workspace.scrollHeight;
    return workspace.scrollTop;
  });
  assert.ok(scrolled > 1000, `the page scrolls only ${scrolled} px`);
  await page.getByTestId('gallery-card').last().getByRole('button', { name: '复制 Prompt' }).click();
  const line = page.getByTestId('gallery-success');
  await line.waitFor();
  assert.equal(await line.textContent(), 'Prompt 已复制。');
  const seen = await line.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const area = document.querySelector('.workspace').getBoundingClientRect();
    const found = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return {
      inside: box.top >= area.top - 0.5 && box.bottom <= area.bottom + 0.5,
      uncovered: found === element || element.contains(found),
      role: element.closest('[role]')?.getAttribute('role'),
    };
  });
  assert.deepEqual(seen, { inside: true, uncovered: true, role: 'status' });
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'work number 0');
  assert.deepEqual(pageErrors, []);
});

// The file the service no longer has, beside one it has, of each kind: the
// kind's line takes the place of a broken picture or an empty 0:00 player.
const UNLOADABLE = [
  { kind: 'picture', outputType: 'image', shown: 'default.png', gone: 'missing.png', failedId: 'output-image-failed', line: '预览图片加载失败。' },
  { kind: 'video', outputType: 'video', shown: 'clip.webm', gone: 'missing.webm', failedId: 'output-video-failed', line: '预览视频加载失败。' },
];

for (const { kind, outputType, shown, gone, failedId, line } of UNLOADABLE) {
  test(`a ${kind} the engine cannot load is a line in its place, on the card and in the dialog`, { timeout: TEST_TIMEOUT_MS }, async (t) => {
    const fake = await startFakeService(t, outputType === 'video' ? { videoClip: await videoClip() } : {});
    const work = (prompt, file, secondsAgo) =>
      makeJob({
        input: { prompt, imageUrls: [], localImagePaths: [] },
        updatedAt: timeAgo(secondsAgo),
        outputs: [{ outputType, remoteUrl: `${fake.origin}/files/${file}` }],
      });
    const { page, pageErrors } = await openWithJobs(t, [work('shown', shown, 10), work('gone', gone, 20)]);
    await goTo(page, '#/gallery');
    const card = (prompt) => page.getByTestId('gallery-card').filter({ hasText: prompt });
    const media = outputType === 'image' ? 'img' : 'video';

    // The file the service no longer has: the line, and the way to the address still there.
    const failed = card('gone').getByTestId(failedId);
    await failed.waitFor();
    assert.equal((await failed.textContent()).trim(), line);
    assert.equal(await card('gone').locator(media).count(), 0);
    assert.equal(await card('gone').getByTestId('output-remote-link').count(), 1);
    // The one it has is drawn as before.
    const element = card('shown').getByTestId(`output-${outputType}`);
    await element.waitFor();
    assert.ok(
      await element.evaluate((drawn) =>
        drawn instanceof HTMLImageElement
          ? drawn.decode().then(() => drawn.naturalWidth > 0)
          : new Promise((resolve) => {
              if (drawn.readyState >= 1) resolve(drawn.duration > 0);
              drawn.addEventListener('loadedmetadata', () => resolve(drawn.duration > 0), { once: true });
              drawn.addEventListener('error', () => resolve(false), { once: true });
            }),
      ),
    );
    assert.equal(await card('shown').getByTestId(failedId).count(), 0);

    // In the detail dialog too, where there is then nothing to show full-screen.
    await card('gone').locator('.gallery-card-prompt').click();
    const dialog = page.getByTestId('gallery-detail');
    await dialog.getByTestId(failedId).waitFor();
    assert.equal(await dialog.locator(`.output-preview ${media}`).count(), 0);
    assert.equal(await dialog.getByRole('button', { name: '全屏查看' }).count(), 0);
    assert.deepEqual(pageErrors, []);
  });
}

test('重试下载 in the dialog writes a picture held inline without a file, and its card then shows the file', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const picture = plainPng(8, 6, 2).toString('base64');
  // The work's job holds another output and fields of its own, which the retry keeps.
  const held = makeJob({
    input: { prompt: 'held inline', imageUrls: [], localImagePaths: [] },
    updatedAt: timeAgo(3000),
    outputs: [
      { outputType: 'image', metadata: { b64Json: picture } },
      // Written already: the retry has only the inline picture to write, and is done when that is.
      { outputType: 'image', remoteUrl: 'https://cdn.tavik.example/images/other.png', localPath: '/nowhere/images/other.png' },
    ],
    rawResponse: { created: 7 },
  });
  // More succeeded jobs than one page of the job list, newer than the work's.
  const newer = Array.from({ length: 25 }, (_, i) => ({ ...imageJob(i), updatedAt: timeAgo(100 + i) }));
  // The retry asks for a configured key, though an inline picture needs no request.
  const dataHome = await seededDataHome(t, { apiKey: 'sk-e2e' });
  const app = await openWithJobs(t, [held, ...newer], 0, { dataHome });
  const { page, pageErrors } = app;
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
  await goTo(page, '#/gallery?page=3');
  const card = page.locator(`[data-output-id="${held.outputs[0].id}"]`);
  await card.locator('.gallery-card-prompt').click();
  const dialog = page.getByTestId('gallery-detail');
  const retry = dialog.getByTestId('detail-retry-downloads');
  await retry.waitFor();
  await retry.scrollIntoViewIfNeeded();
  await screenshot(page, 'gallery-detail-retry-downloads');

  await retry.focus();
  await page.keyboard.press('Enter');
  const written = dialog.locator('.path-button').first();
  await written.waitFor();
  assert.match(await written.textContent(), /\.png\s*$/);
  assert.equal(await retry.count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('path-button')), true);
  // Said inside the open dialog: an engine that honours aria-modal reads nothing outside it.
  await page.waitForFunction(() =>
    document.querySelector('[data-testid="gallery-detail"] [data-testid="dialog-live-status"]')?.textContent?.includes('本地输出下载已重试。'),
  );
  await screenshot(page, 'gallery-detail-retried');

  // The card, reloaded, shows the written file; the job kept its other output.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await card.getByTestId('output-local-badge').waitFor();
  const stored = await page.evaluate(
    (id) => window.__TAVIK_SHELL__.invoke('list_jobs_page', { limit: 100, offset: 0, status: 'succeeded' }).then((answer) => answer.items.find((job) => job.id === id)),
    held.id,
  );
  assert.equal(stored.outputs.length, 2);
  assert.equal(stored.outputs.filter((output) => output.localPath).length, 2);
  assert.equal(stored.outputs.find((output) => output.remoteUrl === null).localPath.endsWith('.png'), true);
  assert.equal(stored.outputs.filter((output) => output.remoteUrl === 'https://cdn.tavik.example/images/other.png').length, 1);
  assert.deepEqual(pageErrors, []);
});
