// A text said in the very moment a dialog opens or closes goes, once, into
// the regions of the layer then on top, and only after the page has drawn
// frames with those regions empty (the dialog's regions added, or the
// shell's shown again): a region that the engine first meets already
// holding its text is read as part of the page, never as something said.
// The window test hears the same through the accessibility bus.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openConfiguredApp } from './create_support.mjs';
import { testLimit } from './support.mjs';

const TEST_TIMEOUT_MS = testLimit(6);
const DELAYS = [0, 16, 50];

test('a text said 0, 16 or 50 ms after a dialog opens or closes is put once into the top layer\'s regions, drawn empty first', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, pageErrors } = app;
  await page.goto(`${app.shell.url}#/create`);
  await page.getByTestId('version-chip').waitFor();
  const cases = ['open', 'close'].flatMap((change) => DELAYS.map((delay) => ({ change, delay })));
  const outcomes = await page.evaluate(async (all) => {
    const announcer = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('announcer');
    const find = (selector) => document.querySelector(selector);
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const until = async (check) => {
      while (!check()) await frame();
    };
    const dialog = () => find('[data-testid="update-dialog"]');
    const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    let frameCount = 0;
    const count = () => {
      frameCount += 1;
      requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    const results = [];
    for (const [index, { change, delay }] of all.entries()) {
      const text = `图片已生成 ${index}`;
      if (change === 'close') {
        find('[data-testid="version-chip"]').click();
        await until(dialog);
      }
      // Where the text went, and how many frames the page drew between the
      // change (the dialog's regions added, or the dialog gone) and the text.
      let changedAt = null;
      const received = [];
      const observer = new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.removedNodes) {
            if (node.nodeType === Node.ELEMENT_NODE && node.matches('[data-modal-layer]')) changedAt ??= frameCount;
          }
          for (const node of record.addedNodes) {
            if (node.nodeType !== Node.ELEMENT_NODE) continue;
            const regions = node.matches('[role="status"]') ? [node] : [...node.querySelectorAll('[role="status"]')];
            if (regions.length) changedAt ??= frameCount;
            for (const region of regions) if (region.textContent.includes(text)) received.push({ where: 'came holding it', frames: 0 });
            const region = node.parentElement?.closest('[role="status"]');
            if (region && node.textContent === text) {
              received.push({ where: region.closest('[data-modal-layer]') ? 'dialog' : 'shell', frames: frameCount - changedAt });
            }
          }
        }
      });
      observer.observe(document.body, { childList: true, subtree: true });
      if (change === 'open') find('[data-testid="version-chip"]').click();
      else escape();
      if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
      announcer.say(text);
      await until(() => [...document.querySelectorAll('[role="status"] p')].some((p) => p.textContent === text));
      // Whatever the change does after the text, it has done by then.
      await new Promise((resolve) => setTimeout(resolve, 400));
      observer.disconnect();
      // Two frames at least: one drawn with the regions empty, and the engine's next look.
      results.push({ change, delay, received: received.map(({ where, frames }) => `${where}${frames >= 2 ? '' : `, ${frames} frame(s) after the change`}`) });
      if (change === 'open') {
        escape();
        await until(() => !dialog());
      }
    }
    return results;
  }, cases);
  assert.deepEqual(
    outcomes,
    cases.map(({ change, delay }) => ({ change, delay, received: [change === 'open' ? 'dialog' : 'shell'] })),
  );
  assert.deepEqual(pageErrors, []);
});
