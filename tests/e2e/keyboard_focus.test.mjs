// Where the keyboard focus goes when the control that holds it is busy or
// goes away (sending a request, deleting a job), the network indicator's
// drop-down as a disclosure, and the status bar's output path pressed by
// keys. A focus dropped to the page's body would send the next Tab back to
// the title bar. Every test fails on any page error.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { answerFileDialog, commandUrl, eventually, openConfiguredApp, pickableFiles, text } from './create_support.mjs';
import { seededDataHome, UI_CONTEXT, watchPage } from './interface-support.mjs';
import { makeJob, seedJobs, timeAgo } from './seed.mjs';
import { openApp, testLimit } from './support.mjs';
import { onTestEnd, runningTestSignal } from './cleanup.mjs';

const TEST_TIMEOUT_MS = testLimit(10);
// A wait has no clock of its own: the test's limit ends it (see waiting.mjs).
const WAIT = { timeout: 0 };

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

/**
 * The focused element in words: its test id, a page button's number, else
 * its accessible name or text, with its tag.
 */
function focusName(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return 'body';
    if (active.dataset.page) return `page-button:${active.dataset.page}`;
    if (active.dataset.testid) return active.dataset.testid;
    const words = (active.getAttribute('aria-label') ?? active.textContent ?? '').trim().slice(0, 24);
    return `${active.tagName.toLowerCase()}:${words}`;
  });
}

// One route a command and page, standing for the whole test: the cases take
// turns holding it. Routing a command afresh for each case, and taking the
// route away after it, switched the browser's request interception off and
// on again between two presses, and a press that came right after the new
// route was set sometimes went out unrouted.
const standingRoutes = new WeakMap();

async function standingRoute(page, command) {
  let routes = standingRoutes.get(page);
  if (!routes) {
    routes = new Map();
    standingRoutes.set(page, routes);
  }
  let standing = routes.get(command);
  if (!standing) {
    standing = { hold: null };
    routes.set(command, standing);
    const route = standing;
    await page.route(commandUrl(command), async (request) => {
      if (route.hold) await route.hold(request);
      else await request.continue().catch(() => {});
    });
  }
  return standing;
}

/** Holds every call of `command` until `release()`; `stop()` takes the hold away. */
async function holdCommand(page, command) {
  let calls = 0;
  let releaseAll;
  const released = new Promise((resolve) => {
    releaseAll = resolve;
  });
  let arrived;
  const arrival = new Promise((resolve) => {
    arrived = resolve;
  });
  const handler = async (route) => {
    calls += 1;
    arrived();
    await released;
    // Taken away meanwhile (the hold stopped), the call has gone on already.
    await route.continue().catch(() => {});
  };
  const standing = await standingRoute(page, command);
  standing.hold = handler;
  // A press that asked nothing holds the case until the test's limit, which
  // then ends this wait so that the case says where the focus was.
  const ended = runningTestSignal();
  const held = () =>
    Promise.race([
      arrival,
      new Promise((_, reject) => {
        ended?.addEventListener('abort', () => reject(new Error(`${command} was never called`)), { once: true });
      }),
    ]);
  const stop = async () => {
    if (standing.hold === handler) standing.hold = null;
  };
  return { held, release: () => releaseAll(), count: () => calls, stop };
}

