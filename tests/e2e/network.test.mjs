// save_settings and the network monitor through the loopback shell, against
// the fake Tavik service running as a program of its own.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { loopbackExecutable, startLoopback, testLimit } from './support.mjs';
import { onTestEnd } from './cleanup.mjs';

const TEST_TIMEOUT_MS = testLimit(10, 2);

function delay(ms) {
  return new Promise((resolve) => {
    setTimeout(resolve, ms).unref();
  });
}

/** The fake service named by TAVIK_FAKE_SERVICE, or the one built beside the loopback shell. */
function fakeServiceExecutable() {
  return (
    process.env.TAVIK_FAKE_SERVICE ??
    path.join(path.dirname(loopbackExecutable()), '..', 'fake_service', 'tavik-fake-service')
  );
}

/** Starts tavik-fake-service on a free port; resolves with its origin, control helpers and stop(). */
async function startFakeService(t) {
  const child = spawn(fakeServiceExecutable(), ['--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderr += text;
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  onTestEnd(t, async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const outcome = await exited;
    assert.equal(outcome.code, 0, `the fake service ended with ${JSON.stringify(outcome)}\n${stderr}`);
  });
  const origin = await new Promise((resolve, reject) => {
    let stdout = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      stdout += text;
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)\/\n/.exec(stdout);
      if (match) resolve(match[1]);
    });
    child.once('error', reject);
    exited.then(() => reject(new Error(`the fake service exited before listening\n${stderr}`)));
  });
  return {
    origin,
    baseUrl: `${origin}/v1`,
    async requests() {
      const response = await fetch(`${origin}/__control/requests`);
      return response.json();
    },
    async script(method, scriptPath, responses) {
      const response = await fetch(`${origin}/__control/script`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ method, path: scriptPath, responses }),
      });
      assert.equal(response.status, 200, await response.text());
    },
  };
}

/** Calls a command of the shell as the page's bridge does; resolves with the HTTP status and the parsed body. */
async function invoke(shell, command, args = {}) {
  const response = await fetch(`${shell.url}invoke/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Shell-Token': shell.token },
    body: JSON.stringify(args),
  });
  return { status: response.status, body: JSON.parse(await response.text()) };
}

const MONITOR_INTERVAL_MS = 30_000;

/**
 * Every probe succeeded, so the score is the full 40 points of success plus
 * the points of the measured mean latency; a loaded machine may measure a
 * loopback answer above 500 ms, which turns "stable" into "unstable" without
 * any fault of the monitor, so the expected figures follow the reported mean.
 */
function assertHealthyScore(health) {
  assert.ok(health.samples.every((sample) => sample.success), JSON.stringify(health));
  const mean = health.avgLatencyMs;
  assert.equal(typeof mean, 'number', JSON.stringify(health));
  const latencyPoints = mean <= 200 ? 60 : mean <= 500 ? 40 : mean <= 1000 ? 20 : 10;
  assert.equal(health.stabilityScore, 40 + latencyPoints, JSON.stringify(health));
  assert.equal(health.status, 40 + latencyPoints >= 70 ? 'stable' : 'unstable', JSON.stringify(health));
  assert.equal(health.errorCategory ?? null, null, JSON.stringify(health));
}

async function waitFor(condition, what, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() >= deadline) throw new Error(`timed out waiting for ${what}`);
    await delay(50);
  }
}

async function stopCleanly(shell) {
  const outcome = await shell.stop();
  assert.deepEqual(outcome, { code: 0, signal: null }, `the loopback shell's standard error:\n${shell.stderr()}`);
}

function settingsInput(baseUrl, extra = {}) {
  return {
    apiBaseUrl: baseUrl,
    defaultImageModel: 'tavik-image-2.1-flash',
    defaultVideoModel: 'tavik-video-v2.0',
    outputDir: '',
    pollingIntervalSeconds: 30,
    autoSyncLimitMinutes: 0,
    videoTaskCreateTimeoutSeconds: 600,
    autoDownload: true,
    saveRawParams: true,
    ...extra,
  };
}

const UNCONFIGURED = {
  status: 'unconfigured',
  latencyMs: null,
  avgLatencyMs: null,
  stabilityScore: 0,
  samples: [],
  isActive: false,
  lastCheckedAt: null,
  lastError: null,
  errorCategory: null,
  statusCode: null,
  checkedUrl: null,
  videoEndpoint: null,
  recommendation: '请先在设置中保存 Tavik API Key。',
};

test('a fresh process reports an unconfigured monitor and probes nothing without a key', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const fake = await startFakeService(t);
  const shell = await startLoopback();
  try {
    assert.deepEqual(await invoke(shell, 'get_network_health'), { status: 200, body: UNCONFIGURED });
    assert.deepEqual(await invoke(shell, 'probe_network_now'), {
      status: 200,
      body: { ...UNCONFIGURED, lastError: 'API Key 未配置', errorCategory: 'missing_api_key' },
    });
    assert.deepEqual(await invoke(shell, 'start_network_monitor'), { status: 400, body: 'API Key 未配置' });
    assert.deepEqual(await invoke(shell, 'stop_network_monitor'), { status: 200, body: null });
    assert.deepEqual(await fake.requests(), []);
  } finally {
    await stopCleanly(shell);
  }
});

