// Keyboard use and assistive technology: the accessibility checker on every
// route and on each open dialog, keyboard-only walks through the onboarding
// and the gallery detail dialogs, and the sidebar's entries by their roles.
// Every test fails on any page error.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { auditPage, blocking, summarize } from './accessibility.mjs';
import { seededDataHome, UI_CONTEXT, watchPage, writeSettings } from './interface-support.mjs';
import { makeJob, makeVideoJob, seedJobs } from './seed.mjs';
import { openApp } from './support.mjs';

const TEST_TIMEOUT_MS = 240_000;
const WAIT = { timeout: 30_000 };
const NARROW = { width: 960, height: 680 };

// Rules the interface broke before and keeps clear of at any impact.
const ALWAYS_CLEAR = [
  'aria-allowed-role',
  'label-content-name-mismatch',
  'landmark-no-duplicate-banner',
  'landmark-no-duplicate-contentinfo',
  'nested-interactive',
  'page-has-heading-one',
];

async function openInterface(t, { settings, viewport = UI_CONTEXT.viewport } = {}) {
  const dataHome = await seededDataHome(t, settings);
  const opened = await openApp(t, { dataHome, context: { ...UI_CONTEXT, viewport } });
  const problems = watchPage(opened.page);
  t.after(() => assert.deepEqual(problems, []));
  return opened;
}

/** Fails with the violations by rule when any is serious or critical, or breaks a rule kept clear. */
async function assertAccessible(page, where) {
  const violations = await auditPage(page);
  const refused = [...blocking(violations), ...violations.filter((v) => ALWAYS_CLEAR.includes(v.id) && !blocking([v]).length)];
  assert.deepEqual(
    refused.map((v) => `${v.id} (${v.impact}): ${v.targets.join(', ')}`),
    [],
    `${where}: ${summarize(violations).join('; ')}`,
  );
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

/** Tab all the way round and back: the walk returns to where it began, both ways, never leaving the dialog. */
async function assertFocusCycles(page, dialogSelector) {
  const stops = await tabStops(page, dialogSelector);
  assert.ok(stops >= 2, `the dialog has ${stops} tab stops`);
  const forward = await walk(page, 'Tab', stops * 2, dialogSelector);
  assert.deepEqual(forward.slice(stops), forward.slice(0, stops), 'Tab goes round the dialog');
  assert.equal(new Set(forward).size, stops);
  const backward = await walk(page, 'Shift+Tab', stops * 2, dialogSelector);
  assert.deepEqual(backward.slice(stops), backward.slice(0, stops), 'Shift+Tab goes round the dialog');
  assert.deepEqual([...backward.slice(0, stops)].sort(), [...forward.slice(0, stops)].sort());
}

async function seedGallery(page) {
  await seedJobs(page, [
    makeJob({ outputs: [{ outputType: 'image', remoteUrl: 'https://cdn.tavik.example/images/lighthouse.png' }] }),
    makeVideoJob({ outputs: [{ outputType: 'video', remoteUrl: 'https://cdn.tavik.example/videos/fox.mp4', metadata: { codec: 'vp8' } }] }),
  ]);
}

for (const viewport of [UI_CONTEXT.viewport, NARROW]) {
  const size = `${viewport.width}×${viewport.height}`;
  test(`the checker finds nothing serious on any route or open dialog at ${size}`, { timeout: TEST_TIMEOUT_MS }, async (t) => {
    // A stored key, and a service that cannot be reached, so that sending asks first.
    const { page, shell } = await openInterface(t, {
      settings: { apiKey: 'sk-audit-7f3a', apiBaseUrl: 'http://127.0.0.1:9/v1' },
      viewport,
    });
    await page.goto(shell.url);
    await page.getByTestId('app-version').waitFor(WAIT);
    await seedGallery(page);
    const routes = [
      ['/create?mode=text-to-image', 'create'],
      ['/create?mode=image-to-image', 'create'],
      ['/create?mode=text-to-video', 'create'],
      ['/create?mode=image-to-video', 'create'],
      ['/jobs?status=all', 'jobs'],
      ['/gallery', 'gallery'],
      ['/settings', 'settings'],
      ['/settings?onboarding=api-key', 'settings'],
      ['/about', 'about'],
    ];
    for (const [route, rail] of routes) {
      await page.goto(`${shell.url}#${route}`);
      await page.locator(`.rail-link.active[data-testid="rail-${rail}"]`).waitFor(WAIT);
      await page.locator('.page').first().waitFor(WAIT);
      if (rail === 'gallery') await page.getByTestId('gallery-card').first().waitFor(WAIT);
      if (rail === 'jobs') await page.locator('.job-card').first().waitFor(WAIT);
      await assertAccessible(page, route);
      assert.equal(await page.locator('h1').count(), 1, `${route} has one h1`);
    }

    // The gallery's detail dialog.
    await page.goto(`${shell.url}#/gallery`);
    await page.getByTestId('gallery-card').first().locator('.gallery-card-prompt').click();
    await page.getByTestId('gallery-detail').waitFor(WAIT);
    await assertAccessible(page, 'the gallery detail dialog');
    await page.keyboard.press('Escape');
    await page.getByTestId('gallery-detail').waitFor({ state: 'detached', ...WAIT });

    // The update dialog, once its check has ended (the loopback shell has no updater: it fails).
    await page.getByTestId('version-chip').click();
    await page.getByTestId('update-dialog').waitFor(WAIT);
    await page.waitForFunction(
      () => !['idle', 'checking'].includes(document.querySelector('[data-testid="update-dialog"]')?.dataset.status),
      null,
      WAIT,
    );
    await assertAccessible(page, 'the update dialog');
    await page.keyboard.press('Escape');
    await page.getByTestId('update-dialog').waitFor({ state: 'detached', ...WAIT });
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'version-chip');

    // The confirmation before sending to a service that cannot be reached.
    await page.goto(`${shell.url}#/create?mode=text-to-image`);
    await page.locator('.net-indicator.disconnected').waitFor(WAIT);
    await page.getByTestId('submit-button').click();
    await page.getByTestId('confirm-dialog').waitFor(WAIT);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'confirm-accept');
    await assertAccessible(page, 'the confirmation');
    await page.keyboard.press('Escape');
    await page.getByTestId('confirm-dialog').waitFor({ state: 'detached', ...WAIT });
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'submit-button');

    // The onboarding dialog, once no key is stored.
    await writeSettings(shell.appDir, {});
    await page.reload();
    await page.getByTestId('onboarding-dialog').waitFor(WAIT);
    await assertAccessible(page, 'the onboarding dialog');
  });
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
    await page.getByTestId('gallery-card').waitFor(WAIT);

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
