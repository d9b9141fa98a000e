// The creation view end to end: the page, the loopback shell with the real
// commands, and the fake Tavik service. Every test fails on any page error.

import assert from 'node:assert/strict';
import { mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { onTestEnd } from './cleanup.mjs';

import { UI_CONTEXT } from './interface-support.mjs';
import { goTo, openApp, testLimit } from './support.mjs';
import { readUntil } from './waiting.mjs';
import {
  answerFileDialog,
  commandUrl,
  eventually,
  eventuallyMatch,
  openConfiguredApp,
  pickableFiles,
  plainPng,
  recordAnnouncements,
  screenshot,
  sentArgs,
  text,
} from './create_support.mjs';

const TEST_TIMEOUT_MS = testLimit(10);

async function openCreate(app, mode = 'text-to-image') {
  await app.page.goto(`${app.shell.url}#/create?mode=${mode}`);
  await app.page.getByTestId('generation-form').waitFor();
  // The view takes the stored models once the settings have loaded.
  await eventually(() => app.page.getByTestId(mode.endsWith('image') ? 'image-model-input' : 'video-model-input').inputValue(),
    mode.endsWith('image') ? 'tavik-image-2.1-flash' : 'tavik-video-v2.0');
}

/**
 * Where the element with this test id lies: "in view" when wholly between the
 * workspace's top and the submit toolbar over its bottom, else its place.
 */
function placeInWorkspace(page, testId) {
  return page.getByTestId(testId).evaluate((element) => {
    const box = element.getBoundingClientRect();
    const area = document.querySelector('.workspace').getBoundingClientRect();
    const toolbar = document.querySelector('.create-toolbar').getBoundingClientRect();
    return box.top >= area.top - 0.5 && box.bottom <= Math.min(area.bottom, toolbar.top) + 0.5
      ? 'in view'
      : `at ${Math.round(box.top)}–${Math.round(box.bottom)}, the workspace shows ${Math.round(area.top)}–${Math.round(toolbar.top)}`;
  });
}

/**
 * Records, in the page, every status and progress the result panel draws
 * (each change once, in order); returns a reader of what it recorded.
 */
async function recordPanelStates(page) {
  await page.evaluate(() => {
    const states = [];
    const note = () => {
      const status = document.querySelector('[data-testid="result-status"]')?.textContent.trim();
      const progress = document.querySelector('[data-testid="result-progress"]')?.textContent.trim();
      const state = status ? `${status} ${progress}` : null;
      if (state && states[states.length - 1] !== state) states.push(state);
    };
    new MutationObserver(note).observe(document.body, { childList: true, characterData: true, subtree: true });
    window.__panelStates = states;
  });
  return () => page.evaluate(() => window.__panelStates.slice());
}

async function submit(page) {
  await page.getByTestId('submit-button').click();
}

/** Every address the page uses as a link or a media source. */
function addressesInPage(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('[href], [src]')].map((element) => element.getAttribute('href') ?? element.getAttribute('src')),
  );
}

