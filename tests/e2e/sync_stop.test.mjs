// A video whose status read fails stops being synchronised: the page says
// so once, assertively, wherever the user is (a view, a dialog), and the
// creation view's result panel shows why and offers to resume, as the job
// list does, with the focus kept where the keyboard user is.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { eventually, openConfiguredApp, text } from './create_support.mjs';
import { recordLiveRegions } from './live-region-recorder.mjs';
import { testLimit } from './support.mjs';
import { readUntil } from './waiting.mjs';

const TEST_TIMEOUT_MS = testLimit(10);
const WAIT = { timeout: 0 };
const REFUSAL = { error: { message: '查询被拒绝：任务暂不可读' } };

async function heardSince(recorder, mark, count) {
  const heard = await readUntil(() => recorder.since(mark), (said) => said?.length >= count, `${count} texts in the live regions`);
  return (heard ?? []).map(({ politeness, region, text: said }) => ({ politeness, region, text: said }));
}

test('a stopped synchronisation is said once wherever the user is, and the result panel shows it and resumes it', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const app = await openConfiguredApp(t);
  const { page, fake, pageErrors } = app;
  const recorder = await recordLiveRegions(page);
  const places = [
    { name: 'on the creation view', go: async () => {}, region: 'live-alert' },
    {
      name: 'on 作品',
      go: () => page.getByTestId('rail-gallery').click().then(() => page.getByTestId('view-GalleryView').waitFor(WAIT)),
      region: 'live-alert',
    },
    {
      name: 'in the update dialog',
      go: () => page.getByTestId('version-chip').click().then(() => page.getByTestId('update-dialog').waitFor(WAIT)),
      region: 'dialog-live-alert',
      leave: () => page.keyboard.press('Escape').then(() => page.getByTestId('update-dialog').waitFor({ state: 'detached', ...WAIT })),
    },
  ];
  for (const [index] of places.entries()) {
    await fake.script('GET', `/v1/videos/task_stop_${index}`, [
      { body: { id: `task_stop_${index}`, object: 'video', status: 'processing', progress: 40 } },
      { status: 400, body: REFUSAL, gate: `stop-${index}` },
      // The resume's own read, and every read after it.
      { body: { id: `task_stop_${index}`, object: 'video', status: 'processing', progress: 60 } },
    ]);
  }

  for (const [index, place] of places.entries()) {
    await fake.script('POST', '/v1/videos', [{ body: { id: `task_stop_${index}`, status: 'queued' } }]);
    await page.goto(`${app.shell.url}#/create?mode=text-to-video`);
    await eventually(() => page.getByTestId('video-model-input').inputValue(), 'tavik-video-v2.0');
    const created = page.waitForResponse((response) => response.url().endsWith('/invoke/create_video_task'), WAIT);
    await page.getByTestId('submit-button').click();
    await created;
    await place.go();
    const mark = await recorder.mark();
    await fake.release(`stop-${index}`);
    const [said] = await heardSince(recorder, mark, 1);
    assert.equal(said.politeness, 'assertive', place.name);
    assert.equal(said.region, place.region, place.name);
    assert.match(said.text, /^同步异常：.*查询被拒绝：任务暂不可读/u, place.name);
    assert.ok([...said.text].length <= 120, place.name);
    await place.leave?.();

    // Back where the video was made, the panel shows the stop, the job still queued on the service.
    await page.goto(`${app.shell.url}#/create?mode=text-to-video`);
    const stopped = page.getByTestId('result-sync-stopped');
    await stopped.waitFor(WAIT);
    assert.match((await stopped.textContent()).trim(), /^同步异常/u);
    assert.equal(await text(page, 'result-sync-stopped-message'), said.text);
    assert.equal(await text(page, 'result-status'), '生成中');
    assert.deepEqual(await heardSince(recorder, mark, 0), [said], `${place.name}: said again`);
  }

  // The keyboard resumes it: the button keeps the focus while the resume
  // runs, and when it goes with the stop, the panel's next control has it.
  const resume = page.getByTestId('result-resume-sync');
  await resume.focus();
  const mark = await recorder.mark();
  const resumed = page.waitForResponse((response) => response.url().endsWith('/invoke/resume_video_task_sync'), WAIT);
  await page.keyboard.press('Enter');
  await resumed;
  await page.getByTestId('result-sync-stopped').waitFor({ state: 'detached', ...WAIT });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), '按 Task ID 查询其他视频任务');
  assert.deepEqual(await heardSince(recorder, mark, 1), [
    { politeness: 'polite', region: 'live-status', text: '已立即同步，自动同步将持续直到任务完成。' },
  ]);
  assert.equal(await text(page, 'result-sync-line'), '正在自动同步视频任务...');
  assert.deepEqual(pageErrors, []);
});
