// A job that ends while a dialog is open is said by a live region inside
// the dialog: an engine that honours aria-modal reads nothing outside it.
// This engine keeps the shell's regions as well, so what the page says is
// checked to come once: not from both places, not again when the dialog
// closes, not at a reload.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { eventually, openConfiguredApp } from './create_support.mjs';
import { recordLiveRegions } from './live-region-recorder.mjs';
import { testLimit } from './support.mjs';

const TEST_TIMEOUT_MS = testLimit(10);
// A wait has no clock of its own: the test's limit ends it (see waiting.mjs).
const WAIT = { timeout: 0 };
const ENDING = '图片已生成';

/** What the regions received since `mark`, once there is at least one text. */
async function nextHeard(page, recorder, mark) {
  await page.waitForFunction((from) => window.__liveLog.length > from, mark, WAIT);
  return recorder.since(mark);
}

test('a job that ends with a dialog open is said once, inside the dialog, and not again when it closes or at a reload', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  const rounds = 3;
  await fake.script(
    'POST',
    '/v1/images/generations',
    Array.from({ length: rounds }, (_, index) => ({
      body: { created: 1765610784, data: [{ url: `${fake.origin}/files/default.png` }] },
      gate: `end-${index}`,
    })),
  );
  const asked = async () => (await fake.requests()).filter((request) => request.target === '/v1/images/generations').length;
  const recorder = await recordLiveRegions(page);
  const submit = async (index) => {
    await page.goto(`${app.shell.url}#/create?mode=text-to-image`);
    await page.getByTestId('prompt-input').fill('a lighthouse at dusk');
    await page.getByTestId('submit-button').click();
    assert.equal(await eventually(asked, index + 1), index + 1);
  };
  const said = (region) => [{ politeness: 'polite', region, text: ENDING }];

  // With the update dialog open: said in the dialog's own region, once.
  await submit(0);
  await page.getByTestId('version-chip').click();
  await page.getByTestId('update-dialog').waitFor(WAIT);
  let mark = await recorder.mark();
  await fake.release('end-0');
  assert.deepEqual(await nextHeard(page, recorder, mark), said('dialog-live-status'));

  // Closed: the next ending is the next thing said, in the shell's region.
  await page.keyboard.press('Escape');
  await page.getByTestId('update-dialog').waitFor({ state: 'detached', ...WAIT });
  await submit(1);
  mark = await recorder.mark();
  await fake.release('end-1');
  assert.deepEqual(await nextHeard(page, recorder, mark), said('live-status'));

  // A reload says nothing of what ended before it: the new page's regions
  // (not its start-up placeholder) hear the next ending first.
  await page.reload();
  await submit(2);
  await fake.release('end-2');
  const announcer = ({ region }) => /(^|-)live-(status|alert)$/.test(region);
  await page.waitForFunction(() => window.__liveLog.some((entry) => entry.region.endsWith('live-status')), null, WAIT);
  assert.deepEqual((await recorder.since(0)).filter(announcer), said('live-status'));
  assert.deepEqual(pageErrors, []);
});