test('text-to-image end to end, several times: the finished panel, the local preview, the remote link and the counters', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  await openCreate(app);
  await screenshot(page, 'text-to-image-empty');
  const announced = await recordAnnouncements(page);

  for (let round = 1; round <= 3; round += 1) {
    await submit(page);
    // The panel lets go of the previous job before the request leaves the page.
    assert.equal(await eventually(() => Promise.resolve(sentArgs(app.sent, 'generate_image').length), round), round);
    // An event may arrive before the command's answer: the panel must still end finished.
    assert.equal(await eventually(() => text(page, 'result-status'), '已完成'), '已完成', `round ${round}`);
    assert.equal(await eventually(() => text(page, 'result-progress'), '100%'), '100%');
    await page.getByTestId('output-local-badge').waitFor();
    const src = await page.getByTestId('output-image').getAttribute('src');
    assert.match(src, /^blob:/, 'a downloaded file is shown from its bytes, never by its path');
    assert.equal(await page.getByTestId('output-remote-link').getAttribute('href'), `${fake.origin}/files/default.png`);
    assert.equal(await page.getByTestId('output-remote-link').getAttribute('rel'), 'noopener noreferrer');
    // Each ending is said, the same words again each time. Endings within a
    // second of each other are said together, so the next request waits for it.
    const said = Array(round).fill('图片已生成');
    assert.deepEqual(await eventually(announced, said), said, `round ${round}`);
  }
  await screenshot(page, 'text-to-image-finished');
  assert.equal(await page.getByTestId('live-status').getAttribute('role'), 'status');

  const requests = sentArgs(app.sent, 'generate_image');
  assert.equal(requests.length, 3);
  assert.deepEqual(requests[0], {
    input: {
      model: 'tavik-image-2.1-flash',
      prompt: 'A cinematic wide shot of a quiet futuristic city at sunrise, soft light, highly detailed',
      size: '1024x1024',
      n: 1,
    },
  });

  // The shell counts the jobs and the gallery from the job-updated events, without a reload.
  assert.match(await eventuallyMatch(() => text(page, 'status-counters'), /完成 3/), /完成 3/);
  await page.getByRole('button', { name: '打开作品' }).click();
  await page.waitForURL(/#\/gallery$/);
  assert.match(await eventuallyMatch(() => text(page, 'gallery-image'), /3/), /3/);
  assert.deepEqual(pageErrors, []);
});

test('a failed generation shows the service message as text, a dropped connection its diagnostic lines, then 重新生成 succeeds', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  const markup = '<img src=x onerror="window.__pwned=1"><b id="bold">配额</b>';
  await fake.script('POST', '/v1/images/generations', [
    { status: 500, body: { error: { message: markup } } },
    { closeWithoutAnswer: true },
  ]);
  await openCreate(app);
  const announced = await recordAnnouncements(page);
  await submit(page);
  assert.equal(await eventually(() => text(page, 'result-status'), '失败'), '失败');
  const message = await text(page, 'result-error-message');
  assert.ok(message.includes(markup), message);
  // The failure is said with the service's message, as text.
  const [said] = await eventually(announced, [`任务失败：${message}`]);
  assert.equal(said, `任务失败：${message}`);
  assert.equal(await page.locator('[data-testid="result-error"] img, #bold').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await text(page, 'result-retry'), '重新生成');
  await screenshot(page, 'text-to-image-failed-markup');

  // A request that fails on the way carries the request's diagnostic lines.
  await page.getByTestId('result-retry').click();
  await eventually(() => Promise.resolve(sentArgs(app.sent, 'generate_image').length), 2);
  const detail = await eventuallyMatch(() => text(page, 'result-error-detail'), /请求: POST/);
  assert.match(detail, /^分类: /m);
  assert.match(detail, /^请求: POST .*\/images\/generations$/m);
  assert.equal(await text(page, 'result-status'), '失败');
  await screenshot(page, 'text-to-image-failed-diagnostics');

  await fake.script('POST', '/v1/images/generations', []);
  await page.getByTestId('result-retry').click();
  assert.equal(await eventually(() => text(page, 'result-status'), '已完成'), '已完成');
  assert.equal(sentArgs(app.sent, 'generate_image').length, 3);
  assert.deepEqual(pageErrors, []);
});

