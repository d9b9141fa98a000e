// Keyboard use and assistive technology: the accessibility checker on every
// route and on each open dialog, keyboard-only walks through the onboarding
// and the gallery detail dialogs, and the sidebar's entries by their roles.
// Every test fails on any page error.

import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { auditPage, summarize, unexcused } from './accessibility.mjs';
import { PNG_BYTES } from './create_support.mjs';
import { seededDataHome, UI_CONTEXT, watchPage, writeSettings } from './interface-support.mjs';
import { PALETTE_CONTRAST } from './palette-contrast.mjs';
import { scriptUpdater } from './scripted-updater.mjs';
import { makeJob, makeVideoJob, seedJobs, timeAgo } from './seed.mjs';
import { openApp, testLimit } from './support.mjs';
import { onTestEnd } from './cleanup.mjs';

const TEST_TIMEOUT_MS = testLimit(10);
// Some twenty screens, each checked against every rule.
const AUDIT_TIMEOUT_MS = testLimit(24);
// A wait has no clock of its own: the test's limit ends it (see waiting.mjs).
const WAIT = { timeout: 0 };
const NARROW = { width: 960, height: 680 };

async function openInterface(t, { settings, viewport = UI_CONTEXT.viewport } = {}) {
  const dataHome = await seededDataHome(t, settings);
  const opened = await openApp(t, { dataHome, context: { ...UI_CONTEXT, viewport } });
  const problems = watchPage(opened.page);
  onTestEnd(t, () => assert.deepEqual(problems, []));
  return opened;
}

/** A description of the focused element, and whether it lies inside the element `selector` names. */
function focusState(page, selector) {
  return page.evaluate((scope) => {
    const active = document.activeElement;
    const label = active
      ? `${active.tagName.toLowerCase()}${active.dataset.testid ? `[${active.dataset.testid}]` : ''}:` +
        `${(active.getAttribute('aria-label') ?? active.textContent ?? '').trim().slice(0, 24)}`
      : 'none';
    return { label, inside: Boolean(active && document.querySelector(scope)?.contains(active)) };
  }, selector);
}

/**
 * Presses the key `count` times; every focused element must lie inside the
 * dialog. Resolves with the labels, in order.
 */
async function walk(page, key, count, dialogSelector) {
  const seen = [];
  for (let i = 0; i < count; i += 1) {
    await page.keyboard.press(key);
    const { label, inside } = await focusState(page, dialogSelector);
    assert.ok(inside, `${key} #${i + 1} left the dialog for ${label} (after ${seen.join(' → ')})`);
    seen.push(label);
  }
  return seen;
}

/** The tab stops of the dialog, counted in the page. */
function tabStops(page, dialogSelector) {
  return page.evaluate((scope) => {
    const root = document.querySelector(scope);
    const candidates = root.querySelectorAll('a[href], button, input, select, textarea, video[controls], [tabindex]');
    return [...candidates].filter((element) => element.tabIndex >= 0 && !element.disabled && element.getClientRects().length > 0)
      .length;
  }, dialogSelector);
}

/**
 * The length of the shortest round of `seen` that holds every one of its
 * labels, or 0 when it does not repeat. A video's native controls are tab
 * stops of their own inside the video, so one element can take several
 * presses in a row: a round may be longer than the dialog's element count.
 */
function roundLength(seen, labels) {
  for (let length = labels; length * 2 <= seen.length; length += 1) {
    if (seen.every((label, i) => i + length >= seen.length || seen[i + length] === label)) return length;
  }
  return 0;
}

/** Tab all the way round and back: the walk returns to where it began, both ways, never leaving the dialog. */
async function assertFocusCycles(page, dialogSelector) {
  const stops = await tabStops(page, dialogSelector);
  assert.ok(stops >= 2, `the dialog has ${stops} tab stops`);
  const presses = stops * 2 + 12;
  const forward = await walk(page, 'Tab', presses, dialogSelector);
  const round = roundLength(forward, stops);
  assert.ok(round > 0, `Tab goes round the dialog: ${forward.join(' → ')}`);
  assert.equal(new Set(forward).size, stops);
  const backward = await walk(page, 'Shift+Tab', presses, dialogSelector);
  assert.equal(roundLength(backward, stops), round, `Shift+Tab goes round the dialog: ${backward.join(' → ')}`);
  assert.deepEqual([...new Set(backward)].sort(), [...new Set(forward)].sort());
}