test('save_settings stores the file, answers the public view and starts the monitor with the saved key', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const fake = await startFakeService(t);
  const shell = await startLoopback();
  try {
    const saved = await invoke(shell, 'save_settings', {
      input: settingsInput(` ${fake.baseUrl}// `, { apiKey: '  sk-e2e-key-abcd  ' }),
    });
    assert.deepEqual(saved, {
      status: 200,
      body: {
        apiBaseUrl: fake.baseUrl,
        hasApiKey: true,
        apiKeyHint: '••••abcd',
        defaultImageModel: 'tavik-image-2.1-flash',
        defaultVideoModel: 'tavik-video-v2.0',
        outputDir: '',
        effectiveOutputDir: path.join(shell.appDir, 'output'),
        pollingIntervalSeconds: 30,
        autoSyncLimitMinutes: 0,
        videoTaskCreateTimeoutSeconds: 600,
        autoDownload: true,
        saveRawParams: true,
      },
    });
    const file = path.join(shell.appDir, 'settings.json');
    const expectedFile = [
      '{',
      `  "apiBaseUrl": "${fake.baseUrl}",`,
      '  "apiKey": "sk-e2e-key-abcd",',
      '  "defaultImageModel": "tavik-image-2.1-flash",',
      '  "defaultVideoModel": "tavik-video-v2.0",',
      '  "outputDir": "",',
      '  "pollingIntervalSeconds": 30,',
      '  "autoSyncLimitMinutes": 0,',
      '  "videoTaskCreateTimeoutSeconds": 600,',
      '  "autoDownload": true,',
      '  "saveRawParams": true,',
      '  "schemaVersion": 3',
      '}',
    ].join('\n');
    assert.equal(await readFile(file, 'utf8'), expectedFile);
    assert.equal((await stat(file)).mode & 0o777, 0o600);

    // The monitor probes at once and again as soon as the first is in, then
    // waits for its 30-second interval: the second query comes before the
    // interval could have passed, however slowly a loaded machine answers.
    const probes = await waitFor(async () => {
      const log = (await fake.requests()).filter((r) => r.method === 'GET' && r.target === '/v1/models');
      return log.length >= 2 ? log : null;
    }, 'two model queries');
    for (const probe of probes) assert.equal(probe.headers.authorization, 'Bearer sk-e2e-key-abcd');
    assert.ok(probes[1].receivedAtMs - probes[0].receivedAtMs < MONITOR_INTERVAL_MS, JSON.stringify(probes));
    const videoChecks = (await fake.requests()).filter((r) => r.method === 'POST' && r.target === '/v1/videos');
    assert.ok(videoChecks.length >= 1);
    assert.equal(videoChecks[0].body, '{}');
    const health = await waitFor(async () => {
      const answer = await invoke(shell, 'get_network_health');
      return answer.body.samples.length === 2 ? answer.body : null;
    }, 'two recorded probes');
    assertHealthyScore(health);
    assert.equal(health.isActive, true);
    assert.equal(health.checkedUrl, `${fake.baseUrl}/models`);
    assert.match(health.lastCheckedAt, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);

    // Saving again without a key keeps the stored one.
    const resaved = await invoke(shell, 'save_settings', { input: settingsInput(fake.baseUrl) });
    assert.equal(resaved.status, 200);
    assert.equal(resaved.body.hasApiKey, true);
    assert.equal(resaved.body.apiKeyHint, '••••abcd');
    assert.equal(await readFile(file, 'utf8'), expectedFile);

    // Refused inputs leave the file as it was.
    const refusals = [
      [{ pollingIntervalSeconds: 1 }, '视频轮询间隔不能小于 2 秒'],
      [{ autoSyncLimitMinutes: 4 }, '自动同步时限为 0（不限制）或在 5 到 1440 分钟之间'],
      [{ videoTaskCreateTimeoutSeconds: 59 }, '视频创建请求超时必须在 60 到 3600 秒之间'],
      [{ apiBaseUrl: '   ', apiKey: 'sk-other' }, 'Tavik API Base URL 不能为空'],
      [{ outputDir: 'relative/folder', apiKey: 'sk-other' }, '默认输出目录必须是绝对路径'],
    ];
    for (const [change, message] of refusals) {
      const refused = await invoke(shell, 'save_settings', { input: settingsInput(fake.baseUrl, change) });
      assert.deepEqual(refused, { status: 400, body: message });
      assert.equal(await readFile(file, 'utf8'), expectedFile);
    }
    const missing = await invoke(shell, 'save_settings', {});
    assert.deepEqual(missing, {
      status: 400,
      body: 'invalid args `input` for command `save_settings`: command save_settings missing required key input',
    });

    // probe_network_now answers after its own probe is recorded. A save
    // restarts the monitor, which probes twice again: those come first.
    await waitFor(async () => ((await invoke(shell, 'get_network_health')).body.samples.length >= 2 ? true : null), 'the restarted monitor\'s probes');
    const probed = await invoke(shell, 'probe_network_now');
    assert.equal(probed.status, 200);
    assert.ok(probed.body.samples.length >= 3, JSON.stringify(probed.body));
    assertHealthyScore(probed.body);
  } finally {
    // The loop is waiting for its next tick.
    await stopCleanly(shell);
  }
});

test('the loopback shell ends cleanly while a probe hangs', { timeout: TEST_TIMEOUT_MS }, async (t) => {
  const fake = await startFakeService(t);
  await fake.script('GET', '/v1/models', [{ hang: true }]);
  const shell = await startLoopback();
  try {
    const saved = await invoke(shell, 'save_settings', { input: settingsInput(fake.baseUrl, { apiKey: 'sk-hang' }) });
    assert.equal(saved.status, 200);
    await waitFor(async () => (await fake.requests()).length >= 1, 'the hanging model query');
    const health = await invoke(shell, 'get_network_health');
    assert.equal(health.body.status, 'checking');
    assert.equal(health.body.isActive, true);
  } finally {
    await stopCleanly(shell);
  }
});
