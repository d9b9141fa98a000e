// tavik-fake-service for the browser tests: started on a free port, scripted
// and inspected through its control routes, stopped by the test.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';

import { loopbackExecutable } from './support.mjs';

/** tavik-fake-service, built beside the loopback program. */
export async function startFakeService() {
  const executable = path.join(path.dirname(loopbackExecutable()), '..', 'fake_service', 'tavik-fake-service');
  const child = spawn(executable, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const origin = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      out += text;
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)\//.exec(out);
      if (match) resolve(match[1]);
    });
    child.once('error', reject);
    exited.then(() => reject(new Error('the fake service exited before listening')));
  });
  async function control(method, route, body) {
    const response = await fetch(`${origin}/__control/${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.equal(response.status, 200, await response.clone().text());
    return response.json();
  }
  return {
    origin,
    script: (method, scriptPath, responses) => control('POST', 'script', { method, path: scriptPath, responses }),
    requests: () => control('GET', 'requests'),
    release: (gate) => control('POST', 'release', { gate }),
    async stop() {
      child.kill('SIGTERM');
      await exited;
    },
  };
}