test('text-to-video end to end: queued, running with progress, then the playing video', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  await fake.script('GET', '/v1/videos/task_default', [
    { body: { id: 'task_default', object: 'video', status: 'queued', progress: 0 } },
    { body: { id: 'task_default', object: 'video', status: 'processing', progress: 40 } },
    { body: { id: 'task_default', object: 'video', status: 'completed', progress: 100, video_url: `${fake.origin}/files/clip.webm` } },
  ]);
  await openCreate(app, 'text-to-video');
  await screenshot(page, 'text-to-video-form');
  const announced = await recordAnnouncements(page);
  const panelStates = await recordPanelStates(page);
  await submit(page);

  // Every state the panel drew, as the page recorded it: a state that lasts
  // one polling interval is seen however slowly this test reads the page.
  const drawn = await readUntil(
    async () => ((await page.getByTestId('output-video').count()) > 0 ? panelStates() : null),
    (states) => Array.isArray(states) && states.includes('已完成 100%'),
    'the finished video in the panel',
  );
  // When a state is missing, what the page said instead and what it asked for.
  const seenText = `states drawn: ${(drawn ?? []).join(', ')}; form: ${await text(page, 'form-message').catch(() => '-')}; ` +
    `error: ${await text(page, 'generation-error').catch(() => '-')}; commands: ${app.sent.map((entry) => entry.command).join(', ')}`;
  const order = ['排队中 0%', '生成中 40%', '已完成 100%'].map((state) => (drawn ?? []).indexOf(state));
  assert.ok(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1])), seenText);
  const video = page.getByTestId('output-video');
  assert.match(await video.getAttribute('src'), /^blob:/);
  assert.equal(await video.getAttribute('preload'), 'metadata');
  // The downloaded clip really plays: a decoded frame and a known length.
  const playable = await page.waitForFunction(() => {
    const element = document.querySelector('[data-testid="output-video"]');
    if (element?.error) return { error: element.error.code };
    // A failed load puts the preview's line in the player's place.
    if (document.querySelector('[data-testid="output-video-failed"]')) return { error: 'the failure line' };
    return element && element.readyState >= 2 && element.duration > 0 ? { readyState: element.readyState, duration: element.duration } : null;
  });
  const state = await playable.jsonValue();
  assert.equal(state.error, undefined, 'the video element failed to decode the clip');
  assert.ok(state.readyState >= 2 && state.duration > 0, JSON.stringify(state));
  assert.deepEqual(sentArgs(app.sent, 'create_video_task')[0], {
    input: { model: 'tavik-video-v2.0', prompt: 'A cinematic wide shot of a quiet futuristic city at sunrise, soft light, highly detailed', width: 1152, height: 768, numFrames: 121, frameRate: 24 },
  });
  await screenshot(page, 'text-to-video-finished');
  assert.deepEqual(await eventually(announced, ['视频已完成']), ['视频已完成']);
  assert.deepEqual(pageErrors, []);
});

test('video parameters are checked before sending, with the alert banner', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  await openCreate(app, 'text-to-video');
  await page.getByText('高级视频参数').click();
  await page.getByTestId('video-num-frames').fill('100');
  await page.getByTestId('video-num-frames').press('Enter');
  assert.equal(
    await text(page, 'video-parameter-errors'),
    '总帧数必须满足 8n + 1，例如 81、121、241 或 441。',
  );
  // Enter commits the field and sends nothing.
  assert.equal(await page.getByTestId('global-alert').count(), 0);
  await submit(page);
  await page.getByTestId('global-alert').waitFor();
  assert.match(await text(page, 'global-alert'), /总帧数必须满足 8n \+ 1/);
  await screenshot(page, 'text-to-video-invalid');
  assert.equal(sentArgs(app.sent, 'create_video_task').length, 0);

  // 18 s at 24 FPS is 441 frames, above the 409 of the landscape size; the fix lowers it to the cap.
  await page.getByRole('button', { name: '约 18 秒' }).click();
  assert.match(await text(page, 'video-parameter-errors'), /当前分辨率 1152×768 下视频总帧数最多为 409/);
  await page.getByTestId('video-fix-frames').click();
  assert.equal(await page.getByTestId('video-num-frames').inputValue(), '409');
  assert.equal(await page.getByTestId('video-parameter-errors').count(), 0);
  assert.deepEqual(pageErrors, []);
});

