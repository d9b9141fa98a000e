// The application shell in the loopback shell: onboarding, routes, rail and
// sidebar, counters, the output path, the theme, the settings view and the
// network indicator. Every test fails on any page error.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { insertJobs, seededDataHome, startFakeService, UI_CONTEXT, watchPage } from './interface-support.mjs';
import { openApp, startupRecoveryFinished, testLimit } from './support.mjs';
import { onTestEnd } from './cleanup.mjs';

const TEST_TIMEOUT_MS = testLimit(10);
// A wait has no clock of its own: the test's limit ends it (see waiting.mjs).
const WAIT = { timeout: 0 };

async function openInterface(t, { settings, jobs, route = '', context = {}, onboardingDismissed = false } = {}) {
  const dataHome = await seededDataHome(t, settings);
  const opened = await openApp(t, {
    dataHome,
    context: { ...UI_CONTEXT, ...context },
    beforePage: async (shell) => {
      if (!jobs) return;
      await startupRecoveryFinished(shell);
      insertJobs(shell.appDir, jobs);
    },
  });
  const problems = watchPage(opened.page);
  onTestEnd(t, () => assert.deepEqual(problems, []));
  if (onboardingDismissed) {
    await opened.page.addInitScript(() => sessionStorage.setItem('tavik-api-onboarding-dismissed', '1'));
  }
  if (route !== null) await opened.page.goto(`${opened.shell.url}#${route}`);
  return { ...opened, problems };
}

// The status bar's counters once they read `expected`, or what they last read.
async function countersOnce(page, expected) {
  try {
    await page.waitForFunction(
      (text) => document.querySelector('[data-testid="status-counters"]')?.textContent === text,
      expected,
      WAIT,
    );
  } catch {
    // The caller's comparison shows the difference.
  }
  return page.getByTestId('status-counters').textContent();
}

async function storedSettings(shell) {
  return JSON.parse(await readFile(path.join(shell.appDir, 'settings.json'), 'utf8'));
}

test('first start without a key: onboarding, its dismissal for the session, "未配置"', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page } = await openInterface(t);
  const dialog = page.getByRole('dialog', { name: '连接 Tavik AI' });
  await dialog.waitFor(WAIT);
  assert.equal(await page.getByTestId('service-state').textContent(), '未配置');
  assert.equal(await page.getByTestId('net-label').textContent(), '未配置 API Key');

  // A click on the backdrop keeps it; "稍后配置" puts it off for this window.
  await page.mouse.click(5, 5);
  assert.equal(await dialog.isVisible(), true);
  await page.getByRole('button', { name: '稍后配置' }).click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  await page.reload();
  await page.getByTestId('service-state').waitFor(WAIT);
  await page.getByTestId('status-counters').waitFor(WAIT);
  assert.equal(await dialog.count(), 0);

  // The service button brings it back; Escape closes it like "稍后配置".
  await page.getByTestId('service-button').click();
  await dialog.waitFor(WAIT);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached', ...WAIT });

  // Window operations and the version chip: whether the shell grants them or
  // not, a refusal never surfaces as an unhandled rejection.
  await page.getByRole('button', { name: '最小化' }).click();
  await page.getByRole('button', { name: '最大化' }).click();
  await page.locator('.title-strip').dblclick();
  await page.getByTestId('version-chip').click();
  await page.getByTestId('update-dialog').waitFor(WAIT);
  await page.keyboard.press('Escape');
  await page.getByTestId('update-dialog').waitFor({ state: 'detached', ...WAIT });

  // "我已复制密钥，去连接" leads to the settings onboarding.
  await page.getByTestId('service-button').click();
  await page.getByRole('button', { name: '我已复制密钥，去连接' }).click();
  await page.getByTestId('onboarding-card').waitFor(WAIT);
  assert.match(page.url(), /#\/settings\?onboarding=api-key$/);
});