async function seedGallery(page) {
  await seedJobs(page, [
    makeJob({ outputs: [{ outputType: 'image', remoteUrl: 'https://cdn.tavik.example/images/lighthouse.png' }] }),
    makeVideoJob({ outputs: [{ outputType: 'video', remoteUrl: 'https://cdn.tavik.example/videos/fox.mp4', metadata: { codec: 'vp8' } }] }),
  ]);
}

// Long enough to scroll in their boxes, which hold nothing focusable.
const LONG_METADATA = Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`field${i}`, `value ${i}`]));
const LONG_NOTES = Array.from({ length: 30 }, (_, i) => `第 ${i + 1} 项改进`).join('\n');

/**
 * Every kind of job the views draw differently, failed ones included, so the
 * badge and the counters show, and a work downloaded into the output folder,
 * so its card shows the local file and its path.
 */
async function seedEveryKind(page, appDir) {
  const longAddress = 'http://127.0.0.1:9/v1/images/generations?trace=7f3a9c2e';
  const downloaded = path.join(appDir, 'output', 'images', 'audit-lighthouse.png');
  await mkdir(path.dirname(downloaded), { recursive: true });
  await writeFile(downloaded, PNG_BYTES);
  await seedJobs(page, [
    makeJob({
      status: 'failed',
      error: {
        code: 'network_error',
        message: `请求失败: ${longAddress}`,
        detail: { category: 'connect', method: 'POST', url: longAddress, source: 'connection refused' },
      },
    }),
    makeJob({ status: 'failed', error: { code: 'api_error', message: '服务拒绝了请求' } }),
    // Long enough to be folded, with its toggle.
    makeJob({ status: 'failed', error: { code: 'api_error', message: `上游网关返回错误页：${'upstream-gateway-frame '.repeat(200)}` } }),
    makeJob({
      outputs: [
        { outputType: 'image', remoteUrl: 'https://cdn.tavik.example/images/lighthouse.png', metadata: LONG_METADATA },
      ],
    }),
    makeVideoJob({
      outputs: [{ outputType: 'video', remoteUrl: 'https://cdn.tavik.example/videos/fox.mp4', metadata: { codec: 'vp8' } }],
    }),
    makeJob({
      outputs: [{ outputType: 'image', localPath: downloaded, remoteUrl: 'https://cdn.tavik.example/images/audit-lighthouse.png' }],
    }),
    makeVideoJob({
      status: 'running',
      syncStatus: 'auto-syncing',
      syncStartedAt: timeAgo(300),
      lastSyncedAt: timeAgo(10),
      progress: 40,
      outputs: [],
    }),
    makeVideoJob({ status: 'running', syncStatus: 'paused', progress: 20, outputs: [] }),
    makeJob({ status: 'queued', progress: 0 }),
  ]);
}

/**
 * Waits until a list view shows what its address asks for. The stores keep
 * the previous list until the new one has loaded, so the first card alone
 * could be one of the list before: every card must match (its `label`
 * element's text contains `badge`) and the view's refresh button must be
 * free again (it is held with aria-disabled while the store loads).
 */
async function listShown(page, { refresh, card, label, badge = '' }) {
  await page.waitForFunction(
    ([refreshName, cardSelector, labelSelector, badgeText]) => {
      const button = document.querySelector(`button[aria-label="${refreshName}"]`);
      const cards = [...document.querySelectorAll(cardSelector)];
      return (
        button && button.getAttribute('aria-disabled') === null && cards.length > 0 &&
        cards.every((shown) => shown.querySelector(labelSelector)?.textContent.includes(badgeText))
      );
    },
    [refresh, card, label, badge],
    WAIT,
  );
}

// A job card's first badge is its status; a work's is its mode.
const JOBS = { refresh: '刷新任务', card: '.job-card', label: '.job-card-title .badge' };
const WORKS = { refresh: '刷新作品', card: '[data-testid="gallery-card"]', label: '.gallery-card-meta .badge' };

