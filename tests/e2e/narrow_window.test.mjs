// The interface in the smallest window the program allows (960 x 680) and in
// the narrow layouts at or below 1180 px: the title bar, the width of every
// route, the alert banner, the yes/no question before sending, where a view
// starts, results that appear without moving what the user is about to click,
// the gallery's detail dialog in one column, where opener failures show and
// the about view's contact details. Every test fails on any page error.

import assert from 'node:assert/strict';
import { writeFile, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { commandUrl, eventually, holdRefusalBanner, invoke, openConfiguredApp, PNG_BYTES, recordAnnouncements, saveSettings, text } from './create_support.mjs';
import { startFakeService, UI_CONTEXT, writeSettings } from './interface-support.mjs';
import { makeJob, makeVideoJob, seedJobs, timeAgo } from './seed.mjs';
import { APP_IDENTIFIER, goTo, openApp, testLimit } from './support.mjs';
import { onTestEnd } from './cleanup.mjs';

const TEST_TIMEOUT_MS = testLimit(10);
// A wait has no clock of its own: the test's limit ends it (see waiting.mjs).
const WAIT = { timeout: 0 };
const SMALLEST = { width: 960, height: 680 };

/**
 * The loopback shell with a stored key for a fresh fake service (so the
 * connection reads as good and no onboarding dialog opens), in the smallest
 * window, on the start page.
 */
async function openSmallest(t, { settings = {}, viewport = SMALLEST, onboardingDismissed = false } = {}) {
  const service = await startFakeService(t);
  const dataHome = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-data-'));
  onTestEnd(t, () => rm(dataHome, { recursive: true, force: true }));
  const appDir = path.join(dataHome, APP_IDENTIFIER);
  await mkdir(appDir, { recursive: true, mode: 0o700 });
  await writeSettings(appDir, { apiBaseUrl: service.apiBaseUrl, apiKey: 'sk-narrow-0000', ...settings });
  const app = await openApp(t, { dataHome, context: { ...UI_CONTEXT, viewport } });
  if (onboardingDismissed) {
    await app.page.addInitScript(() => sessionStorage.setItem('tavik-api-onboarding-dismissed', '1'));
  }
  await app.page.goto(app.shell.url);
  await app.page.getByTestId('app-version').waitFor(WAIT);
  onTestEnd(t, () => assert.deepEqual(app.pageErrors, []));
  return { ...app, service };
}


async function shellCalls(shell) {
  const response = await fetch(`${shell.url}__test/shell-calls`, { headers: { 'X-Shell-Token': shell.token } });
  return response.json();
}

/** A finished image work whose file lies in the output folder, so its preview and file buttons are real. */
async function imageWorkWithFile(appDir, name) {
  const file = path.join(appDir, 'output', 'images', name);
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, PNG_BYTES);
  return makeJob({
    input: { prompt: 'a lighthouse at dusk, long exposure', imageUrls: [], localImagePaths: [] },
    outputs: [{ outputType: 'image', localPath: file, remoteUrl: `https://cdn.tavik.example/images/${name}` }],
  });
}

/** The rectangle of the first element matching `selector`, as a plain object. */
function rectOf(page, selector) {
  return page.locator(selector).first().evaluate((element) => {
    const { left, top, right, bottom } = element.getBoundingClientRect();
    return { left, top, right, bottom };
  });
}

test('the window buttons end at the right edge at 1440, 1180 and 960 px; the empty bar beside them drags the window', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openSmallest(t, { viewport: { width: 1440, height: 900 } });
  for (const [width, height] of [[1440, 900], [1180, 800], [960, 680]]) {
    await page.setViewportSize({ width, height });
    const close = await rectOf(page, '.title-bar .window-button.close');
    assert.equal(Math.round(close.right), width, `× at ${width} px`);
    const bar = await page.locator('.title-bar').evaluate((bar) => ({ scroll: bar.scrollWidth, client: bar.clientWidth }));
    assert.ok(bar.scroll <= bar.client, `the title bar overflows at ${width} px: ${JSON.stringify(bar)}`);
  }

  // Between the version chip and the actions: a press there moves the window.
  await page.setViewportSize({ width: 1180, height: 800 });
  const chip = await rectOf(page, '[data-testid="version-chip"]');
  const actions = await rectOf(page, '.title-actions');
  assert.ok(actions.left - chip.right > 100, `no empty bar between brand and actions: ${JSON.stringify({ chip, actions })}`);
  const x = Math.round((chip.right + actions.left) / 2);
  const marked = await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.hasAttribute('data-drag-region'), [x, 28]);
  assert.equal(marked, true, `the bar at x=${x} is not a drag region`);
  await fetch(`${shell.url}__test/shell-calls`, { method: 'POST', headers: { 'X-Shell-Token': shell.token } });
  await page.mouse.move(x, 28);
  await page.mouse.down();
  await page.mouse.up();
  assert.deepEqual(
    (await eventually(async () => (await shellCalls(shell)).map((call) => call.operation), ['window.start_dragging'])),
    ['window.start_dragging'],
  );
});

