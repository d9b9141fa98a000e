// A job that ends while a dialog is open is said, once, in the real window,
// as a screen reader hears it: through the desktop's accessibility bus
// (AT-SPI). The window's engine honours aria-modal, so with a dialog open
// nothing outside it is read, live regions included.
//
// Each job is a real generation whose answer the fake service holds until
// the test has read the window's accessibility tree with the dialog shown;
// the page then puts a mark into the dialog, and everything the bus carried
// between the answer and the mark is what the ending made it say.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { seededDataHome, startFakeService } from '../e2e/interface-support.mjs';
import { listenToAccessibility, startAccessibilityBus } from './accessibility-bus.mjs';
import { pageWaits, startProgram, until } from './support.mjs';

const ENDING = '图片已生成';
const GENERATIONS = '/v1/images/generations';
const API_KEY = 'sk-window-live-0000';

// Waits (on the page's own clock) until the interface has mounted, and the
// page's helpers: each dialog is opened, given an ending and closed in turn.
const PAGE_HELPERS = `${pageWaits()}
  const topBox = () => {
    const layers = document.querySelectorAll('[data-modal-layer]');
    return layers.length ? layers[layers.length - 1].querySelector('.modal-box') : null;
  };
  const said = () => new Set(document.querySelectorAll('[role="status"] p, [role="alert"] p'));
  const pressEscape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  // With the dialog open: a job whose answer the test holds, its ending
  // heard in the page, then the mark, held until the test has seen it.
  async function endWhileOpen(dialog, base, tag) {
    const box = await frames(() => find(dialog) && topBox() === find(dialog) && find(dialog), 'the dialog ' + dialog);
    const before = said();
    const job = await shell.invoke('generate_image', { input: { prompt: 'a lighthouse at dusk', model: 'tavik-image-2.1-flash' } });
    await frames(() => [...said()].some((p) => !before.has(p) && p.textContent.includes(${JSON.stringify(ENDING)})), 'the ending in the page');
    await frame();
    await frame();
    const mark = document.createElement('p');
    mark.textContent = '标记 ' + tag;
    box.append(mark);
    await shell.invoke('test_tavik_connection', { input: { apiBaseUrl: base + '/mark/' + tag + '/v1', apiKey: ${JSON.stringify(API_KEY)} } }).catch(() => {});
    mark.remove();
    pressEscape();
    await frames(() => !find(dialog), 'the dialog to close');
    return job.id;
  }
`;

function settingsInput(baseUrl) {
  return {
    apiBaseUrl: baseUrl,
    apiKey: API_KEY,
    outputDir: '',
    defaultImageModel: 'tavik-image-2.1-flash',
    defaultVideoModel: 'tavik-video-v2.0',
    pollingIntervalSeconds: 5,
    autoSyncLimitMinutes: 0,
    videoTaskCreateTimeoutSeconds: 600,
    autoDownload: true,
    saveRawParams: true,
  };
}

// The four dialogs, in the order one program opens them; `start` is what
// the program starts with: no key (the onboarding dialog opens by itself) or
// a key that the service refuses (a submission asks first).
const DIALOGS = [
  {
    name: 'the onboarding dialog',
    start: 'no key',
    title: '连接 Tavik AI',
    // The key is saved behind the dialog, as the settings view would, so that the job can run.
    open: (base) => `await shell.invoke('save_settings', { input: ${JSON.stringify(settingsInput(`${base}/v1`))} });`,
    selector: '[data-testid="onboarding-dialog"]',
  },
  {
    name: 'the update dialog',
    start: 'a refused key',
    title: 'Tavik Oculo 软件更新',
    open: () => `find('[data-testid="version-chip"]').click();`,
    selector: '[data-testid="update-dialog"]',
  },
  {
    name: 'the gallery detail',
    start: 'a refused key',
    // The work of the job ended in the update dialog.
    title: '文生图片',
    open: () => `
      location.hash = '#/gallery';
      (await frames(() => find('[data-testid="gallery-card"] .gallery-card-prompt'), 'a work in the gallery')).click();`,
    selector: '[data-testid="gallery-detail"]',
  },
  {
    name: 'the yes/no dialog',
    start: 'a refused key',
    title: '确认提交',
    open: () => `
      location.hash = '#/create?mode=text-to-image';
      const prompt = await frames(() => find('[data-testid="prompt-input"]'), 'the prompt field');
      prompt.value = 'a lighthouse at dusk';
      prompt.dispatchEvent(new Event('input', { bubbles: true }));
      await frames(() => find('.net-indicator.disconnected'), 'the refused key to be known');
      find('[data-testid="submit-button"]').click();`,
    selector: '[data-testid="confirm-dialog"]',
  },
];

