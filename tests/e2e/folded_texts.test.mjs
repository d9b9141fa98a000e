// Long texts from the service shown as a few lines, with a toggle "全部" /
// "收起" that opens them in place: a service error of tens of kilobytes in
// the result panel and in its job card, a long diagnostic line, and the
// desktop's long reason in the gallery's detail dialog. Drawn whole, one such
// text stretched the panel or the card over dozens of screens. Every test
// fails on any page error.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { commandUrl, eventually, openConfiguredApp, text } from './create_support.mjs';
import { goTo, testLimit } from './support.mjs';
import { makeJob, seedJobs, timeAgo } from './seed.mjs';

const TEST_TIMEOUT_MS = testLimit(10);
// A wait has no clock of its own: the test's limit ends it (see waiting.mjs).
const WAIT = { timeout: 0 };

/**
 * Checks one folded text (`textId`, its toggle `toggleId`, inside `box`):
 * folded to at most `lines` lines with the box within the window; the toggle
 * named by what it opens, pressed by keys, shows `whole` in full and folds
 * it again, keeping the focus and staying in view.
 */
async function checkFolded(page, { box, textId, toggleId, name, lines = 4, whole }) {
  const body = box.getByTestId(textId);
  const toggle = box.getByTestId(toggleId);
  const viewport = page.viewportSize();
  // A network warning comes and goes with the monitor's readings, which a busy
  // machine can change between two measures: the box is measured without it.
  const measure = async () => ({
    // Taken out of the layout for the measure and put back at once, within
    // one task: nothing is drawn meanwhile. (Subtracting their height would
    // be wrong where the box has a minimum height its content stays under.)
    box: await box.evaluate((element) => {
      const warnings = [...element.querySelectorAll('.warning-text')];
      const displays = warnings.map((warning) => warning.style.display);
      for (const warning of warnings) warning.style.display = 'none';
      const height = element.getBoundingClientRect().height;
      warnings.forEach((warning, index) => {
        warning.style.display = displays[index];
      });
      return height;
    }),
    ...(await body.evaluate((element) => ({
      shown: element.clientHeight,
      whole: element.scrollHeight,
      line: parseFloat(getComputedStyle(element).lineHeight),
    }))),
  });

  const folded = await measure();
  assert.ok(folded.shown <= lines * folded.line + 1, `${textId} shows ${folded.shown} px, more than ${lines} lines of ${folded.line} px`);
  assert.ok(folded.box <= viewport.height, `${textId}: its box is ${folded.box} px high in a window of ${viewport.height}`);
  assert.equal((await toggle.textContent()).trim(), '全部');
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  assert.equal(await toggle.getAttribute('aria-label'), `显示全部${name}`);
  assert.equal(await toggle.getAttribute('aria-controls'), await body.getAttribute('id'));
  // The whole text is in the page even while folded: the fold only draws less of it.
  assert.equal(await body.textContent(), whole);

  await toggle.focus();
  await page.keyboard.press('Enter');
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  assert.equal(await toggle.getAttribute('aria-label'), `收起${name}`);
  assert.equal((await toggle.textContent()).trim(), '收起');
  const open = await measure();
  assert.ok(open.whole <= open.shown + 1, `${textId} is still cut when open: ${JSON.stringify(open)}`);
  assert.ok(open.shown >= 3 * folded.shown, `${textId} did not open: ${JSON.stringify({ folded, open })}`);

  // Folded again from the end of the text, far below: the toggle keeps the focus and comes back into view.
  await toggle.scrollIntoViewIfNeeded();
  await page.keyboard.press('Space');
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  // Folded as before; the box's height may differ in a fraction of a device pixel once scrolled.
  const refolded = await measure();
  assert.deepEqual({ ...refolded, box: folded.box }, folded);
  assert.ok(Math.abs(refolded.box - folded.box) < 1, `${textId}: its box was ${folded.box} px high folded, ${refolded.box} px folded again`);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), toggleId);
  // In view: within the workspace that scrolls (above the creation view's toolbar over its bottom), or the window.
  const place = await toggle.evaluate((element) => {
    const { top, bottom } = element.getBoundingClientRect();
    const area = element.closest('.workspace')?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
    const toolbar = element.closest('.create-page')?.querySelector('.create-toolbar')?.getBoundingClientRect().top;
    const limit = Math.min(area.bottom, toolbar ?? Infinity);
    return top >= area.top && bottom <= limit ? 'in view' : `at ${Math.round(top)}–${Math.round(bottom)}, the view shows ${Math.round(area.top)}–${Math.round(limit)}`;
  });
  assert.equal(place, 'in view', `${toggleId} after folding`);
}

