// Pieces of the creation view's browser tests: a loopback shell configured
// against the fake Tavik service, picked files, and reading the page.

import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { crc32, deflateSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { startFakeService, UI_CONTEXT } from './interface-support.mjs';
import { openApp } from './support.mjs';
import { videoClip } from './video-clip.mjs';
import { onTestEnd } from './cleanup.mjs';
import { readUntil } from './waiting.mjs';

/** Calls a command of the shell as the page's bridge does. */
export async function invoke(shell, command, args = {}) {
  const response = await fetch(`${shell.url}invoke/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Shell-Token': shell.token },
    body: JSON.stringify(args),
  });
  return { status: response.status, body: JSON.parse(await response.text()) };
}

/**
 * Saves the settings through the shell's command, as the settings view does:
 * the shipped models, a check every 2 s, no limit on automatic syncs, and
 * `overrides` (the service address, a key) over them.
 */
export async function saveSettings(shell, overrides) {
  const saved = await invoke(shell, 'save_settings', {
    input: {
      defaultImageModel: 'tavik-image-2.1-flash',
      defaultVideoModel: 'tavik-video-v2.0',
      outputDir: '',
      pollingIntervalSeconds: 2,
      autoSyncLimitMinutes: 0,
      videoTaskCreateTimeoutSeconds: 600,
      autoDownload: true,
      saveRawParams: true,
      ...overrides,
    },
  });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  return saved.body;
}

/**
 * A loopback shell whose settings point at a fresh fake service with a key,
 * the shortest polling interval, and a page that records every object URL
 * it makes and frees and every command body it sends. The service's finished
 * video tasks point at a real clip.
 */
export async function openConfiguredApp(t) {
  const fake = await startFakeService(t, { videoClip: await videoClip() });
  // One second of the polling interval lasts this long in the loopback
  // program, so a synchronisation takes a moment instead of seconds.
  const app = await openApp(t, { env: { TAVIK_LOOPBACK_POLL_SECOND_MS: '300' }, context: UI_CONTEXT });
  await saveSettings(app.shell, { apiBaseUrl: fake.apiBaseUrl, apiKey: 'sk-e2e-create-0000' });
  await app.page.addInitScript(() => {
    const made = [];
    const freed = [];
    const create = URL.createObjectURL.bind(URL);
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.createObjectURL = (blob) => {
      const url = create(blob);
      made.push(url);
      return url;
    };
    URL.revokeObjectURL = (url) => {
      freed.push(url);
      revoke(url);
    };
    window.__objectUrls = { made, freed };
  });
  const sent = [];
  app.page.on('request', (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith('/invoke/')) return;
    sent.push({ command: decodeURIComponent(url.pathname.slice('/invoke/'.length)), body: request.postData() });
  });
  return { ...app, fake, sent };
}

/** The bodies of every call of one command so far, parsed. */
export function sentArgs(sent, command) {
  return sent.filter((entry) => entry.command === command).map((entry) => JSON.parse(entry.body));
}

/** True for the address of one command as the page's bridge calls it. */
export function commandUrl(command) {
  const pathname = `/invoke/${encodeURIComponent(command)}`;
  return (url) => url.pathname === pathname;
}

const DIALOG = commandUrl('plugin:dialog|open');

/**
 * Answers the file dialog with these paths from now on: the loopback shell
 * has no dialog of its own, so the test plays the user who picks files.
 */
export async function answerFileDialog(page, paths) {
  await page.unroute(DIALOG);
  await page.route(DIALOG, (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(paths) }),
  );
}

// An 8 x 8 RGB PNG: real pixels, so the back end can decode it into a data URL.
export const PNG_BYTES = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAbUlEQVR4nBXOUREAUQhCUaMYhShEMcqNQhSi7Fs/OQzjzLCDBg83MGToMLPsosXLLSxZug/ECgmLE4iI6oFZI2NzBhNTPzj20OHjDo4cvQf/7Bt41Rf+F+h7YsIGBYfLHyc0D8oWFZfrX05p+QDeqGABsIj8kAAAAABJRU5ErkJggg==',
  'base64',
);

/** Writes picked files into a folder of their own, removed when the test ends. */
export async function pickableFiles(t, names, { notAnImage = [] } = {}) {
  const folder = await mkdtemp(path.join(tmpdir(), 'tavik-e2e-picked-'));
  onTestEnd(t, () => rm(folder, { recursive: true, force: true }));
  const paths = [];
  for (const name of names) {
    const file = path.join(folder, name);
    await writeFile(file, notAnImage.includes(name) ? 'plain text, not a picture\n' : PNG_BYTES);
    paths.push(file);
  }
  return paths;
}

/**
 * Waits until `read()` gives `expected` (compared as JSON); returns what it
 * last gave. The wait has no clock of its own: the test's limit ends it.
 */
export function eventually(read, expected) {
  const want = JSON.stringify(expected);
  return readUntil(read, (value) => JSON.stringify(value) === want, `the value ${want}`);
}

/** Waits until `read()` gives a text matching `pattern`; returns what it last gave. */
export function eventuallyMatch(read, pattern) {
  return readUntil(read, (value) => typeof value === 'string' && pattern.test(value), `a text matching ${pattern}`);
}

/**
 * The jobs view's message lines as they stand, read without waiting for any:
 * a wait on them that the test's limit ends then says what it last saw (an
 * error line, say) rather than hanging in the read.
 */
export function jobsMessages(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="jobs-messages"] p')].map((line) => `${line.dataset.testid}: ${line.textContent.trim()}`),
  );
}

export function text(page, testId) {
  return page.getByTestId(testId).first().textContent({ timeout: 1_000 }).then((value) => value?.trim());
}

/** Saves a screenshot when TAVIK_E2E_SCREENSHOTS names a folder. */
export async function screenshot(page, name) {
  const folder = process.env.TAVIK_E2E_SCREENSHOTS;
  if (folder) await page.screenshot({ path: path.join(folder, `${name}.png`), fullPage: false });
}

/**
 * Starts recording the texts of the shell's polite region, each change
 * apart (an emptied region included), so that the same ending said twice
 * counts twice. Returns a reader of the non-empty texts so far.
 */
export async function recordAnnouncements(page) {
  await page.getByTestId('live-status').evaluate((region) => {
    const said = [];
    let last = region.textContent;
    new MutationObserver(() => {
      if (region.textContent === last) return;
      last = region.textContent;
      said.push(last);
    }).observe(region, { childList: true, characterData: true, subtree: true });
    window.__announced = said;
  });
  return () => page.evaluate(() => window.__announced.filter((text) => text.trim() !== ''));
}

/** One chunk of a PNG file: its length, type, data and checksum. */
export function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/**
 * A PNG of `width` x `height` 8-bit pixels of one colour type (0 grey, 2 RGB),
 * every sample 0: a large picture in a small file. With `pixels` false the
 * image data is left out, so only the header tells its size.
 */
export function plainPng(width, height, colorType, { pixels = true } = {}) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = colorType;
  const rowBytes = 1 + width * (colorType === 2 ? 3 : 1);
  const data = pixels ? deflateSync(Buffer.alloc(rowBytes * height), { level: 9 }) : Buffer.alloc(0);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', data),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/**
 * Opens the text-to-video form on the page clock and submits a frame count the
 * form refuses: the alert banner that says so stays, since it hides only once
 * the clock, paused a minute on, is driven. Answers the banner.
 */
export async function holdRefusalBanner(page, url) {
  await page.clock.install();
  await page.goto(`${url}#/create?mode=text-to-video`);
  await eventually(() => page.getByTestId('video-model-input').inputValue(), 'tavik-video-v2.0');
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.getByText('高级视频参数').click();
  await page.getByTestId('video-num-frames').fill('100');
  await page.getByTestId('submit-button').click();
  const banner = page.getByTestId('global-alert');
  await banner.waitFor({ timeout: 0 });
  return banner;
}