// Around the layout's switch at 1180 px, where the two-column creation view
// once needed 1256 px, and the ends of the range the window may take.
const WIDTHS = [960, 1180, 1181, 1200, 1255, 1256, 1440, 1920];

// Ten routes at eight widths: on a loaded machine this takes a few minutes.
test('from 960 to 1920 px no route is wider than the window, scrolls sideways or cuts a text', { timeout: testLimit(20) }, async (t) => {
  const { page, shell } = await openSmallest(t, { onboardingDismissed: true });
  const longAddress = `https://api.tavikai.example/v1/${'segment-without-any-break-'.repeat(6)}videos`;
  const traceId = `trace=${'7f3a9c2e'.repeat(24)}`;
  const failed = makeJob({
    status: 'failed',
    input: { prompt: 'x'.repeat(400), imageUrls: [], localImagePaths: [] },
    error: {
      code: 'network_error',
      message: `请求失败: ${longAddress}?${traceId}`,
      detail: { category: 'connect', method: 'POST', url: longAddress, source: `error sending request for url (${longAddress})` },
    },
  });
  const syncing = makeVideoJob({
    status: 'running',
    syncStatus: 'auto-syncing',
    syncStartedAt: timeAgo(300),
    lastSyncedAt: timeAgo(10),
    progress: 40,
    outputs: [],
  });
  // A paused synchronisation shows the back end's last message, here one long token.
  const paused = makeVideoJob({
    status: 'running',
    syncStatus: 'sync-error',
    syncMessage: `同步失败: ${longAddress}?${traceId}`,
    tavikTaskId: `task-${'0123456789abcdef'.repeat(10)}`,
    progress: 10,
    outputs: [],
  });
  const works = [];
  for (let i = 0; i < 4; i += 1) works.push(await imageWorkWithFile(shell.appDir, `narrow-${i}.png`));
  await seedJobs(page, [failed, syncing, paused, makeVideoJob(), ...works]);

  const routes = [
    '/create?mode=text-to-image',
    '/create?mode=image-to-image',
    '/create?mode=text-to-video',
    '/create?mode=image-to-video',
    '/jobs?status=all',
    '/jobs?status=failed',
    '/gallery',
    '/settings',
    '/settings?onboarding=api-key',
    '/about',
  ];
  const widths = [];
  const failures = [];
  for (const route of routes) {
    await page.setViewportSize(SMALLEST);
    await goTo(page, `#${route}`);
    await page.waitForFunction((hash) => location.hash === hash, `#${route}`);
    await page.locator('.workspace .page').first().waitFor(WAIT);
    if (route.startsWith('/gallery')) await page.getByTestId('gallery-card').first().waitFor(WAIT);
    if (route.startsWith('/jobs')) await page.locator('.job-card').first().waitFor(WAIT);
    // Past the view's entrance, so that nothing is measured half-way through it.
    await page.locator('.workspace .page').first().evaluate((view) => Promise.all(view.getAnimations().map((a) => a.finished)));
    for (const width of WIDTHS) {
      await page.setViewportSize({ width, height: width === SMALLEST.width ? SMALLEST.height : 820 });
      // Past the creation view's column change, which moves over .2 s.
      await page.locator('.workspace').evaluate((workspace) =>
        Promise.all(workspace.getAnimations({ subtree: true }).filter((a) => a instanceof CSSTransition).map((a) => a.finished)),
      );
      const measured = await page.evaluate(() => {
        const workspace = document.querySelector('.workspace');
        const style = getComputedStyle(workspace);
        const box = workspace.getBoundingClientRect();
        const contentRight = box.left + workspace.clientWidth - parseFloat(style.paddingRight);
        const name = (element) => `${element.tagName.toLowerCase()}.${[...element.classList].join('.')}`;
        // The creation view's toolbar is fixed to the window, not laid out in the page; the bars below cover it.
        const all = [...workspace.querySelectorAll('.page *')];
        const fixed = all.filter((element) => getComputedStyle(element).position === 'fixed');
        const inPage = all.filter((element) => !fixed.some((root) => root.contains(element)));
        const beyond = inPage
          .filter((element) => {
            const rect = element.getBoundingClientRect();
            return rect.width > 0 && rect.height > 0 && rect.right > contentRight + 0.5;
          })
          .map((element) => `${name(element)} ends at ${Math.round(element.getBoundingClientRect().right)}`);
        // A text wider than its own box: cut off (or running out) unless the box
        // scrolls or ends it in an ellipsis on purpose.
        const holdsText = (element) => [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
        const cut = inPage
          .filter((element) => {
            if (!holdsText(element) || element.clientWidth === 0 || element.scrollWidth <= element.clientWidth + 1) return false;
            const look = getComputedStyle(element);
            return look.textOverflow !== 'ellipsis' && !['auto', 'scroll'].includes(look.overflowX);
          })
          .map((element) => `${name(element)} holds ${element.scrollWidth} px in ${element.clientWidth} px`);
        // The bars around the page: nothing in them ends past their own right edge
        // (the sidebar clips only its decoration, drawn past its edge on purpose).
        const bars = ['.title-bar', '.status-bar', '.context-sidebar', '.create-toolbar']
          .map((selector) => document.querySelector(selector))
          .filter(Boolean)
          .flatMap((bar) => {
            const edge = bar.getBoundingClientRect().right;
            return [...bar.querySelectorAll('*')]
              .filter((element) => {
                const rect = element.getBoundingClientRect();
                return rect.width > 0 && rect.height > 0 && rect.right > edge + 0.5;
              })
              .map((element) => `${bar.className}: ${name(element)} ends at ${Math.round(element.getBoundingClientRect().right)}`);
          });
        // The status bar's three parts side by side, none running into the next.
        const [left, centre, right] = ['.status-left > *:last-child', '.status-counters', '.output-path'].map((selector) =>
          document.querySelector(selector).getBoundingClientRect(),
        );
        if (left.right > centre.left + 0.5 || centre.right > right.left + 0.5) {
          bars.push(`the status bar's parts overlap: ${Math.round(left.right)}/${Math.round(centre.left)}, ${Math.round(centre.right)}/${Math.round(right.left)}`);
        }
        return {
          page: document.documentElement.scrollWidth,
          workspace: workspace.scrollWidth,
          workspaceClient: workspace.clientWidth,
          beyond: beyond.slice(0, 5),
          cut: cut.slice(0, 5),
          bars,
        };
      });
      const at = `${route} at ${width} px`;
      widths.push(`${width}: ${measured.workspace}/${measured.workspaceClient}`);
      if (measured.page > width) failures.push(`${at}: the page is ${measured.page} px wide`);
      if (measured.workspace > measured.workspaceClient) failures.push(`${at}: the workspace scrolls sideways (${measured.workspace} px)`);
      for (const problem of [...measured.beyond, ...measured.cut, ...measured.bars]) failures.push(`${at}: ${problem}`);
    }
    t.diagnostic(`${route}, workspace scroll/client width by window width: ${widths.splice(0).join(', ')}`);
  }
  assert.deepEqual(failures, []);
});

test('the alert banner hides nothing it covers: opaque, and inside the smallest window', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  await page.setViewportSize(SMALLEST);
  // The banner stays until the page clock is driven: it is looked at in both themes.
  const banner = await holdRefusalBanner(page, app.shell.url);
  // The entrance's frames, well short of the five seconds after which it hides.
  await page.clock.runFor(1_000);
  for (const theme of ['dark', 'light']) {
    // The banner lies over the toggle at this width (what it must not let show through).
    if (theme === 'light') await page.locator('.title-bar .theme-toggle').evaluate((toggle) => toggle.click());
    const look = await banner.evaluate(async (element) => {
      await Promise.all(element.getAnimations().map((animation) => animation.finished));
      const style = getComputedStyle(element);
      const { left, right, top } = element.getBoundingClientRect();
      return { ground: style.backgroundColor, opacity: style.opacity, left, right, top };
    });
    // An opaque ground: rgb(), or rgba() with an alpha of 1.
    assert.match(look.ground, /^rgb\(|^rgba\(.*, 1\)$/, `${theme}: the banner's ground is ${look.ground}`);
    assert.equal(look.opacity, '1');
    assert.ok(look.left >= 0 && look.right <= SMALLEST.width, `${theme}: ${JSON.stringify(look)}`);
  }
  assert.deepEqual(pageErrors, []);
});

/**
 * Where a box stands in the window and what of it shows: its edges, whether
 * the text element scrolls, how it can be reached by keyboard (its tab index,
 * role and name), and whether each named button is the element under its own
 * centre, so that nothing covers it.
 */
function boxLayout(page, { box, text, buttons }) {
  return page.evaluate(
    ([boxSelector, textSelector, buttonSelectors]) => {
      const frame = document.querySelector(boxSelector).getBoundingClientRect();
      const region = document.querySelector(textSelector);
      const uncovered = buttonSelectors.map((selector) => {
        const button = document.querySelector(selector);
        const { left, top, width, height } = button.getBoundingClientRect();
        const found = document.elementFromPoint(left + width / 2, top + height / 2);
        return found === button || button.contains(found);
      });
      return {
        top: frame.top,
        bottom: frame.bottom,
        windowHeight: window.innerHeight,
        scrolls: region.scrollHeight > region.clientHeight + 1,
        tabIndex: region.getAttribute('tabindex'),
        role: region.getAttribute('role'),
        name: region.getAttribute('aria-label'),
        uncovered,
      };
    },
    [box, text, buttons],
  );
}

// The answer of the service, said whole: far more than a window holds.
const LONG_SERVICE_TEXT =
  '当前分辨率 1152×768 下视频总帧数最多为 409。' +
  Array.from({ length: 90 }, (_, i) => `服务说明第 ${i + 1} 段：请求参数超出了当前账户允许的范围。`).join('');

test('a long alert stays within the smallest window: its text scrolls, named and reached by keyboard, its close button in view', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  await page.setViewportSize(SMALLEST);
  await page.clock.install();
  // The service refuses the task with its whole explanation, which the view shows in the banner.
  await page.route(commandUrl('create_video_task'), (route) =>
    route.fulfill({
      status: 400,
      contentType: 'application/json',
      body: JSON.stringify({ code: 'invalid_request', message: LONG_SERVICE_TEXT, detail: null }),
    }),
  );
  await page.goto(`${app.shell.url}#/create?mode=text-to-video`);
  await eventually(() => page.getByTestId('video-model-input').inputValue(), 'tavik-video-v2.0');
  // The banners stay until the page clock is driven.
  await page.clock.pauseAt(Date.now() + 60_000);
  const banner = { box: '[data-testid="global-alert"]', text: '.global-alert-text', buttons: ['.global-alert-close'] };

  // A one-line warning holds no scrolling text, and so no stop of its own.
  await page.getByText('高级视频参数').click();
  await page.getByTestId('video-num-frames').fill('100');
  await page.getByTestId('submit-button').click();
  await page.getByTestId('global-alert').waitFor(WAIT);
  await page.clock.runFor(1_000);
  const short = await boxLayout(page, banner);
  assert.deepEqual([short.scrolls, short.tabIndex, short.role, short.name], [false, null, null, null]);

  await page.getByTestId('video-num-frames').fill('121');
  await page.getByTestId('submit-button').click();
  // The refusal's banner takes the warning's place; the page clock drives
  // the frames of that change.
  await page.getByTestId('generation-error').waitFor({ state: 'attached', ...WAIT });
  await page.clock.runFor(1_000);
  await page.waitForFunction(
    () => {
      const shown = document.querySelectorAll('.global-alert-text');
      return shown.length === 1 && shown[0].textContent.includes('服务说明第 90 段');
    },
    null,
    WAIT,
  );
  for (const theme of ['dark', 'light']) {
    if (theme === 'light') await page.locator('.title-bar .theme-toggle').evaluate((toggle) => toggle.click());
    const long = await boxLayout(page, banner);
    assert.ok(long.top >= 0 && long.bottom <= long.windowHeight / 2, `${theme}: the banner runs from ${long.top} to ${long.bottom} px`);
    assert.deepEqual(
      { scrolls: long.scrolls, tabIndex: long.tabIndex, role: long.role, name: long.name, uncovered: long.uncovered },
      { scrolls: true, tabIndex: '0', role: 'region', name: '提示全文', uncovered: [true] },
      theme,
    );
  }
  // Its end is reached by keyboard alone.
  const region = page.locator('.global-alert-text');
  await region.focus();
  await page.keyboard.press('End');
  await page.waitForFunction(
    () => {
      const element = document.querySelector('.global-alert-text');
      return element.scrollTop + element.clientHeight >= element.scrollHeight - 1;
    },
    null,
    WAIT,
  );
  await page.locator('.global-alert-close').click();
  await page.clock.runFor(1_000);
  await page.getByTestId('global-alert').waitFor({ state: 'detached', ...WAIT });
  assert.deepEqual(pageErrors, []);
});

