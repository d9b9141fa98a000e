// A picture the service made but the program could not write is never told
// as done in the real window either: what a screen reader hears through the
// accessibility bus (AT-SPI) is the ending that names the unsaved output,
// politely, and a 重试下载 that fails again, assertively, each once.

import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { seededDataHome, startFakeService } from '../e2e/interface-support.mjs';
import { listenToAccessibility, startAccessibilityBus } from './accessibility-bus.mjs';
import { pageWaits, startProgram, tempFolder } from './support.mjs';

const API_KEY = 'sk-window-unsaved-0000';
const ENDING = /^图片已生成，但 1 个输出未能保存：本地文件操作失败/;
const RETRY_FAILED = /^重试下载失败：本地文件操作失败/;

// Waits (on the page's own clock) until the interface has mounted; sends a
// picture from the creation view, waits for its ending in the page, then
// presses the result panel's 重试下载 and waits for its outcome there.
const SCRIPT = `${pageWaits()}
  const said = (pattern) => [...document.querySelectorAll('[role="status"] p, [role="alert"] p')].some((p) => pattern.test(p.textContent));
  location.hash = '#/create?mode=text-to-image';
  const prompt = await frames(() => find('[data-testid="prompt-input"]'), 'the prompt field');
  await frames(() => find('[data-testid="image-model-input"]')?.value === 'tavik-image-2.1-flash', 'the stored model');
  prompt.value = 'a lighthouse at dusk';
  prompt.dispatchEvent(new Event('input', { bubbles: true }));
  find('[data-testid="submit-button"]').click();
  // A busy machine's probes may leave the connection unknown, and sending then asks first.
  const retry = await frames(() => {
    find('[data-testid="confirm-accept"]')?.click();
    return find('[data-testid="result-retry"]');
  }, 'the 重试下载 of the unsaved picture');
  await frames(() => said(${ENDING}), 'the ending in the page');
  for (let count = 0; count < 90; count++) await frame();
  retry.click();
  await frames(() => said(${RETRY_FAILED}), 'the failed retry in the page');
  for (let count = 0; count < 90; count++) await frame();
  return find('[data-testid="result-status"]').textContent.trim();
`;

test('a picture that could not be written: the ending and a failed 重试下载 reach the accessibility bus as failures, once each', async (t) => {
  const busEnv = await startAccessibilityBus(t);
  const listener = await listenToAccessibility(t, busEnv);
  const fake = await startFakeService(t);
  await fake.script('POST', '/v1/images/generations', [
    { body: { created: 1765610784, data: [{ url: `${fake.origin}/files/default.png` }] } },
  ]);
  // The output folder's "images" is a plain file: no picture can be written.
  const output = await tempFolder(t, 'tavik-window-blocked-');
  await mkdir(output, { recursive: true });
  await writeFile(path.join(output, 'images'), 'a file where the pictures folder should be\n');
  const dataHome = await seededDataHome(t, { apiBaseUrl: fake.apiBaseUrl, apiKey: API_KEY, outputDir: output });
  const program = await startProgram(t, { dataHome, script: SCRIPT, env: busEnv, args: ['--test-close-after-script'] });
  // The job itself succeeded: its status says so, the sentences say what was not saved.
  assert.equal(await program.result(), '已完成');
  assert.deepEqual(await program.exited, { code: 0, signal: null });

  const heard = listener
    .entries()
    .filter((entry) => entry.kind === 'add' && entry.live && /图片已生成|重试/.test(entry.text))
    .map(({ live, text }) => ({ live, text: text.replace(/：.*/, '：…') }));
  assert.deepEqual(heard, [
    { live: 'polite', text: '图片已生成，但 1 个输出未能保存：…' },
    { live: 'assertive', text: '重试下载失败：…' },
  ]);
  const full = listener.entries().filter((entry) => entry.kind === 'add' && entry.live).map((entry) => entry.text);
  assert.ok(full.some((text) => ENDING.test(text)), full.join('\n'));
  assert.ok(full.some((text) => RETRY_FAILED.test(text)), full.join('\n'));
  assert.ok(!full.includes('本地输出下载已重试。'), full.join('\n'));
});
