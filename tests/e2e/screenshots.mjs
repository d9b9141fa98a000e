// Takes screenshots of every view in both themes for a human to look at:
//   TAVIK_LOOPBACK=... node tests/e2e/screenshots.mjs <output-folder> [<width>x<height>]
// (the window size defaults to the tests' 1440x900; 960x680 is the smallest the program allows)
// Not a test: nothing is asserted, and the images stay out of the repository.

import { mkdir } from 'node:fs/promises';
import path from 'node:path';

import { insertJobs, UI_CONTEXT, writeSettings } from './interface-support.mjs';
import { launchBrowser, startLoopback, startupRecoveryFinished } from './support.mjs';

/**
 * Waits until the page is drawn as it stays: its fonts loaded, and every
 * animation that ends (a view rising, a drop-down opening) ended; a spinner
 * turns on for as long as it is shown.
 */
function settled(page) {
  return page.waitForFunction(
    () =>
      document.fonts.status === 'loaded' &&
      document.getAnimations().every((animation) => animation.playState !== 'running' || animation.effect?.getComputedTiming().iterations === Infinity),
  );
}

const out = process.argv[2];
if (!out) {
  console.error('usage: node tests/e2e/screenshots.mjs <output-folder>');
  process.exit(2);
}
await mkdir(out, { recursive: true });

const shell = await startLoopback();
const size = /^(\d+)x(\d+)$/.exec(process.argv[3] ?? '');
const browser = await launchBrowser(
  size ? { ...UI_CONTEXT, viewport: { width: Number(size[1]), height: Number(size[2]) } } : UI_CONTEXT,
);
try {
  await writeSettings(shell.appDir, { apiKey: 'sk-screenshot-7f3a' });
  await startupRecoveryFinished(shell);
  insertJobs(shell.appDir, [
    { id: 'r1', status: 'running' },
    { id: 'q1', status: 'queued' },
    { id: 'f1', status: 'failed' },
    { id: 's1', status: 'succeeded' },
  ]);
  const page = await browser.context.newPage();
  const views = [
    ['create-text-to-image', '/create?mode=text-to-image'],
    ['create-image-to-image', '/create?mode=image-to-image'],
    ['create-text-to-video', '/create?mode=text-to-video'],
    ['create-image-to-video', '/create?mode=image-to-video'],
    ['jobs', '/jobs'],
    ['gallery', '/gallery'],
    ['settings', '/settings'],
    ['settings-onboarding', '/settings?onboarding=api-key'],
    ['about', '/about'],
  ];
  for (const theme of ['dark', 'light']) {
    await page.goto(shell.url);
    await page.evaluate((value) => localStorage.setItem('tavik-oculo-theme', value), theme);
    for (const [name, route] of views) {
      await page.goto(`${shell.url}#${route}`);
      await page.reload();
      await page.locator('.page').first().waitFor();
      await settled(page);
      await page.screenshot({ path: path.join(out, `${name}-${theme}.png`) });
    }
    await page.getByTestId('net-indicator').click();
    await page.getByTestId('net-dropdown').waitFor();
    await settled(page);
    await page.screenshot({ path: path.join(out, `indicator-${theme}.png`) });
  }
  // The first-start dialog, without a stored key.
  await writeSettings(shell.appDir, {});
  for (const theme of ['dark', 'light']) {
    await page.goto(shell.url);
    await page.evaluate((value) => {
      localStorage.setItem('tavik-oculo-theme', value);
      sessionStorage.clear();
    }, theme);
    await page.reload();
    await page.getByRole('dialog').waitFor();
    await settled(page);
    await page.screenshot({ path: path.join(out, `onboarding-${theme}.png`) });
  }
} finally {
  await browser.close();
  await shell.stop();
}