test('image-to-image: the four-image limit, a file that is no image, removing a card, and the request keys per mode', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  const files = await pickableFiles(t, ['a.png', 'b.png', 'c.png', 'd.png', 'e.png', 'fake.png'], { notAnImage: ['fake.png'] });
  await openCreate(app, 'image-to-image');

  await answerFileDialog(page, [files[5]]);
  await page.getByTestId('pick-images').click();
  assert.equal(await eventually(() => text(page, 'image-import-message'), '文件内容与图片格式不匹配'), '文件内容与图片格式不匹配');
  assert.equal(await page.getByTestId('reference-card').count(), 0);

  await answerFileDialog(page, files.slice(0, 5));
  await page.getByTestId('pick-images').click();
  assert.equal(
    await eventually(() => text(page, 'image-import-message'), '最多支持 4 张输入图片，已导入前 4 张。'),
    '最多支持 4 张输入图片，已导入前 4 张。',
  );
  assert.equal(await page.getByTestId('reference-card').count(), 4);
  const previews = await page.locator('[data-testid="reference-card"] img').evaluateAll((images) => images.map((image) => image.src));
  assert.equal(previews.length, 4);
  for (const src of previews) assert.match(src, /^blob:/);
  // Each preview is a copy made at the card's size in device pixels, not the file.
  const sizes = await page.locator('[data-testid="reference-card"] img').evaluateAll(async (images) => {
    await Promise.all(images.map((image) => image.decode()));
    return images.map((image) => [image.naturalWidth / devicePixelRatio, image.naturalHeight / devicePixelRatio]);
  });
  assert.deepEqual(sizes, Array(4).fill([100, 74]));
  await screenshot(page, 'image-to-image-four-images');

  // A picked file's own object URL, made while its size is read, is already
  // freed; removing a card frees its preview and no other.
  const beforeRemoval = await page.evaluate(() => window.__objectUrls);
  assert.deepEqual(beforeRemoval.made.filter((url) => !previews.includes(url) && !beforeRemoval.freed.includes(url)), []);
  await page.getByTestId('reference-card').nth(1).getByRole('button', { name: '删除' }).click();
  assert.equal(await page.getByTestId('reference-card').count(), 3);
  const freed = await page.evaluate(() => window.__objectUrls.freed);
  assert.deepEqual(freed.filter((url) => previews.includes(url)), [previews[1]]);
  assert.match(await text(page, 'submit-summary'), /3 张参考图/);

  await page.getByTestId('prompt-input').fill('Change the sky to dusk, keep the original composition');
  await submit(page);
  await eventually(() => text(page, 'result-status'), '已完成');
  const [imageRequest] = sentArgs(app.sent, 'generate_image');
  const paths = imageRequest.input.localImagePaths;
  assert.equal(paths.length, 3);
  assert.equal(imageRequest.input.localImagePath, paths[0]);
  assert.equal(imageRequest.input.image, '');

  // In text-to-image the held images are not sent, though the summary still counts them.
  await page.goto(`${app.shell.url}#/create?mode=text-to-image`);
  await page.getByTestId('image-prompt-assistant').waitFor();
  await submit(page);
  await eventually(() => text(page, 'result-status'), '已完成');
  const textRequest = sentArgs(app.sent, 'generate_image')[1].input;
  for (const key of ['image', 'localImagePath', 'localImagePaths', 'images']) assert.ok(!(key in textRequest), key);
  assert.deepEqual(pageErrors, []);
});

test('a late answer stays in the mode that asked', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  await page.route(commandUrl('generate_image'), async (route) => {
    await held;
    await route.continue();
  });
  await openCreate(app);
  await submit(page);
  await page.getByTestId('result-waiting').waitFor();
  await page.goto(`${app.shell.url}#/create?mode=text-to-video`);
  await page.getByTestId('video-prompt-assistant').waitFor();
  // The request is still held: the shared submit button says so.
  assert.equal(await text(page, 'submit-button'), '正在提交...');
  release();
  await eventually(() => Promise.resolve(sentArgs(app.sent, 'generate_image').length), 1);
  // The button lets go once the answer has been put in place, and the shell
  // counts the finished job from its event: both have landed by then.
  assert.equal(await eventually(() => text(page, 'submit-button'), '创建视频任务'), '创建视频任务');
  assert.match(await eventuallyMatch(() => text(page, 'status-counters'), /完成 1/), /完成 1/);
  assert.equal(await page.getByTestId('result-empty').count(), 1);
  await page.goto(`${app.shell.url}#/create?mode=text-to-image`);
  assert.equal(await eventually(() => text(page, 'result-status'), '已完成'), '已完成');
  assert.deepEqual(pageErrors, []);
});