test('the yes/no question before sending hides the form behind it in both themes and stays within the smallest window', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page } = await openSmallest(t, {
    settings: { apiBaseUrl: `http://127.0.0.1:${await closedPort()}/v1` },
    onboardingDismissed: true,
  });
  await goTo(page, '#/create?mode=text-to-image');
  await page.waitForFunction(
    () => ['API 断开', '服务不可达'].includes(document.querySelector('[data-testid="net-label"]')?.textContent),
    null,
    WAIT,
  );
  await page.getByTestId('submit-button').click();
  const dialog = page.getByTestId('confirm-dialog');
  await dialog.waitFor(WAIT);
  const question = { box: '[data-testid="confirm-dialog"]', text: '.confirm-text', buttons: ['[data-testid="confirm-decline"]', '[data-testid="confirm-accept"]'] };
  for (const theme of ['dark', 'light']) {
    // Behind the backdrop, pressed as a script would: the dialog keeps the pointer and the keyboard.
    if (theme === 'light') await page.locator('.title-bar .theme-toggle').evaluate((toggle) => toggle.click());
    const ground = await dialog.evaluate((box) => {
      const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
      probe.fillStyle = getComputedStyle(box).backgroundColor;
      probe.fillRect(0, 0, 1, 1);
      return probe.getImageData(0, 0, 1, 1).data[3];
    });
    assert.equal(ground, 255, `${theme}: the box's ground lets the form show through`);
  }
  const short = await boxLayout(page, question);
  assert.deepEqual([short.scrolls, short.tabIndex, short.uncovered], [false, null, [true, true]]);

  // The question's own texts are short; any longer one (a longer warning)
  // must still leave both answers in view.
  await page.locator('.confirm-text').evaluate((text, long) => {
    text.firstChild.textContent = long;
  }, LONG_SERVICE_TEXT);
  // Two frames: the one that lays the new text out and notes the box's new
  // size, and the one after the dialog has answered it.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const long = await boxLayout(page, question);
  assert.ok(long.top >= 0 && long.bottom <= long.windowHeight, `the box runs from ${long.top} to ${long.bottom} px`);
  assert.deepEqual(
    { scrolls: long.scrolls, tabIndex: long.tabIndex, role: long.role, name: long.name, uncovered: long.uncovered },
    { scrolls: true, tabIndex: '0', role: 'region', name: '提示全文', uncovered: [true, true] },
  );
  await page.getByTestId('confirm-decline').click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
});