// Sixteen cases, each a new document and a press.
test('a pressed control keeps the focus, or hands it to the start of what changed: never to the page', { timeout: testLimit(2 * 16) }, async (t) => {
  // No key stored, so that the onboarding dialog opens by itself at start.
  const { page, shell } = await openApp(t, { dataHome: await seededDataHome(t), context: UI_CONTEXT });
  const problems = watchPage(page);
  onTestEnd(t, () => assert.deepEqual(problems, []));
  await page.goto(shell.url);
  await page.getByTestId('app-version').waitFor(WAIT);
  // 45 finished jobs of one picture each: three pages of jobs, four of works.
  await seedJobs(
    page,
    Array.from({ length: 45 }, (_, i) =>
      makeJob({ updatedAt: timeAgo(1000 - i), outputs: [{ outputType: 'image', remoteUrl: `https://cdn.tavik.example/images/${i}.png` }] }),
    ),
  );

  let loads = 0;
  /** A new document at `hash`, with the onboarding dialog put off for the session or not. */
  async function load(hash, { onboarding = false } = {}) {
    loads += 1;
    await page.evaluate((show) => {
      if (show) sessionStorage.removeItem('tavik-api-onboarding-dismissed');
      else sessionStorage.setItem('tavik-api-onboarding-dismissed', '1');
    }, onboarding);
    await page.goto(`${shell.url}?load=${loads}${hash}`);
    await page.getByTestId('app-version').waitFor(WAIT);
    if (onboarding) {
      await page.getByTestId('onboarding-dialog').waitFor(WAIT);
      await page.waitForFunction(() => document.querySelector('[data-testid="onboarding-dialog"]')?.contains(document.activeElement), null, WAIT);
    }
  }
  const shows = (testId, expected) => () =>
    page.waitForFunction(([id, want]) => document.querySelector(`[data-testid="${id}"]`)?.textContent.trim() === want, [testId, expected], WAIT);
  const firstJobCard = '.jobs-list > .job-card:first-child';
  const pictures = await pickableFiles(t, ['a.png', 'b.png', 'c.png']);
  const cards = page.locator('[data-testid="reference-card"]');
  /** The image-to-image form with the first `count` pictures attached, and the file dialog answering `next`. */
  async function attach(count, next = []) {
    await load('#/create?mode=image-to-image');
    await page.getByTestId('pick-images').waitFor(WAIT);
    if (count > 0) {
      await answerFileDialog(page, pictures.slice(0, count));
      await page.getByTestId('pick-images').click();
      await cards.nth(count - 1).waitFor(WAIT);
      await shows('pick-images', '继续添加图片')();
    }
    await answerFileDialog(page, next);
  }
  /** Done once `count` cards are shown, the import over, and card `n` (from 1) holds `name`. */
  const attached = (count, n = 0, name = '') => async () => {
    await page.waitForFunction(
      ([want, nth, file]) => {
        const shown = document.querySelectorAll('[data-testid="reference-card"]');
        return shown.length === want && (!nth || shown[nth - 1].textContent.includes(file));
      },
      [count, n, name],
      WAIT,
    );
    if (count > 0) await shows('pick-images', '继续添加图片')();
  };
  const removeOf = (n) => `[data-testid="reference-card"]:nth-child(${n}) [data-testid="reference-remove"]`;

  // Each case: where it starts, the control pressed and how, the command held
  // meanwhile (the control must keep the focus, held with aria-disabled, and
  // ignore a second press), what shows that it is done, where the focus is
  // then, and where the next key takes it.
  const cases = [
    {
      name: '下一页 of the jobs, to a middle page',
      arrange: async () => {
        await load('#/jobs?status=all');
        await shows('jobs-page-text', '第 1 / 3 页')();
      },
      target: '.jobs-pagination button:has-text("下一页")',
      key: 'Enter',
      command: 'list_jobs_page',
      held: 'button:下一页',
      done: shows('jobs-page-text', '第 2 / 3 页'),
      focus: 'button:下一页',
      next: ['Shift+Tab', 'button:上一页'],
    },
    {
      name: '下一页 of the jobs, to the last page, where it is disabled',
      arrange: async () => {
        await load('#/jobs?status=all');
        await shows('jobs-page-text', '第 1 / 3 页')();
        await page.locator('.jobs-pagination button:has-text("下一页")').click();
        await shows('jobs-page-text', '第 2 / 3 页')();
      },
      target: '.jobs-pagination button:has-text("下一页")',
      key: 'Enter',
      command: 'list_jobs_page',
      held: 'button:下一页',
      done: shows('jobs-page-text', '第 3 / 3 页'),
      focus: 'job-card',
      focusInside: firstJobCard,
      next: ['Tab', { inside: firstJobCard }],
    },
    {
      name: 'a page number of the gallery',
      arrange: async () => {
        await load('#/gallery');
        await shows('gallery-range', '显示第 1–12 项， 共 45 项')();
      },
      target: '[data-page="2"]',
      key: 'Enter',
      command: 'list_gallery_items_page',
      held: 'page-button:2',
      // Another page's button, clicked meanwhile, goes nowhere either.
      stray: '[data-page="4"]',
      done: shows('gallery-range', '显示第 13–24 项， 共 45 项'),
      focus: 'page-button:2',
      next: ['Tab', 'page-button:3'],
    },
    {
      name: '下一页 of the gallery, to the last page, where it is disabled',
      arrange: async () => {
        await load('#/gallery?page=3');
        await shows('gallery-range', '显示第 25–36 项， 共 45 项')();
      },
      target: '.gallery-pagination button:has-text("下一页")',
      key: 'Enter',
      command: 'list_gallery_items_page',
      held: 'button:下一页',
      stray: '[data-page="1"]',
      done: shows('gallery-range', '显示第 37–45 项， 共 45 项'),
      focus: 'page-button:4',
      next: ['Shift+Tab', 'page-button:3'],
    },
    {
      name: '刷新任务, held while the jobs reload',
      arrange: async () => {
        await load('#/jobs?status=all');
        await shows('jobs-page-text', '第 1 / 3 页')();
      },
      target: '[aria-label="刷新任务"]',
      key: 'Enter',
      command: 'list_jobs_page',
      held: 'button:刷新任务',
      done: () => page.waitForFunction(() => document.querySelector('[aria-label="刷新任务"]')?.getAttribute('aria-disabled') === null, null, WAIT),
      focus: 'button:刷新任务',
      next: ['Tab', 'status-all'],
    },
    {
      name: '刷新作品, held while the works reload',
      arrange: async () => {
        await load('#/gallery');
        await shows('gallery-range', '显示第 1–12 项， 共 45 项')();
      },
      target: '[aria-label="刷新作品"]',
      key: 'Space',
      command: 'list_gallery_items_page',
      held: 'button:刷新作品',
      done: () => page.waitForFunction(() => document.querySelector('[aria-label="刷新作品"]')?.getAttribute('aria-disabled') === null, null, WAIT),
      focus: 'button:刷新作品',
      next: ['Tab', 'gallery-all'],
    },
    {
      name: '保存设置',
      arrange: async () => {
        await load('#/settings');
        await page.getByTestId('save-settings').waitFor(WAIT);
      },
      target: 'save-settings',
      key: 'Enter',
      command: 'save_settings',
      held: 'save-settings',
      done: () => page.getByTestId('saved-text').waitFor(WAIT),
      focus: 'save-settings',
      next: ['Tab', 'test-connection'],
    },
    {
      name: '测试连接',
      arrange: async () => {
        await load('#/settings');
        await page.getByTestId('test-connection').waitFor(WAIT);
      },
      target: 'test-connection',
      key: 'Enter',
      command: 'test_tavik_connection',
      held: 'test-connection',
      done: () => page.getByTestId('connection-result').waitFor(WAIT),
      focus: 'test-connection',
      next: ['Shift+Tab', 'save-settings'],
    },
    {
      name: '稍后配置 in the onboarding dialog that opened by itself: the first control of the view',
      arrange: () => load('#/create?mode=text-to-image', { onboarding: true }),
      target: 'onboarding-later',
      key: 'Enter',
      done: () => page.getByTestId('onboarding-dialog').waitFor({ state: 'detached', ...WAIT }),
      focus: 'button:写作建议',
      next: ['Tab', 'button:自由输入'],
    },
    {
      name: 'Escape in the onboarding dialog that opened by itself: the same',
      arrange: () => load('#/create?mode=text-to-image', { onboarding: true }),
      key: 'Escape',
      done: () => page.getByTestId('onboarding-dialog').waitFor({ state: 'detached', ...WAIT }),
      focus: 'button:写作建议',
      next: ['Tab', 'button:自由输入'],
    },
    {
      name: '我已复制密钥，去连接: the key field it leads to',
      arrange: () => load('#/create?mode=text-to-image', { onboarding: true }),
      target: 'onboarding-continue',
      key: 'Enter',
      done: () => page.getByTestId('onboarding-card').waitFor(WAIT),
      focus: 'api-key-input',
      next: ['Tab', 'summary:高级连接设置'],
    },
    {
      name: '选择本地图片, held while the picture imports',
      arrange: () => attach(0, [pictures[0]]),
      target: 'pick-images',
      key: 'Enter',
      command: 'import_input_image',
      held: 'pick-images',
      done: attached(1),
      focus: 'pick-images',
      next: ['Tab', 'clear-images'],
    },
    {
      name: '继续添加图片, held while the picture imports; 清除全部 is held too',
      arrange: () => attach(1, [pictures[1]]),
      target: 'pick-images',
      key: 'Space',
      command: 'import_input_image',
      held: 'pick-images',
      // Pressed meanwhile, 清除全部 would drop the first picture: two cards show it did not.
      stray: '[data-testid="clear-images"]',
      done: attached(2, 2, 'b.png'),
      focus: 'pick-images',
      next: ['Shift+Tab', 'image-url-input'],
    },
    {
      name: '清除全部: the add button beside it',
      arrange: () => attach(2),
      target: 'clear-images',
      key: 'Enter',
      done: attached(0),
      focus: 'pick-images',
      next: ['Tab', 'image-model-input'],
    },
    {
      name: "a middle card's 删除: the next card's",
      arrange: () => attach(3),
      target: removeOf(2),
      key: 'Enter',
      done: attached(2, 2, 'c.png'),
      focus: 'reference-remove',
      focusInside: '[data-testid="reference-card"]:nth-child(2)',
      next: ['Shift+Tab', { inside: '[data-testid="reference-card"]:nth-child(1)' }],
    },
    {
      name: "the last card's 删除: the one before",
      arrange: () => attach(2),
      target: removeOf(2),
      key: 'Enter',
      done: attached(1, 1, 'a.png'),
      focus: 'reference-remove',
      focusInside: '[data-testid="reference-card"]:nth-child(1)',
      next: ['Tab', 'image-model-input'],
    },
    {
      name: "the only card's 删除: the add button",
      arrange: () => attach(1),
      target: removeOf(1),
      key: 'Enter',
      done: attached(0),
      focus: 'pick-images',
      next: ['Tab', 'image-model-input'],
    },
    {
      name: '退出引导: the first control of the plain settings',
      arrange: async () => {
        await load('#/settings?onboarding=api-key');
        // The view puts the focus into the key field once the settings are read: that comes first.
        await page.waitForFunction(() => document.activeElement?.dataset.testid === 'api-key-input', null, WAIT);
      },
      target: 'leave-onboarding',
      key: 'Enter',
      done: () => page.getByTestId('onboarding-card').waitFor({ state: 'detached', ...WAIT }),
      focus: 'api-key-input',
      next: ['Tab', 'summary:高级连接设置'],
    },
  ];

  const isInside = (selector) => page.evaluate((scope) => Boolean(document.querySelector(scope)?.contains(document.activeElement)), selector);
  // Every command a case holds is routed before the first case loads its
  // document, so that no route is first set up just before a press: on a busy
  // machine a press once changed the page with no call seen by a route set up
  // that late.
  for (const command of new Set(cases.map((step) => step.command).filter(Boolean))) await standingRoute(page, command);
  for (const step of cases) await t.test(step.name, async () => {
    await step.arrange();
    if (step.target) {
      const target = /^[.[]/.test(step.target) ? page.locator(step.target) : page.getByTestId(step.target);
      // A load that the view makes by itself (a page shown before its counts
      // came, say) holds the control too: the press waits until it is free,
      // and until the control it focused is still the one in the page.
      const ready = () =>
        target.evaluate((el) => el.isConnected && document.activeElement === el && el.getAttribute('aria-disabled') !== 'true' && !el.disabled);
      assert.equal(await eventually(async () => (await ready()) || (await target.focus(), ready()), true), true, `${step.target} focused and free`);
    }
    const hold = step.command ? await holdCommand(page, step.command) : null;
    try {
      await page.keyboard.press(step.key);
      if (hold) {
        // A press that asked nothing says where the focus was and what the page showed.
        await hold.held().catch(async (failure) => {
          const state = await page.evaluate(() => ({ focus: document.activeElement?.outerHTML.slice(0, 160), main: document.querySelector('main')?.innerText.slice(-400) }));
          // The test has failed by its limit already: only the standard error still reaches the log.
          process.stderr.write(`${step.name}: ${failure.message}: ${JSON.stringify(state)}\n`);
          throw new Error(`${failure.message}: ${JSON.stringify(state)}`);
        });
        assert.equal(await focusName(page), step.held, 'the focus while it works');
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-disabled')), 'true', 'held while it works');
        // Pressed again meanwhile, it asks nothing more.
        await page.keyboard.press(step.key);
        if (step.stray) await page.locator(step.stray).dispatchEvent('click');
        assert.equal(hold.count(), 1, 'one call');
        hold.release();
      }
      await step.done();
      if (hold) assert.equal(hold.count(), 1, 'one call in all');
    } finally {
      hold?.release();
      await hold?.stop();
    }
    assert.equal(await eventually(() => focusName(page), step.focus), step.focus, 'the focus once done');
    if (step.focusInside) assert.equal(await isInside(step.focusInside), true, step.focusInside);
    const [key, expected] = step.next;
    await page.keyboard.press(key);
    if (typeof expected === 'string') assert.equal(await focusName(page), expected, key);
    else assert.equal(await isInside(expected.inside), true, `${key} goes to ${await focusName(page)}`);
  });
});
