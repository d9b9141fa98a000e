// The focus in the real window when the alert banner's ✕ is pressed with the
// pointer while a dialog is open: the window's engine gives the ✕ the focus
// on the press, and the dialog takes it back to where it stood. Then a control
// that holds the focus goes (the update dialog's "重新检查" while the check it
// asked for runs, its close button disabled meanwhile): the engine lets the
// focus fall to the page, and the dialog keeps it, on itself or on the
// control back in its place.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { seededDataHome, startFakeService } from '../e2e/interface-support.mjs';
import { pageWaits, startProgram, until, windowId, x11 } from './support.mjs';

// The page's own clock waits; each step the test must wait for is written to the console.
const SCRIPT = `${pageWaits()}
  const dialog = () => find('[data-testid="update-dialog"]');
  const focused = () => {
    const active = document.activeElement;
    if (!active || active === document.body) return 'body';
    if (!dialog()?.contains(active)) return 'outside';
    return active === dialog() ? 'the dialog' : active.textContent.trim() || active.getAttribute('aria-label');
  };
  // A video refused in the page puts the banner up.
  location.hash = '#/create?mode=text-to-video';
  await frames(() => find('[data-testid="video-model-input"]')?.value === 'tavik-video-v2.0', 'the video form');
  [...document.querySelectorAll('summary')].find((element) => element.textContent.includes('高级视频参数')).click();
  const framesField = await frames(() => find('[data-testid="video-num-frames"]'), 'the frames field');
  framesField.value = '100';
  framesField.dispatchEvent(new Event('input', { bubbles: true }));
  find('[data-testid="submit-button"]').click();
  await frames(() => find('[data-testid="global-alert"]'), 'the banner');
  // The update dialog, its check failed (there is no update service here), the focus on "重新检查".
  find('[data-testid="version-chip"]').click();
  await frames(() => dialog()?.dataset.status === 'error', 'the failed check');
  const recheck = [...dialog().querySelectorAll('button')].find((button) => button.textContent.includes('重新检查'));
  recheck.focus();
  const close = find('.global-alert-close').getBoundingClientRect();
  (async () => {
    await frames(() => !find('[data-testid="global-alert"]'), 'the banner to go');
    for (let count = 0; count < 10; count++) await frame();
    // A check that fails at once may run between two frames: its states are recorded as they come.
    const states = [];
    new MutationObserver(() => states.push(dialog()?.dataset.status)).observe(dialog(), { attributes: true, attributeFilter: ['data-status'] });
    console.log('TEST-FOCUS after the banner: ' + focused());
    await frames(() => states.includes('checking') && dialog()?.dataset.status === 'error', 'the check asked for to fail again');
    for (let count = 0; count < 10; count++) await frame();
    console.log('TEST-FOCUS after the check: ' + focused());
  })();
  return { focused: focused(), close: [Math.round(close.left + close.width / 2), Math.round(close.top + close.height / 2)] };
`;

test('the banner closed by the pointer over a dialog, then the dialog\'s focused control gone: the focus stays in the dialog', async (t) => {
  const fake = await startFakeService(t);
  const dataHome = await seededDataHome(t, { apiBaseUrl: fake.apiBaseUrl, apiKey: 'sk-window-banner-0000' });
  const program = await startProgram(t, { dataHome, script: SCRIPT });
  const { focused, close } = await program.result();
  assert.equal(focused, '重新检查');
  const said = (what) =>
    until(() => {
      const line = (program.stdout() + program.stderr()).split('\n').find((l) => l.includes(`TEST-FOCUS ${what}: `));
      return line?.slice(line.indexOf(': ') + 2);
    }, `the focus ${what}`);
  const id = await windowId('Tavik Oculo');
  // The pointer over the banner holds it up; then the press.
  await x11('xdotool', ['mousemove', '--window', id, String(close[0]), String(close[1])]);
  await x11('xdotool', ['click', '1']);
  assert.equal(await said('after the banner'), '重新检查');
  await x11('xdotool', ['windowfocus', '--sync', id]);
  await x11('xdotool', ['key', '--clearmodifiers', 'Return']);
  // The dialog takes the focus while 重新检查 is gone. On a busy machine the check may fail again
  // before the dialog looks for the focus: 重新检查 is back by then, and the focus goes to it.
  const afterCheck = await said('after the check');
  assert.ok(['the dialog', '重新检查'].includes(afterCheck), afterCheck);
  program.child.kill('SIGUSR1');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});