test('the about view wraps its contact details only between words, and never sideways', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page } = await openSmallest(t, { onboardingDismissed: true });
  await goTo(page, '#/about');
  await page.locator('.about-contact').waitFor(WAIT);
  const words = ['support@tavik-oculo.example', 'studio@tavik-oculo.example', '周一至周五', '09:30', '18:30', 'UTC+8'];
  const broken = [];
  for (const [width, height] of [[960, 680], [1200, 820], [1290, 820], [1380, 820], [1440, 900]]) {
    await page.setViewportSize({ width, height });
    const seen = await page.locator('.about-contact').evaluate((panel, wanted) => {
      // The lines a word is laid out on: a word cut in two has boxes on two.
      const lines = (word) => {
        const walker = document.createTreeWalker(panel, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.textContent.indexOf(word);
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + word.length);
          return new Set([...range.getClientRects()].filter((rect) => rect.width > 0).map((rect) => Math.round(rect.top))).size;
        }
        return 0;
      };
      const workspace = document.querySelector('.workspace');
      return { lines: wanted.map(lines), sideways: workspace.scrollWidth - workspace.clientWidth };
    }, words);
    words.forEach((word, i) => {
      if (seen.lines[i] !== 1) broken.push(`${word} on ${seen.lines[i]} lines at ${width} px`);
    });
    if (seen.sideways > 0) broken.push(`the workspace scrolls ${seen.sideways} px sideways at ${width} px`);
  }
  assert.deepEqual(broken, []);
});