test('a job that ends while a dialog is open is said once through the accessibility bus, in each dialog', async (t) => {
  const busEnv = await startAccessibilityBus(t);
  const listener = await listenToAccessibility(t, busEnv);
  const fake = await startFakeService(t);
  const starts = [...new Set(DIALOGS.map((dialog) => dialog.start))];
  const generationAnswer = (gate) => ({
    body: { created: 1765610784, data: [{ url: `${fake.origin}/files/default.png` }] },
    gate,
  });
  await fake.script('POST', GENERATIONS, DIALOGS.map((_, index) => generationAnswer(`end ${index}`)));
  for (const [index] of DIALOGS.entries()) {
    await fake.script('GET', `/mark/${index}/v1/models`, [{ body: { object: 'list', data: [] }, gate: `mark ${index}` }]);
  }
  // The stored key is one the service refuses, so that a submission asks first.
  await fake.script('GET', '/v1/models', [{ status: 401, body: { error: { message: 'invalid api key' } } }]);
  const heard = [];
  const generations = async () => (await fake.requests()).filter((request) => request.target === GENERATIONS).length;

  for (const start of starts) {
    const dialogs = DIALOGS.filter((dialog) => dialog.start === start);
    const dataHome =
      start === 'no key' ? undefined : await seededDataHome(t, { apiBaseUrl: fake.apiBaseUrl, apiKey: API_KEY });
    const script = `${PAGE_HELPERS}
      const base = ${JSON.stringify(fake.origin)};
      const ended = [];
      ${dialogs.map((dialog) => `${dialog.open(fake.origin)}\n ended.push(await endWhileOpen(${JSON.stringify(dialog.selector)}, base, ${DIALOGS.indexOf(dialog)}));`).join('\n')}
      return ended;`;
    const program = await startProgram(t, { dataHome, script, env: busEnv, args: ['--test-close-after-script'] });

    for (const dialog of dialogs) {
      const index = DIALOGS.indexOf(dialog);
      await until(async () => {
        if (program.exitTime() !== null || program.stdout().includes('TEST-ERROR')) {
          throw new Error(`no job asked for in ${dialog.name}:\n${program.stdout()}`);
        }
        return (await generations()) > index;
      }, `the job asked for in ${dialog.name}`, 120_000);
      // The dialog is shown to assistive technology, and every object of the window made.
      assert.ok((await listener.walk()).includes(dialog.title), `${dialog.name} is not among the dialogs the bus shows`);
      const from = listener.entries().length;
      await fake.release(`end ${index}`);
      const mark = await listener.next(
        from,
        (entry) => entry.kind === 'add' && entry.text === `标记 ${index}`,
        `the mark in ${dialog.name}`,
      );
      const carried = listener
        .entries()
        .slice(from, mark)
        .filter((entry) => entry.live && entry.text.includes(ENDING));
      heard.push({ dialog: dialog.name, carried: carried.map(({ kind, live, text }) => ({ kind, live, text })) });
      await fake.release(`mark ${index}`);
    }
    const ended = await program.result();
    assert.equal(ended.length, dialogs.length);
    assert.deepEqual(await program.exited, { code: 0, signal: null });
  }

  assert.deepEqual(
    heard,
    DIALOGS.map((dialog) => ({ dialog: dialog.name, carried: [{ kind: 'add', live: 'polite', text: ENDING }] })),
  );
});
