// When the control holding the keyboard focus goes away under it, the focus
// goes to the nearest control that remains, never to the page itself, from
// where the next Tab would start again at the title bar.

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

import { eventually, holdRefusalBanner, jobsMessages, openConfiguredApp, saveSettings } from './create_support.mjs';
import { makeJob, makeVideoJob, seedJobs, timeAgo } from './seed.mjs';
import { goTo, testLimit } from './support.mjs';
import { stepNotes } from './waiting.mjs';

const TEST_TIMEOUT_MS = testLimit(10);
const WAIT = { timeout: 0 };
const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const axe = require('axe-core');

/** Where the keyboard focus is: 'body', or the element's test id or text, and the test id of the card or dialog around it. */
function focused(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return { at: 'body' };
    const around = active.closest('[data-testid="job-card"], [data-testid="gallery-detail"], [data-testid="update-dialog"], section.page');
    return {
      at: active.dataset.testid ?? (active.textContent.trim() || active.tagName.toLowerCase()),
      in: around?.dataset.jobId ?? around?.dataset.testid ?? null,
    };
  });
}

async function configured(t) {
  const app = await openConfiguredApp(t);
  await saveSettings(app.shell, { apiBaseUrl: app.fake.apiBaseUrl, apiKey: 'sk-e2e-create-0000' });
  await app.page.setViewportSize({ width: 1440, height: 900 });
  return app;
}

test('仅同步一次 on a video the service finished: its sync buttons go, the focus stays in the card, or in the list it left', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  // Each wait below has no limit of its own: a test that runs out of time names the one it was in.
  const step = stepNotes(t);
  step('the program and its page');
  const app = await configured(t);
  const { page, fake, pageErrors } = app;
  step('the jobs view');
  await page.goto(`${app.shell.url}#/jobs?status=all`);
  await page.getByTestId('view-JobsView').waitFor(WAIT);
  step('the jobs seeded');
  const video = (task, age) =>
    makeVideoJob({ status: 'running', syncStatus: 'paused', tavikTaskId: task, progress: 40, outputs: [], updatedAt: timeAgo(age) });
  const jobs = [video('task_kept', 10), video('task_left', 20), video('task_other', 25), makeJob({ updatedAt: timeAgo(30) })];
  await seedJobs(page, jobs);
  for (const task of ['task_kept', 'task_left']) {
    await fake.script('GET', `/v1/videos/${task}`, [
      { body: { id: task, object: 'video', status: 'completed', progress: 100, video_url: `${fake.origin}/files/clip.webm` } },
    ]);
  }

  // Under 全部任务 the finished job stays: the focus goes to the control that took the sync buttons' place.
  step('the rail to the jobs');
  await page.getByTestId('rail-jobs').click();
  await goTo(page, '#/jobs?status=all');
  const kept = page.locator(`[data-job-id="${jobs[0].id}"]`);
  step('仅同步一次 of the kept job');
  await kept.getByRole('button', { name: '仅同步一次' }).focus();
  await page.keyboard.press('Enter');
  step('the kept job\'s success line');
  await eventually(() => jobsMessages(page), ['jobs-success: 任务状态已同步，远程视频已生成完成。']);
  step('the kept job\'s sync buttons gone');
  await kept.getByRole('button', { name: '仅同步一次' }).waitFor({ state: 'detached', ...WAIT });
  assert.deepEqual(await focused(page), { at: '删除记录', in: jobs[0].id });

  // Under 生成中 the finished job leaves the list: the focus goes to the card that took its place.
  await goTo(page, '#/jobs?status=running');
  const left = page.locator(`[data-job-id="${jobs[1].id}"]`);
  step('仅同步一次 of the job that leaves');
  await left.getByRole('button', { name: '仅同步一次' }).focus();
  await page.keyboard.press('Enter');
  step('the job that leaves gone');
  await left.waitFor({ state: 'detached', ...WAIT });
  step('its success line');
  await eventually(() => jobsMessages(page), ['jobs-success: 任务状态已同步，远程视频已生成完成。']);
  assert.deepEqual(await focused(page), { at: '复制 Prompt', in: jobs[2].id });
  assert.deepEqual(pageErrors, []);
});