/** An update check that waits for the test: `answerCheck(page, answer)` settles it. */
function heldUpdateCheck() {
  window.__scriptedUpdater = {
    check: () =>
      new Promise((resolve, reject) => {
        window.__pendingCheck = { resolve, reject };
      }),
    download: () => Promise.reject('error sending request for url (https://updates.example/package)'),
  };
}

async function answerCheck(page, answer) {
  await page.waitForFunction(() => window.__pendingCheck, null, WAIT);
  await page.evaluate((value) => {
    const pending = window.__pendingCheck;
    window.__pendingCheck = null;
    pending.resolve(value);
  }, answer);
}

/**
 * An audit of the screens one test visits: `check` runs the checker and keeps
 * every element it reports that no known exception covers, whatever the rule
 * or impact; `found` lists them all at the end, so one run shows every fault.
 * The screens' violations by rule (excused ones included) go to the log.
 */
function screenAudit(t, page) {
  const counts = [];
  const found = [];
  onTestEnd(t, () => {
    for (const line of counts) t.diagnostic(line);
  });
  return {
    async check(where) {
      const violations = await auditPage(page, { exceptions: PALETTE_CONTRAST });
      counts.push(`${where}: ${summarize(violations).join(', ') || 'none'}`);
      found.push(...unexcused(violations).map((line) => `${where}: ${line}`));
    },
    found: () => found,
  };
}

