// Commands sent straight to a loopback shell's HTTP address, without a page,
// by the tests that drive the back end through the real program: the call,
// waiting on what the program reports, and the settings file they start from.

import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';

import { runningTestSignal } from './cleanup.mjs';

export function delay(ms) {
  return new Promise((resolve) => {
    setTimeout(resolve, ms).unref();
  });
}

/** Calls a command; resolves with the answer's status and text, whatever the status. */
export async function call(shell, command, args) {
  const response = await fetch(`${shell.url}invoke/${command}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-shell-token': shell.token },
    body: JSON.stringify(args),
    // A command that never answers holds the test only until its limit.
    signal: runningTestSignal() ?? undefined,
  });
  const text = await response.text();
  return { status: response.status, text };
}

/** Calls a command that must succeed; resolves with its parsed answer. */
export async function invoke(shell, command, args) {
  const { status, text } = await call(shell, command, args);
  assert.equal(status, 200, `${command}: ${text}`);
  return JSON.parse(text);
}

/**
 * Resolves with the first truthy result of `check`, asked again until then;
 * the test's own limit ends the wait (see waiting.mjs).
 */
export async function until(what, check) {
  const ended = runningTestSignal();
  for (;;) {
    const value = await check();
    if (value) return value;
    if (ended?.aborted) throw new Error(`the test ended while waiting for ${what}`);
    // Not delay(): its timer would let the process end under a wait still going.
    await new Promise((resolve) => {
      setTimeout(resolve, 25);
    });
  }
}

/** The settings file of a configured program that checks a video every 2 s and never stops on its own. */
export async function writeSettings(appDir, apiBaseUrl, outputDir) {
  await mkdir(appDir, { recursive: true });
  await writeFile(
    path.join(appDir, 'settings.json'),
    JSON.stringify({
      apiBaseUrl,
      apiKey: 'sk-e2e',
      defaultImageModel: 'tavik-image-2.1-flash',
      defaultVideoModel: 'tavik-video-v2.0',
      outputDir,
      pollingIntervalSeconds: 2,
      autoSyncLimitMinutes: 0,
      videoTaskCreateTimeoutSeconds: 600,
      autoDownload: true,
      saveRawParams: true,
      schemaVersion: 3,
    }),
  );
}