test('routes, rail and sidebar normalise their query as one table', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t, { route: null });
  await page.addInitScript(() => sessionStorage.setItem('tavik-api-onboarding-dismissed', '1'));
  const table = [
    ['/', '#/create', 'rail-create', 'mode-text-to-image'],
    ['/create?mode=image-to-video', '#/create?mode=image-to-video', 'rail-create', 'mode-image-to-video'],
    ['/create?mode=nonsense', '#/create?mode=nonsense', 'rail-create', 'mode-text-to-image'],
    ['/jobs', '#/jobs', 'rail-jobs', 'status-queued'],
    ['/jobs?status=cancelled', '#/jobs?status=cancelled', 'rail-jobs', 'status-cancelled'],
    ['/jobs?status=all', '#/jobs?status=all', 'rail-jobs', 'status-all'],
    ['/gallery', '#/gallery', 'rail-gallery', 'gallery-all'],
    ['/gallery?type=image&page=0', '#/gallery?type=image&page=0', 'rail-gallery', 'gallery-image'],
    ['/gallery?type=gif&page=abc', '#/gallery?type=gif&page=abc', 'rail-gallery', 'gallery-all'],
    ['/settings', '#/settings', 'rail-settings', null],
    ['/about', '#/about', 'rail-about', null],
  ];
  for (const [route, hash, rail, entry] of table) {
    await page.goto(`${shell.url}#${route}`);
    await page.waitForFunction((expected) => location.hash === expected, hash, WAIT);
    // The hash changes before a lazily loaded view has rendered: wait for this route's own rail link.
    await page.locator(`.rail-link.active[data-testid="${rail}"]`).waitFor(WAIT);
    const expectedEntry = entry ?? (route === '/settings' ? '设置' : '软件信息');
    await page
      .waitForFunction(
        (expected) =>
          [...document.querySelectorAll('.context-entry.active')].some((e) => (e.dataset.testid ?? e.textContent) === expected),
        expectedEntry,
        WAIT,
      )
      .catch(() => {}); // the assertion below shows what is there instead
    assert.deepEqual(
      await page.locator('.rail-link.active').evaluateAll((links) => links.map((link) => link.dataset.testid)),
      [rail],
      route,
    );
    const active = await page.locator('.context-entry.active').evaluateAll((entries) => entries.map((e) => e.dataset.testid ?? e.textContent));
    assert.deepEqual(active, [expectedEntry], route);
  }

  // The rail's jobs link opens the queued filter, the sidebar writes its own query.
  await page.getByTestId('rail-jobs').click();
  await page.waitForFunction(() => location.hash === '#/jobs?status=queued', null, WAIT);
  await page.getByTestId('status-failed').click();
  await page.waitForFunction(() => location.hash === '#/jobs?status=failed', null, WAIT);
  await page.getByTestId('rail-gallery').click();
  await page.getByTestId('gallery-video').click();
  await page.waitForFunction(() => location.hash === '#/gallery?type=video', null, WAIT);
  await page.getByTestId('gallery-all').click();
  await page.waitForFunction(() => location.hash === '#/gallery', null, WAIT);
  await page.getByTestId('rail-create').click();
  await page.getByTestId('mode-text-to-video').click();
  await page.waitForFunction(() => location.hash === '#/create?mode=text-to-video', null, WAIT);
});