test('a 48 KiB service error is folded in the result panel and in its job card, and opens whole', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  // More than the back end keeps: it stores the first 48 KiB and says it cut the rest.
  const message = `上游网关返回错误页：${Array.from({ length: 7000 }, (_, i) => `gateway-frame-${i}`).join(' ')}`;
  await fake.script('POST', '/v1/images/generations', [{ status: 500, body: { error: { message } } }]);
  // In the job list beside it: a short error (nothing to fold) and a diagnostic line of 48 KiB.
  const source = `dns: ${'resolver-timeout '.repeat(2900)}`;
  const diagnosed = makeJob({
    status: 'failed',
    updatedAt: timeAgo(3600),
    error: { code: 'network_error', message: '网络连接失败', detail: { category: 'network', source } },
  });
  const short = makeJob({ status: 'failed', updatedAt: timeAgo(7200), error: { code: 'api_error', message: '配额不足', detail: null } });
  await page.goto(app.shell.url);
  await page.getByTestId('app-version').waitFor(WAIT);
  await seedJobs(page, [diagnosed, short]);

  await page.goto(`${app.shell.url}#/create?mode=text-to-image`);
  await eventually(() => page.getByTestId('image-model-input').inputValue(), 'tavik-image-2.1-flash');
  await page.getByTestId('submit-button').click();
  assert.equal(await eventually(() => text(page, 'result-status'), '失败'), '失败');
  const shown = await page.getByTestId('result-error-message').textContent();
  assert.ok(shown.startsWith('上游网关返回错误页：gateway-frame-0 '), shown.slice(0, 80));
  assert.match(shown.slice(-40), /…（已截断，原文 \d+ 字节）$/);
  assert.ok(Buffer.byteLength(shown) > 47 * 1024, `${Buffer.byteLength(shown)} bytes shown`);
  // The job's event may show the failure before the command has answered;
  // the panel is measured once the answer is in too (重新生成 is free again).
  assert.equal(await eventually(() => page.getByTestId('result-retry').isEnabled(), true), true);

  await checkFolded(page, {
    box: page.getByTestId('result-panel'),
    textId: 'result-error-message',
    toggleId: 'result-error-toggle',
    name: '错误信息',
    whole: shown,
  });

  await goTo(page, '#/jobs?status=failed');
  const cardOf = (id) => page.locator(`[data-testid="job-card"][data-job-id="${id}"]`);
  const failedId = await page
    .locator('[data-testid="job-card"]')
    .first()
    .evaluate((card) => card.dataset.jobId);
  await cardOf(diagnosed.id).waitFor(WAIT);
  const cases = [
    { id: failedId, textId: 'job-error-message', toggleId: 'job-error-toggle', name: '错误信息', whole: shown },
    {
      id: diagnosed.id,
      textId: 'job-error-detail',
      toggleId: 'job-error-detail-toggle',
      name: '诊断信息',
      whole: `分类: network\n底层错误: ${source}`,
    },
  ];
  for (const step of cases) await checkFolded(page, { box: cardOf(step.id), ...step });
  // A text that fits has no toggle.
  for (const id of [diagnosed.id, short.id]) {
    assert.equal(await cardOf(id).getByTestId('job-error-toggle').count(), 0, `${id}: the short message`);
  }
  assert.equal(await cardOf(short.id).getByTestId('job-error-message').textContent(), '配额不足');
  assert.deepEqual(pageErrors, []);
});

test("the gallery detail folds the desktop's long reason beside its buttons, and its prompt toggle says whether it is open", { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  const prompt = '雪'.repeat(260);
  await page.goto(app.shell.url);
  await page.getByTestId('app-version').waitFor(WAIT);
  await seedJobs(page, [
    makeJob({
      input: { prompt, imageUrls: [], localImagePaths: [] },
      outputs: [{ outputType: 'image', remoteUrl: 'https://cdn.tavik.example/images/long-reason.png' }],
    }),
  ]);
  const reason = `Operation not supported: ${'no-handler-for-this-address '.repeat(60)}`.trim();
  await page.route(commandUrl('plugin:opener|open_url'), (route) =>
    route.fulfill({
      status: 400,
      contentType: 'application/json',
      body: JSON.stringify(`Failed to open https://cdn.tavik.example/images/long-reason.png: ${reason}`),
    }),
  );
  await goTo(page, '#/gallery');
  await page.getByTestId('gallery-card').locator('.gallery-card-prompt').click();
  const dialog = page.getByTestId('gallery-detail');
  await dialog.waitFor(WAIT);

  const promptToggle = dialog.getByTestId('detail-prompt-toggle');
  assert.equal(await promptToggle.getAttribute('aria-expanded'), 'false');
  assert.equal(await promptToggle.getAttribute('aria-label'), '显示全部 Prompt');
  await promptToggle.click();
  assert.equal(await promptToggle.getAttribute('aria-expanded'), 'true');
  assert.equal(await promptToggle.getAttribute('aria-label'), '收起 Prompt');
  assert.equal((await dialog.getByTestId('detail-prompt').textContent()).trim(), `${prompt} 收起`);

  await dialog.getByRole('button', { name: 'https://cdn.tavik.example/images/long-reason.png' }).click();
  await dialog.getByTestId('detail-open-error').waitFor(WAIT);
  const foot = dialog.locator('.gallery-detail-foot');
  const footHeight = () => foot.evaluate((element) => element.getBoundingClientRect().height);
  const folded = await footHeight();
  assert.ok(folded < 120, `the footer is ${folded} px high`);
  await checkFolded(page, {
    box: dialog,
    textId: 'detail-open-error',
    toggleId: 'detail-open-error-toggle',
    name: '错误信息',
    lines: 2,
    whole: `打开远程地址失败: 系统无法打开: ${reason}`,
  });
  const refolded = await footHeight();
  assert.ok(Math.abs(refolded - folded) < 1, `the footer was ${folded} px high, ${refolded} px folded again`);
  assert.deepEqual(pageErrors, []);
});