for (const viewport of [UI_CONTEXT.viewport, NARROW]) {
  for (const theme of ['dark', 'light']) {
    const size = `${viewport.width}×${viewport.height}`;
    test(`every rule of the checker on every screen at ${size} in the ${theme} theme: only the palette's own contrast`, { timeout: AUDIT_TIMEOUT_MS }, async (t) => {
      // A stored key, and a service that cannot be reached, so that sending asks first.
      const { page, shell } = await openInterface(t, {
        settings: { apiKey: 'sk-audit-7f3a', apiBaseUrl: 'http://127.0.0.1:9/v1' },
        viewport,
      });
      await scriptUpdater(page, heldUpdateCheck);
      await page.addInitScript((value) => localStorage.setItem('tavik-oculo-theme', value), theme);
      const audit = screenAudit(t, page);
      await page.goto(shell.url);
      await page.getByTestId('app-version').waitFor(WAIT);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      await seedEveryKind(page, shell.appDir);

      // The silent check at start is held: the about view while it runs has
      // its one button disabled, and so nothing focusable in the workspace.
      // Reloaded, so that the shell counts the seeded jobs at its start.
      await page.goto(`${shell.url}#/about`);
      await page.reload();
      await page.getByTestId('failed-badge').waitFor(WAIT);
      await page.waitForFunction(() => window.__pendingCheck, null, WAIT);
      await page.waitForFunction(() => document.querySelector('[data-testid="about-update"]')?.disabled, null, WAIT);
      await audit.check('/about while checking');
      await answerCheck(page, { rid: 1, currentVersion: '0.2.10', version: '0.3.0', date: '2026-12-01', body: LONG_NOTES });
      await page.locator('.version-chip.has-update').waitFor(WAIT);

      const routes = [
        ['/create?mode=text-to-image', 'create'],
        ['/create?mode=image-to-image', 'create'],
        ['/create?mode=text-to-video', 'create'],
        ['/create?mode=image-to-video', 'create'],
        ['/jobs?status=all', 'jobs', () => listShown(page, JOBS)],
        ['/jobs?status=failed', 'jobs', () => listShown(page, { ...JOBS, badge: '失败' })],
        ['/jobs?status=cancelled', 'jobs', () => page.getByTestId('jobs-empty').waitFor(WAIT)],
        ['/gallery', 'gallery', () => listShown(page, WORKS)],
        ['/gallery?type=video', 'gallery', () => listShown(page, { ...WORKS, badge: '视频' })],
        ['/settings', 'settings'],
        ['/settings?onboarding=api-key', 'settings'],
        ['/about', 'about'],
      ];
      for (const [route, rail, shown] of routes) {
        await page.goto(`${shell.url}#${route}`);
        await page.locator(`.rail-link.active[data-testid="rail-${rail}"]`).waitFor(WAIT);
        await page.locator('.page').first().waitFor(WAIT);
        await shown?.();
        await audit.check(route);
        assert.equal(await page.locator('h1').count(), 1, `${route} has one h1`);
      }

      // The network indicator's drop-down.
      await page.goto(`${shell.url}#/create?mode=text-to-image`);
      await page.locator('.net-indicator.disconnected').waitFor(WAIT);
      await page.getByTestId('net-indicator').click();
      await page.getByTestId('net-dropdown').waitFor(WAIT);
      await audit.check('the network drop-down');
      await page.getByTestId('net-indicator').click();
      await page.getByTestId('net-dropdown').waitFor({ state: 'detached', ...WAIT });

      // The confirmation before sending to a service that cannot be reached.
      await page.getByTestId('submit-button').click();
      await page.getByTestId('confirm-dialog').waitFor(WAIT);
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'confirm-accept');
      await audit.check('the confirmation');
      await page.keyboard.press('Escape');
      await page.getByTestId('confirm-dialog').waitFor({ state: 'detached', ...WAIT });
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'submit-button');

      // Sent all the same: the result panel with the failed job.
      await page.getByTestId('submit-button').click();
      await page.getByTestId('confirm-accept').click();
      await page.getByTestId('result-error').waitFor(WAIT);
      await audit.check('the result panel with a failed job');

      // The gallery's detail dialog, for an image (long metadata) and a video.
      for (const [type, badge] of [['image', '图片'], ['video', '视频']]) {
        await page.goto(`${shell.url}#/gallery?type=${type}`);
        await listShown(page, { ...WORKS, badge });
        await page.getByTestId('gallery-card').first().locator('.gallery-card-prompt').click();
        await page.getByTestId('gallery-detail').waitFor(WAIT);
        await audit.check(`the gallery detail dialog of an ${type}`);
        await page.keyboard.press('Escape');
        await page.getByTestId('gallery-detail').waitFor({ state: 'detached', ...WAIT });
      }

      // The update dialog: the new version and its long notes, a failed
      // download, and a check under way.
      await page.getByTestId('version-chip').click();
      await page.getByTestId('update-dialog').waitFor(WAIT);
      await page.locator('[data-testid="update-dialog"][data-status="available"]').waitFor(WAIT);
      await audit.check('the update dialog with a new version');
      await page.getByRole('button', { name: '下载并安装' }).click();
      await page.locator('[data-testid="update-dialog"][data-status="error"]').waitFor(WAIT);
      await audit.check('the update dialog after a failed download');
      await page.getByRole('button', { name: '重新检查' }).click();
      await page.locator('[data-testid="update-dialog"][data-status="checking"]').waitFor(WAIT);
      await audit.check('the update dialog while checking');
      await answerCheck(page, null);
      await page.locator('[data-testid="update-dialog"][data-status="up-to-date"]').waitFor(WAIT);
      await audit.check('the update dialog when up to date');
      await page.keyboard.press('Escape');
      await page.getByTestId('update-dialog').waitFor({ state: 'detached', ...WAIT });
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'version-chip');

      // The onboarding dialog, once no key is stored.
      await writeSettings(shell.appDir, {});
      await page.reload();
      await page.getByTestId('onboarding-dialog').waitFor(WAIT);
      await page.getByTestId('failed-badge').waitFor(WAIT);
      await audit.check('the onboarding dialog');

      const found = audit.found();
      assert.equal(found.length, 0, `the checker reports, outside the known exceptions:\n${found.join('\n')}`);
    });
  }
}

test('onboarding by keyboard alone: focus moves in, Tab stays inside, Escape closes, focus returns', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t);
  await page.goto(shell.url);
  const dialogSelector = '[data-testid="onboarding-dialog"]';
  await page.locator(dialogSelector).waitFor(WAIT);
  await page.waitForFunction((scope) => document.querySelector(scope)?.contains(document.activeElement), dialogSelector, WAIT);
  await assertFocusCycles(page, dialogSelector);

  // Escape puts it off; it had opened by itself, so the focus has nowhere to go back to.
  await page.keyboard.press('Escape');
  await page.locator(dialogSelector).waitFor({ state: 'detached', ...WAIT });

  // From the status bar's service button, reached and pressed by keyboard.
  for (let i = 0; i < 60; i += 1) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(() => document.activeElement?.dataset.testid === 'service-button')) break;
  }
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'service-button');
  await page.keyboard.press('Enter');
  await page.locator(dialogSelector).waitFor(WAIT);
  assert.equal((await focusState(page, dialogSelector)).inside, true);
  await walk(page, 'Tab', 12, dialogSelector);
  await page.keyboard.press('Escape');
  await page.locator(dialogSelector).waitFor({ state: 'detached', ...WAIT });
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'service-button');
});