test('counters come from the database and follow a live job update without a reload', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const jobs = [
    { id: 'a1', status: 'running' },
    { id: 'a2', status: 'queued' },
    { id: 'a3', status: 'queued' },
    { id: 'a4', status: 'succeeded' },
    { id: 'a5', status: 'failed' },
  ];
  const { page, shell } = await openInterface(t, { jobs, route: null });
  // The job-updated stream is scripted: the program emits events only for
  // jobs it creates itself. The first connection only registers the page and
  // ends; the shell's reconnection then carries the update once released.
  let release;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  let streams = 0;
  await page.route('**/events', async (route) => {
    streams += 1;
    if (streams === 1) return route.fulfill({ status: 200, contentType: 'text/event-stream', body: ': subscribed\n\n' });
    if (streams > 2) return route.abort();
    await released;
    return route.fulfill({
      status: 200,
      contentType: 'text/event-stream',
      body: `: subscribed\n\nevent: generation://job-updated\ndata: ${JSON.stringify({
        id: 'a6', mode: 'text-to-image', model: 'm', input: { prompt: 'p' }, tavikTaskId: null, status: 'failed',
        syncStatus: null, syncStartedAt: null, lastSyncedAt: null, syncMessage: null, progress: null, outputs: [],
        error: null, rawResponse: null, createdAt: '2026-12-13T09:00:00+00:00', updatedAt: '2026-12-13T09:00:00+00:00',
      })}\n\n`,
    });
  });
  await page.addInitScript(() => sessionStorage.setItem('tavik-api-onboarding-dismissed', '1'));
  await page.goto(`${shell.url}#/create`);
  assert.equal(await countersOnce(page, '运行 1排队 2完成 1异常 1'), '运行 1排队 2完成 1异常 1');
  assert.equal(await page.getByTestId('failed-badge').textContent(), '1');
  assert.match(await page.getByTestId('active-tasks').textContent(), /3/);

  insertJobs(shell.appDir, [{ id: 'a6', status: 'failed', updatedAt: '2026-12-13T09:00:00+00:00' }]);
  release();
  assert.equal(await countersOnce(page, '运行 1排队 2完成 1异常 2'), '运行 1排队 2完成 1异常 2');
  assert.equal(await page.getByTestId('failed-badge').textContent(), '2');
});

test('the output path is copied on double click and the confirmation ends after 1.6 s', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t, {
    route: null,
    context: { permissions: ['clipboard-read', 'clipboard-write'] },
  });
  await page.clock.install();
  await page.addInitScript(() => sessionStorage.setItem('tavik-api-onboarding-dismissed', '1'));
  await page.goto(`${shell.url}#/create`);
  const expected = path.join(shell.appDir, 'output');
  await page.waitForFunction((dir) => document.querySelector('[data-testid="output-text"]')?.textContent === dir, expected, WAIT);
  assert.equal(await page.getByTestId('output-path').getAttribute('title'), `${expected}（双击复制完整路径）`);

  await page.getByTestId('output-path').dblclick();
  await page.getByTestId('output-copied').waitFor(WAIT);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected);
  await page.clock.runFor(1_000);
  await page.getByTestId('output-path').focus();
  await page.keyboard.press('Enter');
  await page.clock.runFor(1_000);
  assert.equal(await page.getByTestId('output-copied').count(), 1);
  await page.clock.runFor(700);
  await page.getByTestId('output-text').waitFor(WAIT);
});

test('the theme persists across a reload and is on the start-up screen before the scripts run', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page } = await openInterface(t);
  await page.getByRole('button', { name: '稍后配置' }).click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.equal(await page.evaluate(() => localStorage.getItem('tavik-oculo-theme')), 'dark');
  await page.getByRole('button', { name: '切换到浅色模式' }).click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');

  // Hold the shell script back: the start-up screen alone must be light.
  let releaseScript;
  const scriptHeld = new Promise((resolve) => {
    releaseScript = resolve;
  });
  await page.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
    await scriptHeld;
    await route.continue();
  });
  await page.reload({ waitUntil: 'commit' });
  await page.getByRole('status', { name: 'Tavik Oculo 正在启动' }).waitFor(WAIT);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.querySelector('.startup-title')).backgroundColor),
    'rgb(245, 242, 235)',
  );
  releaseScript();
  await page.getByRole('button', { name: '切换到深色模式' }).waitFor(WAIT);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
});

