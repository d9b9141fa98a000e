// The preview of a picked reference image in the real window (WebKitGTK):
// a very large photograph is shown through a copy at the card's size, and
// a file that passes the import's checks but cannot be decoded here stays
// attached under a placeholder that says so.

import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { flatJpeg } from './large-jpeg.mjs';
import { STARTUP_TIMEOUT_MS, startProgram, tempFolder } from './support.mjs';

test('a 12000 × 9000 JPEG gets a preview of the card size; a JPEG that cannot be decoded stays under a placeholder', async (t) => {
  const folder = await tempFolder(t, 'tavik-window-preview-');
  const large = path.join(folder, 'large.jpg');
  const broken = path.join(folder, 'broken.jpg');
  await writeFile(large, flatJpeg(12000, 9000, [30, 140, 220]));
  // The JPEG signature, then no image.
  await writeFile(broken, Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.alloc(64, 0x5a)]));

  const program = await startProgram(t, {
    script: `
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      for (let frames = 0; !document.documentElement.hasAttribute('data-app-ready-ms'); frames++) {
        if (frames > 3000) throw new Error('the interface did not mount');
        await frame();
      }
      let button = null;
      for (let frames = 0; !(button = document.querySelector('[data-testid="pick-images"]')); frames++) {
        if (frames > 3000) throw new Error('no image button');
        document.querySelector('[data-testid="mode-image-to-image"]')?.click();
        await frame();
      }
      button.click();
      const message = () => document.querySelector('[data-testid="image-import-message"]');
      const cards = () => document.querySelectorAll('[data-testid="reference-card"]').length;
      // Ends with the failure's message, or with both files listed.
      for (let frames = 0; !message() && cards() < 2; frames++) {
        if (frames > 60 * 300) throw new Error('the import did not finish');
        await frame();
      }
      const images = [...document.querySelectorAll('[data-testid="reference-card"] img')];
      await Promise.all(images.map((image) => image.decode()));
      return {
        cards: cards(),
        previews: images.map((image) => ({
          blob: image.src.startsWith('blob:'),
          natural: [image.naturalWidth, image.naturalHeight],
          shown: [image.width, image.height],
        })),
        placeholders: [...document.querySelectorAll('[data-testid="reference-placeholder"]')].map((box) =>
          box.textContent.trim()),
        ratio: devicePixelRatio,
        message: message()?.textContent.trim() ?? null,
      };`,
    args: ['--test-dialog-answer', JSON.stringify([large, broken]), '--test-close-after-script'],
  });
  // The page script bounds its own wait for the import (18,000 frames) and
  // fails with a message of its own; decoding 108 megapixels has taken 80 s
  // on a machine shared with other builds, past the start-up limit.
  const out = await program.result(STARTUP_TIMEOUT_MS + 300_000);
  // The file that cannot be decoded here stays attached: the back end has the last word on it.
  assert.equal(out.cards, 2);
  assert.deepEqual(out.previews, [
    { blob: true, natural: [Math.round(100 * out.ratio), Math.round(74 * out.ratio)], shown: [100, 74] },
  ]);
  assert.deepEqual(out.placeholders, ['无法生成预览，图片仍会提交']);
  assert.equal(out.message, null);
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});
