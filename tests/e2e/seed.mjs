// Jobs for the browser tests of the jobs and gallery views, put into the
// store through the loopback shell's test-only "loopback_seed_jobs" command.

import { randomUUID } from 'node:crypto';

import { openApp } from './support.mjs';

/** An ISO time `secondsAgo` seconds before `now`, in the store's +00:00 form. */
export function timeAgo(secondsAgo, now = Date.now()) {
  return new Date(now - secondsAgo * 1000).toISOString().replace('Z', '+00:00');
}

/** A whole GenerationJob record with sensible defaults. */
export function makeJob(overrides = {}) {
  const id = overrides.id ?? randomUUID();
  const createdAt = overrides.createdAt ?? timeAgo(600);
  const job = {
    id,
    mode: 'text-to-image',
    provider: 'tavik',
    model: 'tavik-image-2.1-flash',
    input: { prompt: 'a lighthouse at dusk', imageUrls: [], localImagePaths: [] },
    tavikTaskId: null,
    status: 'succeeded',
    syncStatus: null,
    syncStartedAt: null,
    lastSyncedAt: null,
    syncMessage: null,
    progress: 100,
    outputs: [],
    error: null,
    rawResponse: null,
    createdAt,
    updatedAt: createdAt,
    ...overrides,
  };
  job.outputs = job.outputs.map((output) => ({
    id: randomUUID(),
    jobId: id,
    outputType: 'image',
    remoteUrl: null,
    localPath: null,
    thumbnailPath: null,
    metadata: null,
    createdAt: job.updatedAt,
    ...output,
  }));
  return job;
}

/** A finished video job of the given mode with one remote output. */
export function makeVideoJob(overrides = {}) {
  return makeJob({
    mode: 'text-to-video',
    model: 'tavik-video-v2.0',
    input: {
      prompt: 'a fox running through fresh snow, slow motion',
      imageUrls: [],
      localImagePaths: [],
      width: 1152,
      height: 768,
      numFrames: 121,
      frameRate: 24,
    },
    tavikTaskId: 'task-video-1',
    outputs: [{ outputType: 'video', remoteUrl: 'https://cdn.tavik.example/videos/fox.mp4' }],
    ...overrides,
  });
}

/** Saves jobs (each also `copies` times more) through the page's shell; resolves with the count saved. */
export async function seedJobs(page, jobs, copies = 0) {
  const answer = await page.evaluate(
    ({ jobs: list, copies: n }) => window.__TAVIK_SHELL__.invoke('loopback_seed_jobs', { jobs: list, copies: n }),
    { jobs, copies },
  );
  return answer.saved;
}

/** Calls a command from the page; resolves with {resolved} or {rejected}. */
export function invokeFromPage(page, command, args = {}) {
  return page.evaluate(
    ({ command: name, args: values }) =>
      window.__TAVIK_SHELL__.invoke(name, values).then(
        (resolved) => ({ resolved }),
        (rejected) => ({ rejected }),
      ),
    { command, args },
  );
}

/**
 * openApp for the views' tests: the API-key onboarding dialog (shown while no
 * key is stored) is dismissed for the session, as a user who chose "稍后配置".
 */
export async function openViews(t, options = {}) {
  const app = await openApp(t, options);
  await app.page.addInitScript(() => sessionStorage.setItem('tavik-api-onboarding-dismissed', '1'));
  return app;
}
