// Where the keyboard focus goes when the control that holds it is busy or
// goes away (sending a request, deleting a job), the network indicator's
// drop-down as a disclosure, and the status bar's output path pressed by
// keys. A focus dropped to the page's body would send the next Tab back to
// the title bar. Every test fails on any page error.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { commandUrl, eventually, openConfiguredApp, text } from './create_support.mjs';
import { seededDataHome, UI_CONTEXT, watchPage } from './interface-support.mjs';
import { makeJob, seedJobs, timeAgo } from './seed.mjs';
import { openApp } from './support.mjs';
import { onTestEnd } from './cleanup.mjs';

const TEST_TIMEOUT_MS = 180_000;
const WAIT = { timeout: 30_000 };

/** The focused element: its test id, else its tag and text, and whether it lies inside `selector`. */
function focused(page, selector = null) {
  return page.evaluate((scope) => {
    const active = document.activeElement;
    if (!active || active === document.body) return { name: 'body', inside: false };
    const name = active.dataset.testid ?? `${active.tagName.toLowerCase()}:${active.textContent.trim().slice(0, 20)}`;
    return { name, inside: Boolean(scope && document.querySelector(scope)?.contains(active)), jobId: active.dataset.jobId };
  }, selector);
}

/**
 * Holds the calls of one command until the test lets each go: `held()`
 * resolves once the next call is waiting, `release()` lets the oldest go on
 * to the shell, `count()` tells how many calls the page made.
 */
async function gate(page, command) {
  const waiting = [];
  const arrivals = [];
  let calls = 0;
  await page.route(commandUrl(command), async (route) => {
    calls += 1;
    await new Promise((resolve) => {
      waiting.push(resolve);
      arrivals.shift()?.();
    });
    await route.continue();
  });
  return {
    held: () => (waiting.length > 0 ? Promise.resolve() : new Promise((resolve) => arrivals.push(resolve))),
    release: () => waiting.shift()(),
    count: () => calls,
  };
}

async function openInterface(t, { settings, context = {} } = {}) {
  const dataHome = await seededDataHome(t, settings);
  const opened = await openApp(t, { dataHome, context: { ...UI_CONTEXT, ...context } });
  const problems = watchPage(opened.page);
  onTestEnd(t, () => assert.deepEqual(problems, []));
  await opened.page.addInitScript(() => sessionStorage.setItem('tavik-api-onboarding-dismissed', '1'));
  return opened;
}

test('生成图片 keeps the focus on the held button while the request runs and after; a retry keeps it in the result panel', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  await fake.script('POST', '/v1/images/generations', [{ status: 500, body: { error: { message: '配额不足' } } }]);
  const sending = await gate(page, 'generate_image');
  await page.goto(`${app.shell.url}#/create?mode=text-to-image`);
  await page.getByTestId('generation-form').waitFor(WAIT);

  await page.getByTestId('submit-button').focus();
  await page.keyboard.press('Enter');
  await sending.held();
  // Busy: the button still has the focus, says so and is held.
  assert.equal((await focused(page)).name, 'submit-button');
  assert.equal(await text(page, 'submit-button'), '正在提交...');
  assert.equal(await page.getByTestId('submit-button').getAttribute('aria-disabled'), 'true');
  // Pressed again meanwhile, it sends nothing.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  // A pointer press too (forced: the page's own guard, not the test's checks, must stop it).
  await page.getByTestId('submit-button').click({ force: true });
  assert.equal(sending.count(), 1);

  sending.release();
  assert.equal(await eventually(() => text(page, 'result-status'), '失败'), '失败');
  assert.equal(await eventually(() => text(page, 'submit-button'), '生成图片'), '生成图片');
  assert.equal(await page.getByTestId('submit-button').getAttribute('aria-disabled'), null);
  assert.equal((await focused(page)).name, 'submit-button');
  // The focus is where it was: Shift+Tab reaches the button beside it, not the end of the window.
  await page.keyboard.press('Shift+Tab');
  assert.equal((await focused(page)).name, 'button:清空本次创作');

  // "重新生成" goes away with the error it answers: the focus stays in the result panel.
  await fake.script('POST', '/v1/images/generations', []);
  await page.getByTestId('result-retry').focus();
  await page.keyboard.press('Enter');
  await sending.held();
  assert.equal((await focused(page)).name, 'result-panel');
  sending.release();
  assert.equal(await eventually(() => text(page, 'result-status'), '已完成'), '已完成');
  assert.equal((await focused(page)).name, 'result-panel');
  assert.equal(sending.count(), 2);
  assert.deepEqual(pageErrors, []);
});