test('a picture the service sends inline is shown in the result panel and the gallery as a downloaded one is', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  const picture = plainPng(8, 6, 2);
  await fake.script('POST', '/v1/images/generations', [
    { body: { created: 1, data: [{ b64_json: picture.toString('base64') }] } },
  ]);
  await openCreate(app);
  await submit(page);
  assert.equal(await eventually(() => text(page, 'result-status'), '已完成'), '已完成');
  await page.getByTestId('output-local-badge').waitFor();
  const shown = (image) =>
    image.evaluate(async (element) => {
      await element.decode();
      return { src: element.getAttribute('src').slice(0, 5), width: element.naturalWidth, height: element.naturalHeight };
    });
  assert.deepEqual(await shown(page.getByTestId('output-image')), { src: 'blob:', width: 8, height: 6 });
  await screenshot(page, 'inline-picture-result');

  await page.getByRole('button', { name: '打开作品' }).click();
  await page.waitForURL(/#\/gallery$/);
  const card = page.getByTestId('gallery-card');
  await card.locator('img').waitFor();
  assert.deepEqual(await shown(card.locator('img')), { src: 'blob:', width: 8, height: 6 });
  await screenshot(page, 'inline-picture-gallery');
  assert.deepEqual(pageErrors, []);
});

test('an output address that is javascript: is never used as a link or a source', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  await fake.script('POST', '/v1/images/generations', [
    { body: { created: 1, data: [{ url: 'javascript:window.__pwned=1' }] } },
  ]);
  await openCreate(app);
  await submit(page);
  await page.locator('[data-testid="result-status"]').filter({ hasNotText: '生成中' }).waitFor();
  await page.getByTestId('output-preview').first().waitFor();
  const addresses = await addressesInPage(page);
  assert.ok(addresses.every((address) => !/^\s*javascript:/i.test(address)), JSON.stringify(addresses));
  assert.equal(await page.getByTestId('output-remote-link').count(), 0);
  assert.equal(await text(page, 'output-none'), '当前输出没有可预览资源。');
  await screenshot(page, 'unsafe-address');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(pageErrors, []);
});

// Two programs; three widths, four modes and two presses in each.
test('a refused press puts its reason into an assertive region and into view, at 1440, 1200 and 960 px, each time', { timeout: testLimit(3 * 4 * 2, 2) }, async (t) => {
  const configured = await openConfiguredApp(t);
  // A program with no stored key, its onboarding dialog put off.
  await configured.page.goto(configured.shell.url);
  const keyless = await openApp(t, { context: UI_CONTEXT });
  await keyless.page.addInitScript(() => sessionStorage.setItem('tavik-api-onboarding-dismissed', '1'));
  await keyless.page.goto(keyless.shell.url);
  const cases = [
    [configured, 'image-to-image', '图生模式需要选择本地图片或输入图片 URL。'],
    [configured, 'image-to-video', '图生模式需要选择本地图片或输入图片 URL。'],
    [keyless, 'text-to-image', '请先在设置中保存 Tavik API Key。'],
    [keyless, 'text-to-video', '请先在设置中保存 Tavik API Key。'],
  ];
  for (const viewport of [{ width: 1440, height: 900 }, { width: 1200, height: 820 }, { width: 960, height: 680 }]) {
    for (const [app, mode, reason] of cases) {
      const { page } = app;
      const where = `${mode} at ${viewport.width} px`;
      await page.setViewportSize(viewport);
      // A fresh view each time, at the top of the form.
      await goTo(page, '#/about');
      await page.getByTestId('view-AboutView').waitFor();
      await goTo(page, `#/create?mode=${mode}`);
      await page.getByTestId('generation-form').waitFor();
      const region = page.getByTestId('form-message-region');
      // The region is there before its text is, so that its first text is heard.
      assert.equal(await region.getAttribute('role'), 'alert', where);
      assert.equal((await region.textContent()).trim(), '', where);
      for (let press = 1; press <= 2; press += 1) {
        await page.locator('.workspace').evaluate((workspace) => {
          workspace.scrollTop = 0;
        });
        await submit(page);
        assert.equal(await eventually(() => region.textContent().then((value) => value.trim()), reason), reason, `${where}, press ${press}`);
        assert.equal(await eventually(() => placeInWorkspace(page, 'form-message'), 'in view'), 'in view', `${where}, press ${press}`);
      }
      if (viewport.width === 960 && mode === 'image-to-image') await screenshot(page, 'refusal-in-view-960');
    }
  }
  assert.equal(sentArgs(configured.sent, 'generate_image').length + sentArgs(configured.sent, 'create_video_task').length, 0);
  assert.deepEqual(configured.pageErrors, []);
  assert.deepEqual(keyless.pageErrors, []);
});

