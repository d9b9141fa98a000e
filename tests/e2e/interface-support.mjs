// Pieces of the interface's browser tests: the browser context they run in,
// the fake Tavik service beside the loopback shell, and direct seeding of the
// settings file and the job database, so a test starts from a known state.

import { execFileSync, spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { APP_IDENTIFIER, loopbackExecutable } from './support.mjs';
import { onTestEnd } from './cleanup.mjs';

/** What every interface test runs under: the product's language and time zone, a desktop-sized window. */
export const UI_CONTEXT = {
  locale: 'zh-CN',
  timezoneId: 'Asia/Shanghai',
  viewport: { width: 1440, height: 900 },
};

// A sanitizer build on a loaded machine starts slowly.
const STARTUP_TIMEOUT_MS = 90_000;

/** The fake service program: TAVIK_FAKE_SERVICE, else the one built beside the loopback shell. */
export function fakeServiceExecutable() {
  const executable =
    process.env.TAVIK_FAKE_SERVICE ??
    path.join(path.dirname(loopbackExecutable()), '..', 'fake_service', 'tavik-fake-service');
  accessSync(executable, constants.X_OK);
  return executable;
}

/**
 * Starts tavik-fake-service for test `t` and stops it when the test ends.
 * Resolves with its origin and helpers for its control endpoints. With
 * `videoClip` (a file), finished video tasks point at that clip.
 */
export async function startFakeService(t, { videoClip } = {}) {
  const args = ['--port', '0', ...(videoClip ? ['--video-clip', videoClip] : [])];
  const child = spawn(fakeServiceExecutable(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  onTestEnd(t, async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    // An answer still held by a gate must not keep the run waiting.
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await exited;
    clearTimeout(timer);
  });
  const origin = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the fake service did not start')), STARTUP_TIMEOUT_MS);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      out += text;
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)\//.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the fake service exited with ${code}`));
    });
  });

  async function control(pathName, body) {
    const response = await fetch(`${origin}/__control/${pathName}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`control ${pathName} answered ${response.status}: ${await response.text()}`);
    return response.json().catch(() => null);
  }

  return {
    origin,
    apiBaseUrl: `${origin}/v1`,
    /** Scripts the answers of one route, in order (the last one repeats). */
    script: (method, route, responses) => control('script', { method, path: route, responses }),
    requests: () => control('requests'),
    reset: () => control('reset', {}),
    /** Opens a gate: the answers scripted behind it go out. */
    release: (gate) => control('release', { gate }),
  };
}

/** The stored settings, as the settings file holds them. */
export function settingsFile(overrides = {}) {
  return {
    apiBaseUrl: 'https://api.tavikai.example/v1',
    apiKey: null,
    defaultImageModel: 'tavik-image-2.1-flash',
    defaultVideoModel: 'tavik-video-v2.0',
    outputDir: '',
    pollingIntervalSeconds: 30,
    autoSyncLimitMinutes: 0,
    videoTaskCreateTimeoutSeconds: 600,
    autoDownload: true,
    saveRawParams: true,
    schemaVersion: 3,
    ...overrides,
  };
}

export async function writeSettings(appDir, overrides = {}) {
  await writeFile(path.join(appDir, 'settings.json'), JSON.stringify(settingsFile(overrides), null, 2));
}

/**
 * A data folder for one test, removed after it, with the settings file in
 * place when settings are given: the program's start-up reads the settings
 * and writes the defaults when it finds none.
 */
export async function seededDataHome(t, settings) {
  const dataHome = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-data-'));
  onTestEnd(t, () => rm(dataHome, { recursive: true, force: true }));
  if (settings) {
    const appDir = path.join(dataHome, APP_IDENTIFIER);
    await mkdir(appDir, { recursive: true, mode: 0o700 });
    await writeSettings(appDir, settings);
  }
  return dataHome;
}

function sqlText(value) {
  return value === null || value === undefined ? 'NULL' : `'${String(value).replaceAll("'", "''")}'`;
}

/** Puts jobs straight into the loopback shell's database (the sqlite3 program must be installed). */
export function insertJobs(appDir, jobs) {
  const rows = jobs.map((job, index) => {
    const time = job.updatedAt ?? `2026-12-13T0${index % 10}:00:00+00:00`;
    return `(${[
      sqlText(job.id),
      sqlText(job.mode ?? 'text-to-image'),
      sqlText('tavik-ai'),
      sqlText(job.model ?? 'tavik-image-2.1-flash'),
      sqlText(JSON.stringify({ prompt: job.prompt ?? 'a lighthouse at dusk' })),
      sqlText(job.status),
      sqlText(time),
      sqlText(time),
    ].join(', ')})`;
  });
  const sql =
    'INSERT INTO generation_jobs (id, mode, provider, model, input_json, status, created_at, updated_at) VALUES ' +
    `${rows.join(', ')};`;
  // The shell's own start-up work may hold the database for a moment: wait
  // for it as the program's own connections do instead of failing at once.
  execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(appDir, 'tavik.db'), sql]);
}

/** Collects every uncaught page error and every console error of the page. */
export function watchPage(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // A command that rejects is answered with an HTTP error status, which the
    // browser reports as a failed resource load; that is no fault of the page.
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      problems.push(`console error: ${message.text()}`);
    }
  });
  return problems;
}
