// A text said in the very moment a dialog opens or closes is heard once, in
// the layer then on top, through the desktop's accessibility bus (AT-SPI) of
// the real window: the regions of a layer that has just been made, or just
// shown again, are not yet known to assistive technology, and those of a
// layer just hidden no longer are.
//
// The page says each text through the shell's own announcer (what a job's
// ending does after its gathering second), 0, 16 and 50 ms after the update
// dialog opens or closes. Everything the bus carried from the change until a
// mark that the page puts afterwards is what the text made it say.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { seededDataHome, startFakeService } from '../e2e/interface-support.mjs';
import { listenToAccessibility, startAccessibilityBus } from './accessibility-bus.mjs';
import { pageWaits, startProgram, until } from './support.mjs';

const API_KEY = 'sk-window-layer-0000';
const DELAYS = [0, 16, 50];
const CASES = ['open', 'close'].flatMap((change) => DELAYS.map((delay) => ({ change, delay })));
const spoken = (index) => `图片已生成 ${index}`;

// Runs in the page: each case waits until the test has read the whole
// accessibility tree (a screen reader has), changes the layer, says its
// text `delay` ms later, and puts the mark once the text is in the page.
function pageScript(origin) {
  return `${pageWaits(1200)}
  const announcer = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('announcer');
  const dialog = () => find('[data-testid="update-dialog"]');
  const ask = (route) =>
    shell.invoke('test_tavik_connection', { input: { apiBaseUrl: ${JSON.stringify(origin)} + route + '/v1', apiKey: ${JSON.stringify(API_KEY)} } }).catch(() => {});
  const cases = ${JSON.stringify(CASES)};
  const shown = [];
  for (const [index, { change, delay }] of cases.entries()) {
    if (change === 'close') {
      find('[data-testid="version-chip"]').click();
      await frames(() => dialog(), 'the dialog to open');
    }
    await ask('/ready/' + index);
    if (change === 'open') find('[data-testid="version-chip"]').click();
    else window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    if (delay > 0) await new Promise((resolve) => setTimeout(resolve, delay));
    announcer.say(${JSON.stringify(spoken(''))} + index);
    const said = await frames(
      () => [...document.querySelectorAll('[role="status"] p')].find((p) => p.textContent === ${JSON.stringify(spoken(''))} + index),
      'the text in the page',
    );
    shown.push(said.closest('[data-modal-layer]') ? 'dialog' : 'shell');
    // Long enough for whatever the change does after the text to reach the bus too.
    await new Promise((resolve) => setTimeout(resolve, 400));
    const mark = document.createElement('p');
    mark.textContent = '标记 ' + index;
    (find('[data-modal-layer] .modal-box') ?? find('main') ?? document.body).append(mark);
    await ask('/mark/' + index);
    mark.remove();
    if (change === 'open') {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      await frames(() => !dialog(), 'the dialog to close');
    }
  }
  return shown;
  `;
}

test('a text said 0, 16 or 50 ms after a dialog opens or closes is heard once, in the layer on top', async (t) => {
  const busEnv = await startAccessibilityBus(t);
  const listener = await listenToAccessibility(t, busEnv);
  const fake = await startFakeService(t);
  for (const [index] of CASES.entries()) {
    await fake.script('GET', `/ready/${index}/v1/models`, [{ body: { object: 'list', data: [] }, gate: `ready ${index}` }]);
    await fake.script('GET', `/mark/${index}/v1/models`, [{ body: { object: 'list', data: [] }, gate: `mark ${index}` }]);
  }
  const asked = async (route) => (await fake.requests()).some((request) => request.target === route);
  const dataHome = await seededDataHome(t, { apiBaseUrl: fake.apiBaseUrl, apiKey: API_KEY });
  const program = await startProgram(t, { dataHome, script: pageScript(fake.origin), env: busEnv, args: ['--test-close-after-script'] });

  const heard = [];
  for (const [index, { change, delay }] of CASES.entries()) {
    const name = `${delay} ms after the dialog ${change === 'open' ? 'opened' : 'closed'}`;
    await until(async () => {
      if (program.exitTime() !== null || program.stdout().includes('TEST-ERROR')) {
        throw new Error(`the page did not reach the case ${name}:\n${program.stdout()}`);
      }
      return asked(`/ready/${index}/v1/models`);
    }, `the page ready for the case ${name}`, 120_000);
    await listener.walk();
    const from = listener.entries().length;
    await fake.release(`ready ${index}`);
    const mark = await listener
      .next(from, (entry) => entry.kind === 'add' && entry.text === `标记 ${index}`, `the mark of ${name}`)
      .catch((failure) => {
        throw new Error(`${failure.message}\n--- page ---\n${program.stdout()}\n--- bus ---\n${JSON.stringify(listener.entries().slice(from))}`);
      });
    const carried = listener
      .entries()
      .slice(from, mark)
      .filter((entry) => entry.live && (entry.text.includes(spoken(index)) || (entry.kind === 'add' && entry.text === '')));
    heard.push({ case: name, carried: carried.map(({ kind, live, text }) => ({ kind, live, text })) });
    await fake.release(`mark ${index}`);
  }
  const shown = await program.result();
  assert.deepEqual(await program.exited, { code: 0, signal: null });

  assert.deepEqual(
    heard,
    CASES.map(({ change, delay }, index) => ({
      case: `${delay} ms after the dialog ${change === 'open' ? 'opened' : 'closed'}`,
      carried: [{ kind: 'add', live: 'polite', text: spoken(index) }],
    })),
  );
  assert.deepEqual(shown, CASES.map(({ change }) => (change === 'open' ? 'dialog' : 'shell')));
});