test('a view opened after scrolling starts at its top; the failed filter is red, label and count', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page } = await openSmallest(t, { onboardingDismissed: true });
  await seedJobs(page, [makeJob({ status: 'failed' })]);
  const scrollTop = () => page.locator('.workspace').evaluate((workspace) => workspace.scrollTop);
  const scrollToBottom = () =>
    page.locator('.workspace').evaluate((workspace) => {
      workspace.scrollTop = workspace.scrollHeight;
      return workspace.scrollTop;
    });

  await goTo(page, '#/settings');
  await page.getByTestId('save-settings').waitFor(WAIT);
  assert.ok((await scrollToBottom()) > 100, 'the settings are taller than the smallest window');
  await page.getByTestId('rail-create').click();
  await page.getByTestId('generation-form').waitFor(WAIT);
  assert.equal(await scrollTop(), 0, 'the creation view opened scrolled');

  assert.ok((await scrollToBottom()) > 100, 'the creation view is taller than the smallest window');
  await page.getByTestId('rail-settings').click();
  await page.getByTestId('save-settings').waitFor(WAIT);
  assert.equal(await scrollTop(), 0, 'the settings opened scrolled');

  // Within one view a new filter keeps the place: only a new view starts at the top.
  await page.getByTestId('rail-jobs').click();
  const failed = page.getByTestId('status-failed');
  await failed.waitFor(WAIT);
  const colours = await failed.evaluate((entry) => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--red)';
    document.body.append(probe);
    const red = getComputedStyle(probe).color;
    probe.remove();
    return {
      red,
      label: getComputedStyle(entry.querySelector('.entry-label')).color,
      count: getComputedStyle(entry.querySelector('.entry-count')).color,
    };
  });
  assert.deepEqual(colours, { red: colours.red, label: colours.red, count: colours.red });
});

