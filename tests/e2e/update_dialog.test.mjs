import assert from 'node:assert/strict';
import { test } from 'node:test';

import { scriptUpdater } from './scripted-updater.mjs';
import { openViews } from './seed.mjs';
import { testLimit } from './support.mjs';

const TEST_TIMEOUT_MS = testLimit(10);

async function openAbout(t, script) {
  const app = await openViews(t);
  await scriptUpdater(app.page, script);
  // The shell checks silently 3 s after start; the page clock makes that
  // happen now, before the test presses anything.
  await app.page.clock.install();
  await app.page.goto(`${app.shell.url}#/about`);
  await app.page.getByTestId('about-update').waitFor();
  await app.page.clock.runFor(3_500);
  await app.page.waitForFunction(
    () => document.querySelector('[data-testid="about-update"]')?.textContent?.trim() !== '正在检查…',
  );
  return app;
}

test('a failed check shows its error class and offers a new check', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, pageErrors } = await openAbout(t, () => {
    window.__scriptedUpdater = {
      check: () => Promise.reject('error sending request for url (https://updates.example/latest.json)'),
      download: () => Promise.reject('unused'),
    };
  });
  await page.getByTestId('about-update').click();
  const dialog = page.getByTestId('update-dialog');
  await dialog.waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="update-dialog"]')?.dataset.status === 'error');
  assert.equal(await page.getByTestId('update-title').textContent(), '暂时无法检查更新');
  assert.equal(await page.getByTestId('update-error').textContent(), '暂时无法连接更新服务器，请检查网络后重试。');
  await dialog.getByRole('button', { name: '重新检查' }).waitFor();
  assert.equal(await page.getByTestId('about-update').textContent(), '检查更新');
  assert.deepEqual(pageErrors, []);
});

test('a newer version shows its notes literally and downloads with progress', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const { page, pageErrors } = await openAbout(t, () => {
    let release;
    window.__releaseDownload = () => release();
    window.__scriptedUpdater = {
      check: async () => ({
        rid: 3,
        currentVersion: '0.2.10',
        version: '0.3.0',
        date: '2026-12-01 10:00:00 +00:00',
        body: '<b>更快的预览</b>\n<img src=x onerror="window.__injected = 1">\n第三行',
      }),
      download: (args, emit) =>
        new Promise((resolve) => {
          emit({ event: 'Started', data: { contentLength: 4 } });
          emit({ event: 'Progress', data: { chunkLength: 3 } });
          release = () => {
            emit({ event: 'Progress', data: { chunkLength: 1 } });
            emit({ event: 'Finished' });
            resolve(null);
          };
        }),
    };
  });
  await page.getByTestId('about-update').click();
  await page.waitForFunction(() => document.querySelector('[data-testid="update-dialog"]')?.dataset.status === 'available');
  assert.equal(await page.getByTestId('update-title').textContent(), '发现新版本 v0.3.0');
  const notes = page.getByTestId('update-notes');
  assert.equal(
    await notes.textContent(),
    '<b>更快的预览</b>\n<img src=x onerror="window.__injected = 1">\n第三行',
  );
  assert.equal(await notes.locator('b, img').count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  assert.equal(await page.getByTestId('about-update').textContent(), '更新到 v0.3.0');

  await page.getByRole('button', { name: '下载并安装' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="update-percent"]')?.textContent?.trim() === '75%');
  assert.equal(await page.getByRole('button', { name: '关闭更新窗口' }).isDisabled(), true);
  await page.getByTestId('update-backdrop').click({ position: { x: 5, y: 5 } });
  assert.equal(await page.getByTestId('update-dialog').count(), 1);

  await page.evaluate(() => window.__releaseDownload());
  await page.waitForFunction(() => window.__restarted === true);
  assert.equal(await page.getByTestId('update-title').textContent(), '正在安装更新');
  assert.deepEqual(await page.evaluate(() => window.__updaterCalls.filter((c) => c.startsWith('plugin:'))), [
    'plugin:updater|check',
    'plugin:updater|download_and_install',
    'plugin:process|restart',
  ]);
  assert.deepEqual(pageErrors, []);
});

test('a long new version: the chip stays one line with an ellipsis and leaves the bar to drag by; the dialog is 620 px on an 82 % backdrop', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const version = '0.3.0-beta.1+build.20261213';
  const { page, pageErrors } = await openAbout(t, () => {
    window.__scriptedUpdater = {
      check: async () => ({ rid: 4, currentVersion: '0.2.10', version: '0.3.0-beta.1+build.20261213', date: null, body: '' }),
      download: () => Promise.reject('unused'),
    };
  });
  const chip = page.getByTestId('version-chip');
  await page.waitForFunction(() => document.querySelector('[data-testid="version-chip"]')?.classList.contains('has-update'));
  for (const [width, height] of [[960, 680], [1180, 800], [1440, 900]]) {
    await page.setViewportSize({ width, height });
    const look = await chip.evaluate((element) => {
      const tag = element.querySelector('.chip-tag');
      const badge = element.querySelector('.chip-badge');
      const box = element.getBoundingClientRect();
      const brand = element.closest('.brand').getBoundingClientRect();
      const actions = document.querySelector('.title-actions').getBoundingClientRect();
      const bar = document.querySelector('.title-bar');
      // The empty bar right of the chip: a press there drags the window.
      const x = (box.right + Math.min(brand.right, actions.left)) / 2;
      const spot = document.elementFromPoint(x, box.top + box.height / 2);
      return {
        tagLines: tag.getClientRects().length,
        tagHeight: tag.getBoundingClientRect().height,
        tagLineHeight: parseFloat(getComputedStyle(tag).lineHeight) || parseFloat(getComputedStyle(tag).fontSize) * 1.5,
        tagText: tag.textContent,
        chipHeight: box.height,
        badgeCut: badge.scrollWidth > badge.clientWidth,
        badgeEllipsis: getComputedStyle(badge).textOverflow,
        free: Math.min(brand.right, actions.left) - box.right,
        dragsThere: spot?.hasAttribute('data-drag-region') ?? false,
        barOverflow: bar.scrollWidth - bar.clientWidth,
      };
    });
    const at = `${width} px: ${JSON.stringify(look)}`;
    assert.equal(look.tagText, '立即更新', at);
    assert.equal(look.tagLines, 1, at);
    assert.ok(look.tagHeight < 1.5 * look.tagLineHeight, at);
    assert.ok(look.chipHeight < 30, at);
    assert.equal(look.badgeEllipsis, 'ellipsis', at);
    assert.ok(look.free >= 40 && look.dragsThere, at);
    assert.equal(look.barOverflow, 0, at);
    if (width === 960) assert.equal(look.badgeCut, true, at);
  }
  assert.equal(await chip.getAttribute('title'), `发现新版本 v${version}，点击查看并更新`);

  for (const [width, height] of [[960, 680], [1440, 900]]) {
    await page.setViewportSize({ width, height });
    await chip.click();
    const dialog = page.getByTestId('update-dialog');
    await dialog.waitFor();
    const frame = await page.getByTestId('update-backdrop').evaluate((backdrop) => ({
      ground: getComputedStyle(backdrop).backgroundColor,
      width: backdrop.querySelector('[role="dialog"]').getBoundingClientRect().width,
    }));
    assert.deepEqual(frame, { ground: 'rgba(3, 5, 7, 0.82)', width: Math.min(620, width - 48) }, `${width} px`);
    await dialog.getByRole('button', { name: '稍后提醒' }).click();
    await dialog.waitFor({ state: 'detached' });
  }
  assert.deepEqual(pageErrors, []);
});