for (const viewport of [UI_CONTEXT.viewport, NARROW]) {
  const size = `${viewport.width}×${viewport.height}`;
  test(`the gallery detail dialog by keyboard alone at ${size}`, { timeout: TEST_TIMEOUT_MS }, async (t) => {
    const { page, shell } = await openInterface(t, { settings: { apiKey: 'sk-keyboard-7f3a' }, viewport });
    await page.goto(shell.url);
    await page.getByTestId('app-version').waitFor(WAIT);
    await seedGallery(page);
    await page.goto(`${shell.url}#/gallery?type=video`);
    // The store's page of every type (loaded when the seeded jobs succeeded)
    // is shown until the video page answers.
    await listShown(page, { ...WORKS, badge: '视频' });

    // The card is reached by Tab: its prompt is the button that opens it.
    let reached = false;
    for (let i = 0; i < 80 && !reached; i += 1) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate(() => document.activeElement?.classList.contains('gallery-card-open') ?? false);
    }
    assert.ok(reached, 'Tab reaches the card');
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.querySelector('.gallery-card')).outlineStyle),
      'solid',
      'the focused card is outlined',
    );
    await page.keyboard.press('Enter');
    const dialogSelector = '[data-testid="gallery-detail"]';
    await page.locator(dialogSelector).waitFor(WAIT);
    await page.waitForFunction((scope) => document.querySelector(scope)?.contains(document.activeElement), dialogSelector, WAIT);
    // The preview, a video here, comes in once its local file has been read,
    // and with it the fullscreen button; the video's native controls gain
    // their own tab stops once its metadata is in. The walk starts after both
    // (or after the preview has failed, when a line takes the player's
    // place): a stop that appears during the walk would count as leaving the
    // round.
    await page.waitForFunction(
      (scope) => {
        const dialog = document.querySelector(scope);
        if (dialog?.querySelector('[data-testid="output-error"], [data-testid="output-video-failed"]')) return true;
        const videos = [...(dialog?.querySelectorAll('video[data-testid="output-video"]') ?? [])];
        return videos.length > 0 && videos.every((v) => v.readyState >= 1 || v.error !== null || v.networkState === 3);
      },
      dialogSelector,
      WAIT,
    );
    await assertFocusCycles(page, dialogSelector);

    await page.keyboard.press('Escape');
    await page.locator(dialogSelector).waitFor({ state: 'detached', ...WAIT });
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('gallery-card-open')), true);

    // Space opens it again from the same button; the close button closes it by Enter.
    await page.keyboard.press('Space');
    await page.locator(dialogSelector).waitFor(WAIT);
    await page.getByRole('button', { name: '关闭作品详情' }).focus();
    await page.keyboard.press('Enter');
    await page.locator(dialogSelector).waitFor({ state: 'detached', ...WAIT });
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('gallery-card-open')), true);
  });
}

test('the sidebar entries are buttons inside list items, found and pressed by their role', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t, { settings: { apiKey: 'sk-sidebar-7f3a' } });
  const lists = [
    ['/create', '创作模式', ['文生图片', '图生图片', '文生视频', '图生视频'], '图生视频', '#/create?mode=image-to-video'],
    ['/jobs', '任务筛选', ['全部任务', '排队中', '生成中', '已完成', '失败', '已取消'], '失败', '#/jobs?status=failed'],
    ['/gallery', '作品类型筛选', ['全部作品', '图片', '视频'], '视频', '#/gallery?type=video'],
  ];
  for (const [route, name, labels, pick, hash] of lists) {
    await page.goto(`${shell.url}#${route}`);
    const list = page.getByRole('list', { name });
    await list.waitFor(WAIT);
    const items = list.getByRole('listitem');
    assert.equal(await items.count(), labels.length, name);
    for (let i = 0; i < labels.length; i += 1) {
      const buttons = items.nth(i).getByRole('button');
      assert.equal(await buttons.count(), 1, `${name} entry ${i + 1}`);
      assert.match(await buttons.textContent(), new RegExp(labels[i]));
    }
    // Each picked label occurs once in its list.
    const target = list.getByRole('button', { name: new RegExp(pick) });
    await target.focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction((expected) => location.hash === expected, hash, WAIT);
    await page.waitForFunction(
      ([listName, label]) =>
        [...document.querySelectorAll(`ul[aria-label="${listName}"] button[aria-current="true"]`)].map((b) => b.textContent).join('').includes(label),
      [name, pick],
      WAIT,
    );
  }
});