test('a connection test keeps the buttons in place and brings its result into view; onboarding success shows its card', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openSmallest(t, { onboardingDismissed: true });
  await goTo(page, '#/settings');
  const testButton = page.getByTestId('test-connection');
  await testButton.waitFor(WAIT);
  await testButton.click();
  await page.getByTestId('connection-result').waitFor(WAIT);
  await page.locator('.workspace').evaluate((workspace) => {
    workspace.scrollTop = workspace.scrollHeight;
  });
  const before = await rectOf(page, '[data-testid="test-connection"]');

  // The test is held while the page waits for it: the old result is gone from the store meanwhile.
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  const TEST = commandUrl('test_tavik_connection');
  await page.route(TEST, async (route) => {
    await held;
    await route.continue();
  });
  await testButton.click();
  await page.waitForFunction(() => document.querySelector('[data-testid="test-connection"]')?.getAttribute('aria-disabled') === 'true', null, WAIT);
  // Within a pixel: the new result's box may round to another fraction of a pixel than the old one.
  const near = (rect) => Math.abs(rect.top - before.top) <= 1 && Math.abs(rect.left - before.left) <= 1;
  const during = await rectOf(page, '[data-testid="test-connection"]');
  assert.ok(near(during), `the button moved while the test ran: ${JSON.stringify({ before, during })}`);
  release();
  await page.waitForFunction(() => !document.querySelector('[data-testid="test-connection"]')?.hasAttribute('aria-disabled'), null, WAIT);
  await page.getByTestId('connection-result').waitFor(WAIT);
  const after = await rectOf(page, '[data-testid="test-connection"]');
  assert.ok(near(after), `the button moved when the result came: ${JSON.stringify({ before, after })}`);
  const workspace = await rectOf(page, '.workspace');
  const result = await rectOf(page, '[data-testid="connection-result"]');
  assert.ok(result.top >= workspace.top && result.bottom <= workspace.bottom, `the result is out of view: ${JSON.stringify({ result, workspace })}`);
  await page.unroute(TEST);

  // The onboarding: its card, at the top of the form, reads "已点亮" after a press far below it.
  await writeSettings(shell.appDir, { apiBaseUrl: (await invoke(shell, 'get_settings')).body.apiBaseUrl });
  // A new document (its own query), so the route is the page's first address, not a change made while it starts.
  await page.goto(`${shell.url}?onboarding#/settings?onboarding=api-key`);
  await page.getByTestId('onboarding-card').waitFor(WAIT);
  await page.getByTestId('api-key-input').fill('sk-narrow-1111');
  await page.locator('.workspace').evaluate((element) => {
    element.scrollTop = element.scrollHeight;
  });
  await page.getByTestId('onboarding-submit').click();
  await page.getByText('Tavik Oculo 已点亮').waitFor(WAIT);
  await page.waitForFunction(() => {
    const card = document.querySelector('[data-testid="onboarding-card"]').getBoundingClientRect();
    const area = document.querySelector('.workspace').getBoundingClientRect();
    return card.top >= area.top - 0.5 && card.top < area.bottom;
  }, null, WAIT).catch(() => {});
  const card = await rectOf(page, '[data-testid="onboarding-card"]');
  const area = await rectOf(page, '.workspace');
  assert.ok(card.top >= area.top - 0.5 && card.top < area.bottom, `the success card is off-screen: ${JSON.stringify({ card, area })}`);
});

test('the detail dialog in one column: every action can be scrolled to and clicked; opener failures show where the user looks', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openSmallest(t, { onboardingDismissed: true });
  await seedJobs(page, [await imageWorkWithFile(shell.appDir, 'dialog.png')]);
  await goTo(page, '#/gallery');
  await page.getByTestId('gallery-card').locator('.gallery-card-prompt').click();
  const dialog = page.getByTestId('gallery-detail');
  await dialog.waitFor(WAIT);
  await page.getByTestId('gallery-detail').getByTestId('output-image').waitFor(WAIT);
  await dialog.locator('img').evaluate((image) => image.decode());

  const labels = await dialog.locator('button').evaluateAll((buttons) => buttons.map((button) => button.textContent.trim()));
  assert.ok(labels.includes('打开所在目录'), labels.join(' | '));
  for (let i = 0; i < labels.length; i += 1) {
    const button = dialog.locator('button').nth(i);
    await button.scrollIntoViewIfNeeded();
    const hit = await button.evaluate((element) => {
      const { left, top, width, height } = element.getBoundingClientRect();
      const found = document.elementFromPoint(left + width / 2, top + height / 2);
      return found === element || element.contains(found) ? 'the button' : `${found?.tagName}.${found?.className}`;
    });
    assert.equal(hit, 'the button', `"${labels[i]}" is covered by ${hit}`);
  }
  await dialog.getByRole('button', { name: '打开所在目录' }).click();
  await eventually(async () => (await shellCalls(shell)).some((call) => call.operation === 'opener.reveal_item'), true);

  // The desktop cannot open the address: the dialog says so itself, in Chinese.
  const OPEN_URL = commandUrl('plugin:opener|open_url');
  await page.route(OPEN_URL, (route) =>
    route.fulfill({
      status: 400,
      contentType: 'application/json',
      body: JSON.stringify('Failed to open https://cdn.tavik.example/images/dialog.png: Operation not supported'),
    }),
  );
  await dialog.getByRole('button', { name: 'https://cdn.tavik.example/images/dialog.png' }).click();
  const failure = dialog.getByTestId('detail-open-error');
  await failure.waitFor(WAIT);
  assert.equal(await failure.textContent(), '打开远程地址失败: 系统无法打开: Operation not supported');
  assert.equal(await failure.isVisible(), true);
  await dialog.getByRole('button', { name: '关闭作品详情' }).click();
  await dialog.waitFor({ state: 'detached', ...WAIT });
  assert.equal(await page.getByTestId('gallery-error').count(), 0);

  // And the card's link shows it on the card.
  const card = page.getByTestId('gallery-card');
  await card.getByTestId('output-remote-link').click();
  assert.equal(
    await eventually(() => text(page, 'output-link-error'), '打开远程资源失败: 系统无法打开: Operation not supported'),
    '打开远程资源失败: 系统无法打开: Operation not supported',
  );
  assert.equal(await card.getByTestId('output-link-error').isVisible(), true);
  assert.equal(await page.getByTestId('gallery-detail').count(), 0);
});

