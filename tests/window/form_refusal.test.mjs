// A press of the creation view's send button that is refused, in the real
// window (WebKitGTK): the reason, under the long form, is brought into view
// and put into an assertive live region, for a missing picture and for a
// missing key alike.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startProgram } from './support.mjs';

test('a refused press shows its reason in view and in an alert region, each time', async (t) => {
  const program = await startProgram(t, {
    script: `
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const until = async (what, found) => {
        for (let frames = 0; frames < 3000; frames++) {
          const value = found();
          if (value) return value;
          await frame();
        }
        throw new Error('no ' + what);
      };
      await until('mount', () => document.documentElement.hasAttribute('data-app-ready-ms'));
      // No key is stored: the onboarding dialog is put off.
      const later = await until('onboarding dialog', () =>
        [...document.querySelectorAll('button')].find((button) => button.textContent.trim() === '稍后配置'));
      later.click();
      const place = (element) => {
        const box = element.getBoundingClientRect();
        const area = document.querySelector('.workspace').getBoundingClientRect();
        const toolbar = document.querySelector('.create-toolbar').getBoundingClientRect();
        return box.top >= area.top - 0.5 && box.bottom <= Math.min(area.bottom, toolbar.top) + 0.5
          ? 'in view'
          : 'at ' + Math.round(box.top) + '-' + Math.round(box.bottom) + ', the workspace shows ' +
            Math.round(area.top) + '-' + Math.round(toolbar.top);
      };
      const seen = [];
      for (const mode of ['image-to-image', 'text-to-video']) {
        location.hash = '#/create?mode=' + mode;
        await until(mode, () => document.querySelector('[data-testid="view-CreateView"]') &&
          document.querySelector('[data-testid="submit-button"]')?.textContent.trim() !== '正在提交...' &&
          (mode === 'image-to-image') === !!document.querySelector('[data-testid="pick-images"]'));
        for (let press = 1; press <= 2; press++) {
          document.querySelector('.workspace').scrollTop = 0;
          const region = document.querySelector('[data-testid="form-message-region"]');
          const before = region.textContent.trim();
          const earlier = document.querySelector('[data-testid="form-message"]');
          document.querySelector('[data-testid="submit-button"]').click();
          // The region is emptied before the reason is put in it again, so each press has a line of its own.
          const line = await until('reason', () => {
            const current = document.querySelector('[data-testid="form-message"]');
            return current !== earlier ? current : null;
          });
          // The view scrolls once the line is drawn.
          await frame();
          await frame();
          seen.push({ mode, press, before, role: region.getAttribute('role'), text: line.textContent.trim(), place: place(line) });
        }
      }
      return { size: [innerWidth, innerHeight], seen };`,
    args: ['--test-close-after-script'],
  });
  const out = await program.result();
  // A change of mode keeps the view, and with it the last reason until the next press.
  const expected = [];
  let before = '';
  for (const [mode, text] of [
    ['image-to-image', '图生模式需要选择本地图片或输入图片 URL。'],
    ['text-to-video', '请先在设置中保存 Tavik API Key。'],
  ]) {
    for (const press of [1, 2]) {
      expected.push({ mode, press, before, role: 'alert', text, place: 'in view' });
      before = text;
    }
  }
  assert.deepEqual(out.seen, expected, `window ${out.size.join(' x ')}`);
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});