test("the title bar's failed count reads at 4.5:1 or more in both themes, beside the \"!\", never over it", { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t, { settings: { apiKey: 'sk-badge-7f3a' } });
  await page.goto(shell.url);
  await page.getByTestId('app-version').waitFor(WAIT);
  const failed = makeJob({ status: 'failed', error: { code: 'api_error', message: '服务拒绝了请求' } });
  // The contrast of the badge's text on its ground, and where it stands against the "!" and its cell.
  const measure = () =>
    page.evaluate(() => {
      const badge = document.querySelector('[data-testid="failed-badge"]');
      const mark = badge.parentElement.firstElementChild;
      const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
      const luminance = (colour) => {
        probe.clearRect(0, 0, 1, 1);
        probe.fillStyle = colour;
        probe.fillRect(0, 0, 1, 1);
        const [r, g, b] = [...probe.getImageData(0, 0, 1, 1).data].map((v) => v / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const style = getComputedStyle(badge);
      const [light, dark] = [luminance(style.color), luminance(style.backgroundColor)].sort((a, b) => b - a);
      const a = mark.getBoundingClientRect();
      const b = badge.getBoundingClientRect();
      const cell = badge.parentElement.getBoundingClientRect();
      return {
        mark: mark.textContent,
        count: badge.textContent,
        ratio: Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100,
        overlaps: a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom,
        inCell: b.left >= cell.left && b.right <= cell.right && b.top >= cell.top && b.bottom <= cell.bottom,
      };
    });
  // One failed job, then a three-digit count (the first one and 119 more).
  for (const [copies, count] of [[0, '1'], [118, '120']]) {
    await seedJobs(page, [{ ...failed, id: `failed-${count}` }], copies);
    await page.reload();
    await page.waitForFunction((want) => document.querySelector('[data-testid="failed-badge"]')?.textContent === want, count, WAIT);
    for (const theme of ['dark', 'light']) {
      if ((await page.evaluate(() => document.documentElement.dataset.theme)) !== theme) {
        await page.getByRole('button', { name: theme === 'light' ? '切换到浅色模式' : '切换到深色模式' }).click();
      }
      const seen = await measure();
      assert.equal(seen.mark, '!');
      assert.ok(seen.ratio >= 4.5, `${count} in the ${theme} theme: ${seen.ratio}:1`);
      assert.equal(seen.overlaps, false, `${count} in the ${theme} theme covers the "!"`);
      assert.equal(seen.inCell, true, `${count} in the ${theme} theme leaves its cell`);
    }
  }
});

test('the video presets say which one is chosen, in groups named after their setting, not by colour alone', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, shell } = await openInterface(t, { settings: { apiKey: 'sk-video-7f3a' } });
  await page.goto(`${shell.url}#/create?mode=text-to-video`);
  const duration = page.getByRole('group', { name: '视频时长' });
  const smoothness = page.getByRole('group', { name: '画面流畅度' });
  await duration.waitFor(WAIT);
  const chosen = async (group) => (await group.getByRole('button', { pressed: true }).allTextContents()).map((text) => text.trim());
  // Every option says whether it is chosen; exactly one is.
  assert.equal(await duration.locator('button[aria-pressed="false"]').count(), 4);
  assert.equal(await smoothness.locator('button[aria-pressed="false"]').count(), 2);
  assert.deepEqual([await chosen(duration), await chosen(smoothness)], [['约 5 秒'], ['标准 · 24 FPS']]);
  for (const [group, label] of [[duration, '约 3 秒'], [smoothness, '流畅 · 30 FPS'], [duration, '自定义'], [smoothness, '自定义']]) {
    await group.getByRole('button', { name: label, exact: true }).click();
    assert.deepEqual(await chosen(group), [label]);
  }
});