/** A port on which nothing listens: a request to it is refused at once. */
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test('a long diagnostic line wraps inside the result panel', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  // Stored before the page opens: the shell then probes this address from the start.
  const base = `http://127.0.0.1:${await closedPort()}/${'a-very-long-gateway-path-without-breaks-'.repeat(5)}v1`;
  await saveSettings(app.shell, { apiBaseUrl: base });
  await page.goto(`${app.shell.url}#/create?mode=text-to-image`);
  await eventually(() => page.getByTestId('image-model-input').inputValue(), 'tavik-image-2.1-flash');
  // Once the probe has found the service unreachable, a submission asks first; the user goes on.
  await page.waitForFunction(
    () => ['API 断开', '服务不可达'].includes(document.querySelector('[data-testid="net-label"]')?.textContent),
    null,
    WAIT,
  );
  await page.getByTestId('submit-button').click();
  await page.getByTestId('confirm-accept').click();
  await page.getByTestId('result-error-detail').waitFor(WAIT);
  for (const viewport of [{ width: 1440, height: 900 }, SMALLEST]) {
    await page.setViewportSize(viewport);
    const overflow = await page.getByTestId('result-panel').evaluate((panel) => {
      const right = panel.getBoundingClientRect().right - parseFloat(getComputedStyle(panel).paddingRight);
      return [...panel.querySelectorAll('*')]
        .filter((element) => element.getBoundingClientRect().right > right + 0.5 || element.scrollWidth > element.clientWidth + 1)
        .map((element) => `${element.tagName.toLowerCase()}.${element.className}`);
    });
    assert.deepEqual(overflow, [], `at ${viewport.width} px`);
    assert.match(await text(page, 'result-error-detail'), /a-very-long-gateway-path/);
    const workspace = await page.locator('.workspace').evaluate((element) => element.scrollWidth - element.clientWidth);
    assert.equal(workspace, 0, `the workspace scrolls sideways at ${viewport.width} px`);
  }
  assert.deepEqual(pageErrors, []);
});

test('at 1180 px and narrower a job that ends brings the result panel under the form into view', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  await page.setViewportSize(SMALLEST);
  await page.goto(`${app.shell.url}#/create?mode=text-to-image`);
  await eventually(() => page.getByTestId('image-model-input').inputValue(), 'tavik-image-2.1-flash');
  // The status line of the panel, between the workspace's top and the submit toolbar over its bottom.
  const statusInView = () =>
    page.evaluate(() => {
      const line = document.querySelector('[data-testid="result-summary"]');
      if (!line) return false;
      const box = line.getBoundingClientRect();
      const area = document.querySelector('.workspace').getBoundingClientRect();
      const toolbar = document.querySelector('.create-toolbar').getBoundingClientRect();
      return box.top >= area.top - 0.5 && box.bottom <= toolbar.top + 0.5;
    });
  const rounds = [
    ['finished', { body: { created: 1765610784, data: [{ url: `${fake.origin}/files/default.png` }] } }, '已完成'],
    ['failed', { status: 500, body: { error: { message: 'quota exceeded for this key' } } }, '失败'],
  ];
  for (const [gate, answer, status] of rounds) {
    await fake.script('POST', '/v1/images/generations', [{ ...answer, gate }]);
    const asked = (await fake.requests()).length;
    await page.getByTestId('submit-button').click();
    // The answer is held until the user is back at the top of the form, far above the panel.
    await eventually(async () => (await fake.requests()).length > asked, true);
    await page.locator('.workspace').evaluate((workspace) => {
      workspace.scrollTop = 0;
    });
    assert.equal(await statusInView(), false, `${gate}: the panel was in view before the answer`);
    await fake.release(gate);
    assert.equal(await eventually(() => text(page, 'result-status'), status), status);
    await page.waitForFunction(
      () => {
        const line = document.querySelector('[data-testid="result-summary"]')?.getBoundingClientRect();
        const area = document.querySelector('.workspace').getBoundingClientRect();
        const toolbar = document.querySelector('.create-toolbar').getBoundingClientRect();
        return line && line.top >= area.top - 0.5 && line.bottom <= toolbar.top + 0.5;
      },
      null,
      WAIT,
    ).catch(() => {});
    assert.equal(await statusInView(), true, `${gate}: the panel stayed out of view`);
  }
  assert.deepEqual(pageErrors, []);
});