// What moves by itself, each in the state that sets it moving: the element's
// markup (none for the view itself, which is on the page), the moving part,
// the property read and its value while the system does not ask for less
// motion.
const MOVING = [
  ['the view rising into place', null, '.workspace .page', 'animationName', 'page-in'],
  ['a busy refresh button', '<button class="refresh-button spinning"><svg viewBox="0 0 24 24"></svg></button>', '.refresh-button.spinning svg', 'animationName', 'spin'],
  ['the light of a running job', '<span class="system-status busy"><span class="system-ring"></span></span>', '.system-ring', 'animationName', 'pulse'],
  ['the chip of a new version', '<button class="version-chip has-update">v0.3.0</button>', '.version-chip', 'animationName', 'chip-glow'],
  ['a connection being checked', '<button class="net-indicator checking"><span class="net-dot"></span></button>', '.net-dot', 'animationName', 'fade'],
  ['the onboarding emblem', '<div class="onboarding-emblem"><span class="core"></span></div>', '.core', 'animationName', 'core'],
  ['the start-up spinner', '<div class="startup-spinner"></div>', '.startup-spinner', 'animationName', 'startup-spin'],
  ['a button lifting under the pointer', '<button type="button">按钮</button>', 'button', 'transitionProperty', 'filter, transform'],
];

test('where the system asks for less motion, no view rises, no light pulses and no spinner turns', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page } = await openInterface(t, { settings: { apiKey: 'sk-motion-7f3a' }, route: '/jobs', onboardingDismissed: true });
  await page.locator('.workspace .page').waitFor(WAIT);
  // Each moving state put on the page beside the view, out of sight but drawn, so that it runs.
  await page.evaluate((rows) => {
    for (const [what, markup] of rows) {
      if (!markup) continue;
      const holder = document.createElement('div');
      holder.dataset.motionProbe = what;
      holder.style.cssText = 'position: fixed; left: -200px; top: 0; width: 100px;';
      holder.innerHTML = markup;
      document.body.append(holder);
    }
  }, MOVING);
  const read = () =>
    page.evaluate((rows) => {
      const values = Object.fromEntries(
        rows.map(([what, markup, selector, property]) => {
          const scope = markup ? document.querySelector(`[data-motion-probe="${what}"]`) : document;
          return [what, getComputedStyle(scope.querySelector(selector))[property]];
        }),
      );
      const running = document.getAnimations().filter((animation) => animation.playState === 'running').length;
      return { values, running };
    }, MOVING);

  await page.emulateMedia({ reducedMotion: 'no-preference' });
  const moving = await read();
  assert.deepEqual(moving.values, Object.fromEntries(MOVING.map(([what, , , , value]) => [what, value])));
  assert.ok(moving.running > 0, 'nothing runs even without the preference');

  await page.emulateMedia({ reducedMotion: 'reduce' });
  const still = await read();
  assert.deepEqual(still.values, Object.fromEntries(MOVING.map(([what, , , property]) => [what, 'none'])));
  assert.equal(still.running, 0);
});

test('settings: native validation, the key hint, "不限制" and restored default models', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t, {
    settings: { apiKey: 'sk-stored-abcd', defaultImageModel: 'old-image', defaultVideoModel: 'old-video' },
    route: '/settings',
  });
  await page.getByTestId('key-status').waitFor(WAIT);
  await page.waitForFunction(() => document.querySelector('[data-testid="key-status"]')?.textContent === '已保存 ••••abcd', null, WAIT);
  // The key's line may come from the application's own reading of the
  // settings; the form is filled from the view's, one answer later.
  await page.waitForFunction(() => document.querySelector('[data-testid="image-model-input"]')?.value === 'old-image', null, WAIT);

  // A polling interval of 1 is refused by the page's own validation: nothing is saved.
  await page.getByTestId('polling-input').fill('1');
  await page.getByTestId('save-settings').click();
  assert.equal(await page.getByTestId('polling-input').evaluate((input) => input.validity.rangeUnderflow), true);
  assert.equal(await page.getByTestId('saved-text').count(), 0);
  await page.getByTestId('polling-input').fill('301');
  await page.getByTestId('save-settings').click();
  assert.equal(await page.getByTestId('saved-text').count(), 0);
  await page.getByTestId('polling-input').fill('15');

  // Unticking "不限制" proposes 120 minutes; 4 is refused.
  await page.getByTestId('no-limit').uncheck();
  assert.equal(await page.getByTestId('sync-limit-input').inputValue(), '120');
  await page.getByTestId('sync-limit-input').fill('4');
  await page.getByTestId('save-settings').click();
  assert.equal(await page.getByTestId('saved-text').count(), 0);
  await page.getByTestId('sync-limit-input').fill('90');

  await page.getByTestId('restore-models').click();
  assert.equal(await page.getByTestId('image-model-input').inputValue(), 'tavik-image-2.1-flash');
  await page.getByTestId('save-settings').click();
  await page.getByTestId('saved-text').waitFor(WAIT);

  const stored = await storedSettings(shell);
  assert.equal(stored.apiKey, 'sk-stored-abcd', 'an empty key field keeps the stored key');
  assert.equal(stored.pollingIntervalSeconds, 15);
  assert.equal(stored.autoSyncLimitMinutes, 90);
  assert.equal(stored.defaultImageModel, 'tavik-image-2.1-flash');
  assert.equal(stored.defaultVideoModel, 'tavik-video-v2.0');
  assert.equal(await page.getByTestId('key-status').textContent(), '已保存 ••••abcd');

  // Typing 0 ticks "不限制" and disables the field again.
  await page.getByTestId('sync-limit-input').fill('0');
  assert.equal(await page.getByTestId('no-limit').isChecked(), true);
  assert.equal(await page.getByTestId('sync-limit-input').isDisabled(), true);
});