test('删除记录 hands the focus to the next card, else the one before, else the empty list', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t, { settings: { apiKey: 'sk-delete-7f3a' } });
  await page.goto(shell.url);
  await page.getByTestId('app-version').waitFor(WAIT);
  const ids = ['job-a', 'job-b', 'job-c', 'job-d'];
  await seedJobs(
    page,
    ids.map((id, index) => makeJob({ id, status: index === 2 ? 'failed' : 'succeeded', createdAt: timeAgo(100 * (index + 1)) })),
  );
  page.on('dialog', (dialog) => dialog.accept());
  const deleting = await gate(page, 'delete_job');
  await page.goto(`${shell.url}#/jobs?status=all`);
  await page.locator('.job-card').nth(3).waitFor(WAIT);
  const order = () => page.locator('.job-card').evaluateAll((cards) => cards.map((card) => card.dataset.jobId));
  assert.deepEqual(await order(), ids, 'newest first');

  const deleteButton = (id) => page.locator(`.job-card[data-job-id="${id}"] .danger-action`);
  // The second card: held while the deletion runs, with the focus on it.
  await deleteButton('job-b').focus();
  await page.keyboard.press('Enter');
  await deleting.held();
  assert.equal((await focused(page)).name, 'button:正在删除...');
  assert.equal(await deleteButton('job-b').getAttribute('aria-disabled'), 'true');
  deleting.release();
  await page.locator('.job-card[data-job-id="job-b"]').waitFor({ state: 'detached', ...WAIT });
  assert.deepEqual(await eventually(async () => (await focused(page)).jobId, 'job-c'), 'job-c', 'the next card');
  // The next Tab goes on inside that card.
  await page.keyboard.press('Tab');
  assert.equal((await focused(page, '.job-card[data-job-id="job-c"]')).inside, true);

  // The last card: the one before it.
  await deleteButton('job-d').focus();
  await page.keyboard.press('Enter');
  await deleting.held();
  deleting.release();
  await page.locator('.job-card[data-job-id="job-d"]').waitFor({ state: 'detached', ...WAIT });
  assert.equal(await eventually(async () => (await focused(page)).jobId, 'job-c'), 'job-c', 'the card before');

  // A batch deletion of all that is left: the empty list's notice.
  await page.locator('.batch-select input').focus();
  await page.keyboard.press('Space');
  await page.locator('.batch-toolbar button').focus();
  await page.keyboard.press('Enter');
  await page.getByTestId('jobs-empty').waitFor(WAIT);
  assert.equal(await eventually(async () => (await focused(page)).name, 'jobs-empty'), 'jobs-empty');
  assert.equal(deleting.count(), 2);
});