test('at 1180 px and narrower a job that ends while the user types is said, and the page stays under the caret', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  await page.goto(`${app.shell.url}#/create?mode=text-to-image`);
  await eventually(() => page.getByTestId('image-model-input').inputValue(), 'tavik-image-2.1-flash');
  const announced = await recordAnnouncements(page);
  const rounds = [
    ['typing-finished', { body: { created: 1765610784, data: [{ url: `${fake.origin}/files/default.png` }] } }, '已完成', '图片已生成'],
    ['typing-failed', { status: 500, body: { error: { message: 'quota exceeded for this key' } } }, '失败', '任务失败：quota exceeded for this key'],
  ];
  for (const viewport of [{ width: 1180, height: 800 }, SMALLEST]) {
    await page.setViewportSize(viewport);
    for (const [gate, answer, status, said] of rounds) {
      const where = `${gate} at ${viewport.width} px`;
      await fake.script('POST', '/v1/images/generations', [{ ...answer, gate: `${gate}-${viewport.width}` }]);
      const asked = (await fake.requests()).length;
      const before = (await announced()).length;
      await page.getByTestId('submit-button').click();
      await eventually(async () => (await fake.requests()).length > asked, true);
      // Back in the prompt, typing, while the answer is held.
      const prompt = page.getByTestId('prompt-input');
      await prompt.click();
      await prompt.press('End');
      await prompt.pressSequentially(' at dusk');
      const scrolled = await page.locator('.workspace').evaluate((workspace) => workspace.scrollTop);
      await fake.release(`${gate}-${viewport.width}`);
      assert.equal(await eventually(() => text(page, 'result-status'), status), status, where);
      assert.deepEqual(await eventually(async () => (await announced()).slice(before), [said]), [said], where);
      assert.equal(await page.locator('.workspace').evaluate((workspace) => workspace.scrollTop), scrolled, where);
      assert.equal(await prompt.evaluate((element) => element === document.activeElement), true, where);
    }
  }
  assert.deepEqual(pageErrors, []);
});

test('the settings bring their messages into view: the saved line, a refused save and the onboarding failure', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openSmallest(t, { onboardingDismissed: true });
  const inView = (testId) =>
    page.getByTestId(testId).evaluate((element) => {
      const box = element.getBoundingClientRect();
      const area = document.querySelector('.workspace').getBoundingClientRect();
      return box.top >= area.top - 0.5 && box.bottom <= area.bottom + 0.5
        ? 'in view'
        : `at ${Math.round(box.top)}–${Math.round(box.bottom)}, the workspace shows ${Math.round(area.top)}–${Math.round(area.bottom)}`;
    });
  // The button at the bottom edge of the workspace, where a user who has just reached it sees it:
  // what appears under it is then out of view.
  const pressAtBottomEdge = async (button) => {
    const gap = await button.evaluate((element) => {
      element.scrollIntoView({ block: 'end' });
      return document.querySelector('.workspace').getBoundingClientRect().bottom - element.getBoundingClientRect().bottom;
    });
    assert.ok(gap < 1, `the button ends ${gap} px above the workspace's bottom edge`);
    await button.click();
  };
  for (const viewport of [SMALLEST, { width: 1920, height: 1080 }]) {
    await page.setViewportSize(viewport);
    // A fresh settings view each time, without the previous one's lines.
    await goTo(page, '#/about');
    await page.getByTestId('view-AboutView').waitFor(WAIT);
    await goTo(page, '#/settings');
    const save = page.getByTestId('save-settings');
    await save.waitFor(WAIT);
    await pressAtBottomEdge(save);
    await page.getByTestId('saved-text').waitFor(WAIT);
    assert.equal(await inView('saved-text'), 'in view', `${viewport.width} px`);

    // A save the back end refuses: its message takes the saved line's place.
    await page.getByTestId('output-dir-input').fill('relative/folder');
    await pressAtBottomEdge(save);
    await page.getByTestId('settings-error').waitFor(WAIT);
    assert.equal(await inView('settings-error'), 'in view', `${viewport.width} px`);
    await page.getByTestId('output-dir-input').fill('');
  }

  // The onboarding with an empty key field: nothing is sent, the failure box comes into view.
  await writeSettings(shell.appDir, {});
  for (const viewport of [SMALLEST, { width: 1920, height: 1080 }]) {
    await page.setViewportSize(viewport);
    await page.goto(`${shell.url}?onboarding#/settings?onboarding=api-key`);
    const submit = page.getByTestId('onboarding-submit');
    await submit.waitFor(WAIT);
    await pressAtBottomEdge(submit);
    await page.getByTestId('onboarding-failure').waitFor(WAIT);
    assert.equal(await page.getByTestId('onboarding-message').textContent(), '请先粘贴刚刚创建的 Tavik API Key。');
    assert.equal(await inView('onboarding-failure'), 'in view', `${viewport.width} px`);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'api-key-input');
  }
});
