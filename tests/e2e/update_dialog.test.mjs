import assert from 'node:assert/strict';
import { test } from 'node:test';

import { scriptUpdater } from './scripted-updater.mjs';
import { openViews } from './seed.mjs';

const TEST_TIMEOUT_MS = 120_000;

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