test("the network indicator is a disclosure: aria-expanded, Escape and leaving close it, the focus goes back to its button", { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t, {
    settings: { apiKey: 'sk-disclosure-7f3a', apiBaseUrl: 'http://127.0.0.1:9/v1' },
  });
  await page.goto(`${shell.url}#/create`);
  const button = page.getByTestId('net-indicator');
  const dropdown = page.getByTestId('net-dropdown');
  await page.locator('.net-indicator.disconnected').waitFor(WAIT);
  assert.equal(await button.getAttribute('aria-expanded'), 'false');

  // Enter opens it, the focus stays on the button, which names the drop-down it controls.
  await button.focus();
  await page.keyboard.press('Enter');
  await dropdown.waitFor(WAIT);
  assert.equal(await button.getAttribute('aria-expanded'), 'true');
  assert.equal(await button.getAttribute('aria-controls'), await dropdown.getAttribute('id'));
  assert.equal((await focused(page)).name, 'net-indicator');
  await page.keyboard.press('Escape');
  await dropdown.waitFor({ state: 'detached', ...WAIT });
  assert.equal(await button.getAttribute('aria-expanded'), 'false');
  assert.equal((await focused(page)).name, 'net-indicator');

  // Escape from inside it: closed, and the focus back on the button.
  await page.keyboard.press('Space');
  await dropdown.waitFor(WAIT);
  await page.keyboard.press('Tab');
  assert.equal((await focused(page, '[data-testid="net-dropdown"]')).inside, true);
  await page.keyboard.press('Escape');
  await dropdown.waitFor({ state: 'detached', ...WAIT });
  assert.equal((await focused(page)).name, 'net-indicator');

  // A click on its text keeps it open; "立即检测" keeps the focus (and it open) while it checks.
  await page.keyboard.press('Enter');
  await dropdown.waitFor(WAIT);
  await page.locator('.net-figures').click();
  await page.getByTestId('net-probe').focus();
  await page.keyboard.press('Enter');
  assert.equal(await dropdown.count(), 1);
  assert.equal((await focused(page)).name, 'net-probe');

  // Tab past its last control: the focus has left, so it closes.
  for (let i = 0; i < 10 && (await button.getAttribute('aria-expanded')) === 'true'; i += 1) {
    await page.keyboard.press('Tab');
  }
  await dropdown.waitFor({ state: 'detached', ...WAIT });
  assert.equal(await button.getAttribute('aria-expanded'), 'false');
  assert.equal((await focused(page)).name, 'output-path', 'the next control of the status bar');

  // Shift+Tab from the button while open leaves backwards: closed as well.
  await button.focus();
  await page.keyboard.press('Enter');
  await dropdown.waitFor(WAIT);
  await page.keyboard.press('Shift+Tab');
  await dropdown.waitFor({ state: 'detached', ...WAIT });
  assert.equal((await focused(page)).name, 'service-button');
});

test('the output path copies on Space as on Enter', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t, { context: { permissions: ['clipboard-read', 'clipboard-write'] } });
  await page.goto(`${shell.url}#/create`);
  const expected = await eventually(
    () => page.getByTestId('output-text').textContent({ timeout: 1_000 }),
    `${shell.appDir}/output`,
  );
  assert.equal(expected, `${shell.appDir}/output`);
  await page.getByTestId('output-path').focus();
  for (const key of ['Space', 'Enter']) {
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await page.keyboard.press(key);
    await page.getByTestId('output-copied').waitFor(WAIT);
    assert.equal(await eventually(() => page.evaluate(() => navigator.clipboard.readText()), expected), expected, key);
    assert.equal((await focused(page)).name, 'output-path');
  }
});

test('the workspace is scrolled by keys where a view has nothing focusable', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t, { context: { viewport: { width: 960, height: 680 } } });
  await page.goto(`${shell.url}#/about`);
  await page.getByTestId('about-title').waitFor(WAIT);
  const workspace = page.locator('main.workspace');
  assert.ok(await workspace.evaluate((element) => element.scrollHeight > element.clientHeight), 'the about view scrolls at 960 × 680');
  // Reached by Tab like any control, from the last control of the sidebar.
  await page.locator('.context-entry').last().focus();
  await page.keyboard.press('Tab');
  assert.equal(await workspace.evaluate((element) => element === document.activeElement), true);
  await page.keyboard.press('End');
  await page.waitForFunction(() => document.querySelector('main.workspace').scrollTop > 0, null, WAIT);
  // Named by the page's heading.
  assert.equal(await workspace.getAttribute('aria-labelledby'), 'page-title');
  assert.equal(await page.getByTestId('page-title').getAttribute('id'), 'page-title');
});