test('the gallery detail closed after its work moved to the next page: the focus stays in the gallery', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await configured(t);
  const { page, pageErrors } = app;
  await page.goto(`${app.shell.url}#/gallery`);
  await page.getByTestId('view-GalleryView').waitFor(WAIT);
  const works = Array.from({ length: 12 }, (_, i) =>
    makeJob({ input: { prompt: `work ${i}`, imageUrls: [], localImagePaths: [] }, updatedAt: timeAgo(100 + i), createdAt: timeAgo(100 + i), outputs: [{ outputType: 'image' }] }),
  );
  await seedJobs(page, works);
  await page.getByRole('button', { name: '刷新作品' }).click();
  const last = page.locator(`[data-output-id="${works[11].outputs[0].id}"]`);
  await last.locator('.gallery-card-prompt').click();
  await page.getByTestId('gallery-detail').waitFor(WAIT);

  // A new work arrives: the gallery reloads its page, and the opened work goes to page 2.
  await page.evaluate(() =>
    window.__TAVIK_SHELL__.invoke('generate_image', { input: { model: 'tavik-image-2.1-flash', prompt: 'a new work', n: 1 } }),
  );
  await last.waitFor({ state: 'detached', ...WAIT });
  await page.keyboard.press('Escape');
  await page.getByTestId('gallery-detail').waitFor({ state: 'detached', ...WAIT });
  const after = await focused(page);
  assert.notEqual(after.at, 'body');
  assert.equal(after.in, 'view-GalleryView');
  assert.deepEqual(pageErrors, []);
});

test('the banner is within a landmark; its ✕ clicked while a dialog is open hands the focus back to the dialog, and a 重新检查 that goes under it keeps it there', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await configured(t);
  const { page, pageErrors } = app;
  const banner = await holdRefusalBanner(page, app.shell.url);
  await page.clock.runFor(1_000);

  // The checker waits on timers of its own: it runs with the page's clock going, the banner held by the pointer over it.
  await banner.hover();
  await page.clock.resume();
  await page.evaluate(axe.source);
  const outside = await page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: 'rule', values: ['region'] } });
    return result.violations.flatMap((violation) => violation.nodes.map((node) => node.target.join(' ')));
  });
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
  assert.deepEqual(outside.filter((target) => target.includes('global-alert')), []);

  await page.getByTestId('version-chip').click();
  await page.getByTestId('update-dialog').waitFor(WAIT);
  const before = await focused(page);
  assert.equal(before.in, 'update-dialog');
  await page.locator('.global-alert-close').click();
  // Its leaving ends on the page's clock.
  await page.clock.runFor(1_000);
  await banner.waitFor({ state: 'detached', ...WAIT });
  const after = await focused(page);
  assert.equal(after.in, 'update-dialog', JSON.stringify(after));

  // "重新检查" pressed by keyboard goes while the check it asks for runs (and the close button is
  // disabled meanwhile): the focus stays in the dialog.
  await page.locator('[data-testid="update-dialog"][data-status="error"]').waitFor(WAIT);
  await page.getByTestId('update-dialog').evaluate((dialog) => {
    window.__updateStatuses = [];
    new MutationObserver(() => window.__updateStatuses.push(dialog.dataset.status)).observe(dialog, {
      attributes: true,
      attributeFilter: ['data-status'],
    });
  });
  await page.getByRole('button', { name: '重新检查' }).focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    () => window.__updateStatuses.includes('checking') && document.querySelector('[data-testid="update-dialog"]').dataset.status !== 'checking',
    null,
    WAIT,
  );
  await page.clock.runFor(1_000);
  const afterCheck = await focused(page);
  assert.notEqual(afterCheck.at, 'body');
  assert.equal(afterCheck.in, 'update-dialog', JSON.stringify(afterCheck));
  assert.deepEqual(pageErrors, []);
});