test('the sync-limit field as a table: only a typed 0 ticks "不限制"; empty, 4 and 1441 block the save with the range message', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t, { settings: { apiKey: 'sk-stored-abcd', autoSyncLimitMinutes: 90 }, route: '/settings' });
  const field = page.getByTestId('sync-limit-input');
  const noLimit = page.getByTestId('no-limit');
  await page.waitForFunction(() => document.querySelector('[data-testid="sync-limit-input"]')?.value === '90', null, WAIT);
  const rangeMessage = '请输入 5 到 1440 之间的整数分钟数；不限制请勾选“不限制”。';
  const table = [
    // typed, ticked afterwards, saved value or null when the save is blocked
    ['', false, null],
    ['0', true, 0],
    ['4', false, null],
    ['5', false, 5],
    ['1440', false, 1440],
    ['1441', false, null],
  ];
  for (const [typed, ticked, stored] of table) {
    if (await noLimit.isChecked()) await noLimit.uncheck();
    await field.fill(typed);
    assert.equal(await noLimit.isChecked(), ticked, `"${typed}" ticks 不限制: ${ticked}`);
    assert.equal(await field.isDisabled(), ticked, `"${typed}" disables the field: ${ticked}`);
    await page.getByTestId('save-settings').click();
    if (stored === null) {
      assert.equal(await field.evaluate((input) => input.validationMessage), rangeMessage, `"${typed}"`);
      assert.equal(await page.getByTestId('saved-text').count(), 0, `"${typed}" was saved`);
    } else {
      await page.getByTestId('saved-text').waitFor(WAIT);
      assert.equal((await storedSettings(shell)).autoSyncLimitMinutes, stored, `"${typed}"`);
    }
    if (stored === null) continue;
    // A blocked save never reaches the code that clears "设置已保存。": start the next row without it.
    await page.reload();
    await page.getByTestId('save-settings').waitFor(WAIT);
    await page.waitForFunction((value) => document.querySelector('[data-testid="sync-limit-input"]')?.value === String(value), stored, WAIT);
  }

  // An emptied field keeps every digit typed next.
  if (await noLimit.isChecked()) await noLimit.uncheck();
  await field.fill('');
  await field.pressSequentially('75');
  assert.equal(await field.inputValue(), '75');
  assert.equal(await noLimit.isChecked(), false);
});