test('a picture the back end can decode stays attached, with a placeholder where no preview can be made; one it cannot leaves nothing behind', { timeout: 2 * TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  const folder = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-picked-'));
  onTestEnd(t, () => rm(folder, { recursive: true, force: true }));
  const picked = {
    // 144 MB of grey pixels decoded as they are, 576 MB at the page's 4 bytes a pixel.
    grey: [path.join(folder, 'grey-12000.png'), plainPng(12000, 12000, 0)],
    // The PNG signature and no picture: the engine cannot read it, the back end decides at submission.
    unreadable: [path.join(folder, 'unreadable.png'), Buffer.concat([plainPng(1, 1, 0).subarray(0, 8), Buffer.alloc(64)])],
    // 768 MiB of RGB pixels, past what one decode may hold.
    huge: [path.join(folder, 'rgb-16384.png'), plainPng(16384, 16384, 2, { pixels: false })],
  };
  for (const [file, bytes] of Object.values(picked)) await writeFile(file, bytes);
  assert.ok(picked.grey[1].length < 300_000, `${picked.grey[1].length} bytes`);
  const inputFolder = path.join(app.shell.appDir, 'input', 'images');
  const storedInputs = () => readdir(inputFolder).catch(() => []);
  await openCreate(app, 'image-to-image');

  await answerFileDialog(page, [picked.huge[0]]);
  await page.getByTestId('pick-images').click();
  const refusal = '图片尺寸过大（16384 × 16384 像素），超出可处理的上限，未导入。';
  assert.equal(await eventually(() => text(page, 'image-import-message'), refusal), refusal);
  assert.equal(await page.getByTestId('reference-card').count(), 0);
  assert.deepEqual(await storedInputs(), []);

  await answerFileDialog(page, [picked.grey[0], picked.unreadable[0]]);
  await page.getByTestId('pick-images').click();
  assert.equal(await eventually(() => page.getByTestId('reference-card').count(), 2), 2);
  await eventually(() => text(page, 'pick-images'), '继续添加图片');
  assert.equal(await page.getByTestId('image-import-message').count(), 0);
  assert.equal(await page.locator('[data-testid="reference-card"] img').count(), 0);
  assert.deepEqual(
    await page.getByTestId('reference-placeholder').allTextContents().then((texts) => texts.map((value) => value.trim())),
    ['无法生成预览，图片仍会提交', '无法生成预览，图片仍会提交'],
  );
  assert.equal((await storedInputs()).length, 2);
  await screenshot(page, 'image-to-image-placeholders');

  // Without the unreadable file, the large grey picture goes through.
  await page.getByTestId('reference-card').nth(1).getByRole('button', { name: '删除' }).click();
  await page.getByTestId('prompt-input').fill('Keep the composition, warm the light');
  await submit(page);
  assert.equal(
    await eventually(() => text(page, 'result-status'), '已完成'),
    '已完成',
    await text(page, 'result-error-message').catch(() => '-'),
  );
  const [request] = sentArgs(app.sent, 'generate_image');
  assert.equal(request.input.localImagePaths.length, 1);
  assert.match(request.input.localImagePath, /\.png$/);
  assert.deepEqual(pageErrors, []);
});