test('onboarding to a saved key: empty key refused, a 401 explained, then a 200 saved and monitored', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const service = await startFakeService(t);
  const { page, shell } = await openInterface(t, {
    settings: { apiBaseUrl: service.apiBaseUrl },
    // As after "我已复制密钥，去连接": the dialog is already behind the user.
    onboardingDismissed: true,
    route: '/settings?onboarding=api-key',
  });
  await page.getByTestId('onboarding-card').waitFor(WAIT);
  await page.waitForFunction(() => document.activeElement?.dataset.testid === 'api-key-input', null, WAIT);

  // An empty key: no request at all.
  await page.getByRole('button', { name: '保存并测试连接' }).click();
  await page.getByTestId('onboarding-failure').waitFor(WAIT);
  assert.equal(await page.getByTestId('onboarding-message').textContent(), '请先粘贴刚刚创建的 Tavik API Key。');
  assert.deepEqual(await page.getByTestId('failure-hints').locator('li').allTextContents(), [
    '请粘贴完整的 API Key，注意不要包含前后空格。',
  ]);
  assert.deepEqual(await service.requests(), []);

  // A refused key: the result's message, the key hints and the details; nothing saved.
  await service.script('GET', '/v1/models', [{ status: 401, body: { error: { message: 'invalid key' } } }]);
  await page.getByTestId('api-key-input').fill('  sk-wrong-1234  ');
  await page.getByRole('button', { name: '保存并测试连接' }).click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid="onboarding-message"]')?.textContent === 'Tavik API Gateway 可访问，但 API Key 未通过认证。',
    null,
    WAIT,
  );
  assert.deepEqual(await page.getByTestId('failure-hints').locator('li').allTextContents(), [
    '密钥无效、已撤销或没有访问权限。',
    '返回 Tavik AI 平台重新复制，必要时创建新密钥。',
  ]);
  await page.getByText('查看详细原因').click();
  assert.match(await page.getByTestId('failure-details').textContent(), /状态码：401/);
  const [refused] = await service.requests();
  assert.equal(refused.headers.authorization, 'Bearer sk-wrong-1234');
  assert.equal((await storedSettings(shell)).apiKey ?? null, null);

  // An accepted key is saved; the status bar and the indicator follow.
  await service.script('GET', '/v1/models', []);
  await page.getByTestId('api-key-input').fill('sk-right-5678');
  await page.getByRole('button', { name: '保存并测试连接' }).click();
  await page.getByText('Tavik Oculo 已点亮').waitFor(WAIT);
  assert.equal((await storedSettings(shell)).apiKey, 'sk-right-5678');
  assert.equal(await page.getByTestId('connection-result').isVisible(), true);
  assert.equal(await page.getByRole('button', { name: '保存设置' }).count(), 0);
  await page.waitForFunction(() => document.querySelector('[data-testid="service-state"]')?.textContent === '已配置', null, WAIT);
  await page.waitForFunction(
    () => ['连接良好', '连接波动'].includes(document.querySelector('[data-testid="net-label"]')?.textContent),
    null,
    WAIT,
  );
  await page.getByRole('button', { name: '开始创作' }).click();
  await page.waitForFunction(() => location.hash === '#/create?mode=text-to-image', null, WAIT);
});

test("the indicator's drop-down and its health line after a 401", { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const service = await startFakeService(t);
  await service.script('GET', '/v1/models', [{ status: 401, body: { error: { message: 'invalid key' } } }]);
  const { page } = await openInterface(t, {
    settings: { apiBaseUrl: service.apiBaseUrl, apiKey: 'sk-revoked-0000' },
    route: '/create',
  });
  await page.waitForFunction(() => document.querySelector('[data-testid="net-label"]')?.textContent === '认证失败', null, WAIT);
  const indicator = page.getByTestId('net-indicator');
  assert.equal(await indicator.getAttribute('title'), '认证失败');
  await indicator.click();
  const dropdown = page.getByTestId('net-dropdown');
  await dropdown.waitFor(WAIT);
  assert.equal(await page.getByTestId('net-status-code').textContent(), '401');
  assert.notEqual((await page.getByTestId('net-diagnosis').textContent()).trim(), '');
  assert.match(await dropdown.textContent(), /检测地址/);

  // "立即检测" probes again; a click elsewhere closes the drop-down.
  await service.script('GET', '/v1/models', []);
  await page.getByTestId('net-probe').click();
  await page.waitForFunction(
    () => ['连接良好', '连接波动'].includes(document.querySelector('[data-testid="net-label"]')?.textContent),
    null,
    WAIT,
  );
  await page.mouse.click(700, 400);
  await dropdown.waitFor({ state: 'detached', ...WAIT });
});
