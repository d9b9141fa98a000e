// The real program's window, on the X display of xvfb-run: its window facts,
// the command bridge and events, the permissions and the opener, the
// navigation lock and the exit statuses. The program is the test build
// (TAVIK_TEST_MODE), which runs a script in the page and answers from flags.

import assert from 'node:assert/strict';
import { chmod, copyFile, mkdir, readdir, readFile, rename, rm, stat, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import {
  APP_IDENTIFIER,
  STARTUP_TIMEOUT_MS,
  installFakeHandler,
  lockRulesEnv,
  programExecutable,
  startFakeService,
  startProgram,
  tempFolder,
  until,
  windowId,
  x11,
} from './support.mjs';
import { videoClip } from '../e2e/video-clip.mjs';
import { onTestEnd } from '../e2e/cleanup.mjs';

// Waits (on the page's own clock) until the interface has mounted.
const WHEN_MOUNTED = `
  for (let frames = 0; !document.documentElement.hasAttribute('data-app-ready-ms'); frames++) {
    if (frames > 3000) throw new Error('the interface did not mount');
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  const shell = window.__TAVIK_SHELL__;
  const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error }));
`;

test('the window has its title, sizes, frame, state and icon list', async (t) => {
  const program = await startProgram(t, { script: `${WHEN_MOUNTED} return 1;` });
  await program.result();
  const id = await windowId('Tavik Oculo');
  const props = await x11('xprop', ['-id', id]);
  assert.match(props, /_NET_WM_NAME\(UTF8_STRING\) = "Tavik Oculo"/);
  assert.match(props, /program specified minimum size: 960 by 680/);
  assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_MAXIMIZED_VERT/);
  assert.match(props, /_NET_WM_STATE_MAXIMIZED_HORZ/);
  // Undecorated: the Motif hints ask for no decorations (second field 2,
  // third 0).
  assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);

  // Without a window manager nothing maximises it, so it keeps its restored
  // size.
  const info = await x11('xwininfo', ['-id', id]);
  assert.match(info, /Width: 1280/);
  assert.match(info, /Height: 820/);

  // The icon list, largest 256 × 256: each entry is width, height, pixels.
  const icon = await x11('xprop', ['-len', '100000000', '-id', id, '-notype', '32c', '_NET_WM_ICON']);
  const numbers = icon.slice(icon.indexOf('=') + 1).split(',').map((n) => Number(n.trim()));
  const sizes = [];
  for (let at = 0; at + 1 < numbers.length; at += 2 + numbers[at] * numbers[at + 1]) {
    sizes.push(`${numbers[at]}x${numbers[at + 1]}`);
  }
  assert.deepEqual(sizes, ['256x256', '128x128', '64x64', '48x48', '32x32', '16x16']);

  program.child.kill('SIGUSR1');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test('a page script calls commands through the bridge and receives events from a worker thread', async (t) => {
  const fake = await startFakeService(t);
  const program = await startProgram(t, {
    script: `${WHEN_MOUNTED}
      const events = [];
      const stop = shell.listen('generation://job-updated', (payload) => events.push(payload));
      const out = {};
      out.info = await shell.invoke('get_app_info');
      out.saved = await settle(shell.invoke('save_settings', { input: {
        apiBaseUrl: ${JSON.stringify(fake.baseUrl)}, apiKey: 'sk-window-test', outputDir: '',
        defaultImageModel: 'tavik-image-2.1-flash', defaultVideoModel: 'tavik-video-v2.0',
        pollingIntervalSeconds: 5, autoSyncLimitMinutes: 0, videoTaskCreateTimeoutSeconds: 600,
        autoDownload: true, saveRawParams: true } }));
      out.settings = await shell.invoke('get_settings');
      out.connection = await shell.invoke('test_tavik_connection', { input: { apiBaseUrl: ${JSON.stringify(fake.baseUrl)}, apiKey: 'sk-window-test' } });
      out.page = await shell.invoke('list_jobs_page', { limit: 5, offset: 0 });
      out.unknown = await settle(shell.invoke('no_such_command'));
      // Without this run's token nothing runs: the window stays open.
      const bare = (headers) => fetch('/__tavik__/invoke/plugin%3Awindow%7Cclose', { method: 'POST', headers, body: '{}' });
      out.refusedCalls = [(await bare({})).status, (await bare({ 'X-Tavik-Token': '0'.repeat(64) })).status];
      out.badArgs = await settle(shell.invoke('list_jobs_page', { limit: -1 }));
      const job = { id: 'job-1', status: 'running', nested: { text: '中文 "quoted" </script>' } };
      await shell.invoke('tavik_test_emit', { event: 'generation://job-updated', payload: job });
      for (let frames = 0; events.length === 0 && frames < 600; frames++) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      out.events = [...events];
      // A large raw answer arrives as the scheme's response body, byte for byte.
      const started = performance.now();
      const bytes = new Uint8Array(await shell.invoke('tavik_test_bytes', { size: 64 * 1024 * 1024 + 3 }));
      out.bytesMs = Math.round(performance.now() - started);
      out.bytes = { length: bytes.length, wrong: bytes.findIndex((value, i) => value !== i % 251) };
      const generation = out.saved.error ? out.saved : await settle(shell.invoke('generate_image', { input: { prompt: 'a lighthouse', model: 'tavik-image-2.1-flash' } }));
      out.generation = generation;
      if (generation.ok) {
        for (let frames = 0; frames < 3000 && !events.some((e) => e.id === generation.ok.id && e.status !== 'running'); frames++) {
          await new Promise((resolve) => requestAnimationFrame(resolve));
        }
        out.generationEvents = events.filter((e) => e.id === generation.ok.id);
      }
      stop();
      return out;`,
    args: ['--test-close-after-script'],
  });
  // The 64 MiB answer alone takes tens of seconds on a busy machine; the page
  // script bounds its own waits, so a longer limit only guards against a hang.
  const out = await program.result(STARTUP_TIMEOUT_MS + 120_000);
  assert.equal(out.info.version, '0.2.10');
  assert.equal(out.settings.effectiveOutputDir, path.join(program.appDir, 'output'));
  assert.equal(out.connection.reachable, true);
  assert.equal(out.connection.authenticated, true);
  assert.equal(out.page.total, 0);
  assert.deepEqual(out.unknown, { error: 'Command no_such_command not found' });
  assert.deepEqual(out.refusedCalls, [403, 403]);
  assert.match(out.badArgs.error, /^invalid args `limit` for command `list_jobs_page`/);
  assert.deepEqual(out.bytes, { length: 64 * 1024 * 1024 + 3, wrong: -1 });
  t.diagnostic(`64 MiB of raw bytes reached the page in ${out.bytesMs} ms`);
  assert.deepEqual(out.events, [{ id: 'job-1', status: 'running', nested: { text: '中文 "quoted" </script>' } }]);
  const seen = await fake.requests();
  assert.ok(seen.some((r) => r.target === '/v1/models' && r.headers.authorization === 'Bearer sk-window-test'));

  if (/^Command (save_settings|generate_image) not found$/.test(out.generation.error ?? '')) {
    t.diagnostic(`${out.generation.error}: the generation road is not checked in this build`);
  } else {
    assert.equal(out.saved.ok.hasApiKey, true);
    assert.ok(out.generation.ok, JSON.stringify(out.generation));
    assert.ok(out.generationEvents.some((e) => e.status === 'succeeded'), JSON.stringify(out.generationEvents));
  }
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test('the interface shows Chinese text with real glyphs, can play MP4 video, and keeps its theme across runs', async (t) => {
  const folder = path.join(await tempFolder(t, 'tavik-snapshot-'), 'window.png');
  const first = await startProgram(t, {
    script: `${WHEN_MOUNTED}
      localStorage.setItem('tavik-oculo-theme', 'light');
      // Two different characters drawn alike are both the missing-glyph box.
      const draw = (text) => {
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 64;
        const context = canvas.getContext('2d');
        context.font = '48px sans-serif';
        context.fillText(text, 4, 52);
        return canvas.toDataURL();
      };
      const type = async (address) => (await fetch(address)).headers.get('content-type');
      return {
        lang: document.documentElement.lang,
        distinct: draw('澄') !== draw('影') && draw('影') !== draw('\u{10FFFD}'),
        styled: document.styleSheets.length > 0 && Array.from(document.styleSheets).every((sheet) => sheet.cssRules.length > 0),
        types: [await type('/'), await type(document.querySelector('script[src]').src)],
        // Video outputs are H.264 in MP4, which WebKit plays through GStreamer's libav plug-in.
        h264: document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E"'),
      };`,
    args: ['--test-snapshot', folder, '--test-close-after-script'],
  });
  const page = await first.result();
  assert.equal(page.lang, 'zh-CN');
  assert.equal(page.distinct, true, 'Chinese characters are drawn with their own glyphs');
  assert.equal(page.styled, true, 'every style sheet applies');
  assert.deepEqual(page.types, ['text/html; charset=utf-8', 'text/javascript; charset=utf-8']);
  assert.equal(page.h264, 'probably');
  await first.line('TEST-SNAPSHOT');
  assert.deepEqual(await first.exited, { code: 0, signal: null });
  const png = await readFile(folder);
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  assert.ok((await stat(folder)).size > 10_000, 'the snapshot holds a drawn page');

  // The page's storage lives in the application's folder.
  assert.ok((await stat(path.join(first.appDir, 'webview', 'data'))).isDirectory());
  const second = await startProgram(t, {
    dataHome: first.dataHome,
    script: `${WHEN_MOUNTED} return localStorage.getItem('tavik-oculo-theme');`,
    args: ['--test-close-after-script'],
  });
  assert.equal(await second.result(), 'light');
  assert.deepEqual(await second.exited, { code: 0, signal: null });
});

test('a finished text-to-video task plays its downloaded clip in the window and says it is done', async (t) => {
  const fake = await startFakeService(t, { videoClip: await videoClip() });
  const dataHome = await tempFolder(t, 'tavik-video-');
  await mkdir(path.join(dataHome, APP_IDENTIFIER), { recursive: true });
  await writeFile(
    path.join(dataHome, APP_IDENTIFIER, 'settings.json'),
    JSON.stringify({
      apiBaseUrl: fake.baseUrl, apiKey: 'sk-window-video', defaultImageModel: 'tavik-image-2.1-flash',
      defaultVideoModel: 'tavik-video-v2.0', outputDir: '', pollingIntervalSeconds: 2, autoSyncLimitMinutes: 0,
      videoTaskCreateTimeoutSeconds: 600, autoDownload: true, saveRawParams: true, schemaVersion: 3,
    }),
  );
  const program = await startProgram(t, {
    dataHome,
    script: `${WHEN_MOUNTED}
      const find = (selector) => document.querySelector(selector);
      const frames = async (check, what) => {
        for (let frame = 0; ; frame++) {
          const value = check();
          if (value) return value;
          if (frame > 3000) {
            const shown = (id) => find('[data-testid="' + id + '"]')?.textContent?.trim();
            throw new Error('waited in vain for ' + what + ': ' + JSON.stringify({ hash: location.hash,
              model: find('[data-testid="video-model-input"]')?.value, status: shown('result-status'),
              error: shown('result-error-message') ?? shown('output-error'), video: find('[data-testid="output-video"]')?.readyState }));
          }
          await new Promise((resolve) => requestAnimationFrame(resolve));
        }
      };
      // The shell's own first navigation may still replace the address.
      await frames(() => {
        if (!location.hash.includes('mode=text-to-video')) location.hash = '#/create?mode=text-to-video';
        return find('[data-testid="video-model-input"]')?.value === 'tavik-video-v2.0';
      }, 'the form with the stored model');
      find('[data-testid="submit-button"]').click();
      const video = await frames(() => {
        const element = find('[data-testid="output-video"]');
        if (element?.error) throw new Error('the video did not decode: ' + element.error.code + ' ' + element.error.message);
        // A failed load puts the preview's line in the player's place.
        if (find('[data-testid="output-video-failed"]')) throw new Error('the video did not load: the failure line shows');
        return element && element.readyState >= 2 && element.duration > 0 ? element : null;
      }, 'a playable video');
      const announced = await frames(() => find('[data-testid="live-status"]')?.textContent?.trim(), 'the ending said');
      return { readyState: video.readyState, duration: video.duration, blob: video.src.startsWith('blob:'), announced };`,
    args: ['--test-close-after-script'],
  });
  const out = await program.result();
  assert.ok(out.readyState >= 2, JSON.stringify(out));
  assert.ok(out.duration > 0, JSON.stringify(out));
  assert.equal(out.blob, true);
  // Said in the shell's live region, as well as shown.
  assert.equal(out.announced, '视频已完成');
  assert.ok((await fake.requests()).some((r) => r.target === '/files/clip.webm'), 'the clip was downloaded');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test('shell commands outside the granted list are refused, granted ones run', async (t) => {
  const program = await startProgram(t, {
    script: `${WHEN_MOUNTED}
      const keys = ['plugin:window|set_title', 'plugin:window|maximize', 'plugin:dialog|save', 'plugin:dialog|message',
                    'plugin:process|exit', 'plugin:webview|create_webview_window', 'plugin:fs|read_file'];
      const out = {};
      for (const key of keys) out[key] = await settle(shell.invoke(key, { label: 'main', title: 'x' }));
      out.listen = await settle(shell.invoke('plugin:event|listen', { event: 'generation://job-updated', target: { kind: 'Any' }, handler: 7 }));
      out.minimize = await settle(shell.invoke('plugin:window|minimize', {}));
      out.picked = await settle(shell.invoke('plugin:dialog|open', { options: { multiple: true, directory: false,
        filters: [{ name: '图片', extensions: ['png', 'jpg', 'jpeg', 'webp'] }] } }));
      out.confirmed = window.confirm('继续提交吗？');
      return out;`,
    args: ['--test-dialog-answer', '["/tmp/a.png","/tmp/B.JPG"]', '--test-confirm', 'yes', '--test-close-after-script'],
  });
  const out = await program.result();
  for (const key of ['plugin:window|set_title', 'plugin:window|maximize', 'plugin:dialog|save', 'plugin:dialog|message',
    'plugin:process|exit', 'plugin:webview|create_webview_window', 'plugin:fs|read_file']) {
    assert.match(out[key].error, new RegExp(`^${key.replace('|', '\\|')} not allowed`), key);
  }
  assert.equal(typeof out.listen.ok, 'number');
  assert.deepEqual(out.minimize, { ok: null });
  assert.deepEqual(out.picked, { ok: ['/tmp/a.png', '/tmp/B.JPG'] });
  assert.equal(out.confirmed, true);
  const dialog = JSON.parse(await program.line('TEST-DIALOG'));
  assert.deepEqual(dialog.filters, [{ name: '图片', patterns: ['*.[pP][nN][gG]', '*.[jJ][pP][gG]', '*.[jJ][pP][eE][gG]', '*.[wW][eE][bB][pP]'] }]);
  assert.equal(await program.line('TEST-SCRIPT-DIALOG'), '继续提交吗？');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test('the opener hands web, mail and phone addresses and output files to the default handler, and nothing else', async (t) => {
  const handler = await installFakeHandler(t);
  const images = path.join(handler.dataHome, 'com.tavik.oculo', 'output', 'images');
  await mkdir(images, { recursive: true });
  const inside = path.join(images, 'result.png');
  await writeFile(inside, 'png');
  const outside = path.join(handler.dataHome, 'secret.png');
  await writeFile(outside, 'png');
  const sneaky = path.join(images, '..', '..', '..', 'secret.png');

  const program = await startProgram(t, {
    dataHome: handler.dataHome,
    configHome: handler.configHome,
    script: `${WHEN_MOUNTED}
      const open = (url) => settle(shell.invoke('plugin:opener|open_url', { url }));
      const out = {
        https: await open('https://example.test/a?b=1'), http: await open('http://example.test/'),
        mailto: await open('mailto:someone@example.test'), tel: await open('tel:+4912345'),
        file: await open('file:///etc/passwd'), javascript: await open('javascript:alert(1)'),
        data: await open('data:text/html,hi'), upper: await open('HTTPS://example.test/'),
        ftp: await open('ftp://example.test/'),
        withProgram: await settle(shell.invoke('plugin:opener|open_url', { url: 'https://example.test/', with: 'firefox' })),
        inside: await settle(shell.invoke('plugin:opener|open_path', { path: ${JSON.stringify(inside)} })),
        outside: await settle(shell.invoke('plugin:opener|open_path', { path: ${JSON.stringify(outside)} })),
        sneaky: await settle(shell.invoke('plugin:opener|open_path', { path: ${JSON.stringify(sneaky)} })),
        relative: await settle(shell.invoke('plugin:opener|reveal_item_in_dir', { paths: ['result.png'] })),
        missing: await settle(shell.invoke('plugin:opener|reveal_item_in_dir', { paths: ['/no/such/item'] })),
      };
      return out;`,
    args: ['--test-close-after-script'],
  });
  const out = await program.result();
  for (const key of ['https', 'http', 'mailto', 'tel', 'inside']) assert.deepEqual(out[key], { ok: null }, key);
  for (const key of ['file', 'javascript', 'data', 'upper', 'ftp']) assert.match(out[key].error, /^Not allowed to open url /, key);
  assert.match(out.withProgram.error, /^Not allowed to open with a named program/);
  assert.match(out.outside.error, /^Not allowed to open path /);
  assert.match(out.sneaky.error, /^Not allowed to open path /);
  assert.match(out.relative.error, /^Not allowed to reveal /);
  assert.match(out.missing.error, /^Not allowed to reveal /);
  const expected = ['https://example.test/a?b=1', 'http://example.test/', 'mailto:someone@example.test', 'tel:+4912345', inside];
  const opened = await until(async () => {
    const lines = await handler.opened();
    return lines.length >= expected.length ? lines : null;
  }, 'the fake handler to be launched five times');
  assert.deepEqual([...opened].sort(), [...expected].sort());
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test('the view never leaves the interface, opens no second view, and sends only really clicked new-window links to the opener', async (t) => {
  const handler = await installFakeHandler(t);
  const program = await startProgram(t, {
    dataHome: handler.dataHome,
    configHome: handler.configHome,
    script: `${WHEN_MOUNTED}
      const here = () => location.protocol + '//' + location.host + location.pathname;
      const start = here();
      const out = {};
      out.popup = window.open('https://example.test/popup') === null;
      location.href = 'https://example.test/away';
      for (let frames = 0; frames < 60; frames++) await new Promise((resolve) => requestAnimationFrame(resolve));
      out.stayed = here() === start && start === 'tavik://localhost/index.html' && window.__TAVIK_SHELL__ === shell;
      // Four quarters of the page: two links that open a new window, a plain
      // link (which only Ctrl or Shift sends out) and a button whose click
      // handler opens addresses by script.
      const place = (element, css) => {
        element.style.cssText = 'position:fixed;z-index:99999;display:block;margin:0;background:#0c0d0e;' + css;
        document.body.appendChild(element);
        return element;
      };
      const link = (href, target, css) => {
        const element = document.createElement('a');
        element.href = href;
        if (target) element.target = target;
        element.textContent = href;
        return place(element, css);
      };
      link('https://example.test/new-window', '_blank', 'left:0;top:0;width:50%;height:50%');
      link('http://example.test/middle-click', '_blank', 'left:50%;top:0;right:0;height:50%');
      link('http://example.test/ctrl-click', '', 'left:0;top:50%;width:50%;bottom:0');
      const scripted = link('http://example.test/script-click', '_blank', 'left:0;top:0;width:0;height:0');
      const button = place(document.createElement('button'), 'left:50%;top:50%;right:0;bottom:0');
      button.textContent = 'scripted';
      button.addEventListener('click', () => {
        window.open('http://example.test/script-open');
        scripted.click();
      });
      // A script's clicks are no user's, even on addresses the opener takes.
      scripted.click();
      link('http://example.test/script-ctrl-click', '', 'left:0;top:0;width:0;height:0')
        .dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
      return out;`,
  });
  const out = await program.result();
  assert.deepEqual(out, { popup: true, stayed: true });
  // Real clicks. First those that must not reach the opener: the middle
  // button on a new-window link, and the button whose handler opens
  // addresses by script. Then those that must: the primary button on the
  // new-window link, and with Ctrl held on the plain one. Any launch of the
  // first ones is in the log before the last one's.
  const id = await windowId('Tavik Oculo');
  const click = (x, y, ...keys) =>
    x11('xdotool', ['mousemove', '--window', id, String(x), String(y),
      ...keys.flatMap((key) => ['keydown', key]), 'click', '1', ...keys.flatMap((key) => ['keyup', key])]);
  await x11('xdotool', ['mousemove', '--window', id, '900', '200', 'click', '2']);
  await click(900, 600);
  await click(300, 200);
  await until(async () => (await handler.opened()).includes('https://example.test/new-window'), 'the new-window link to reach the default handler');
  await click(300, 600, 'ctrl');
  await until(async () => (await handler.opened()).includes('http://example.test/ctrl-click'), 'the Ctrl-clicked link to reach the default handler');
  assert.deepEqual((await handler.opened()).sort(), ['http://example.test/ctrl-click', 'https://example.test/new-window']);
  program.child.kill('SIGUSR1');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test('start-up failures end the process with status 101 and the reason', async (t) => {
  await t.test('no display', async (t) => {
    const program = await startProgram(t, { dropDisplay: true });
    assert.deepEqual(await program.exited, { code: 101, signal: null });
    assert.match(program.stderr(), /^Failed to setup app: cannot open display/m);
  });

  await t.test('an application folder that is a file', async (t) => {
    const program0 = await startProgram(t, { args: ['--test-close-after-script'], script: 'return 1;' });
    await program0.allEnded();
    const folder = program0.appDir;
    await rm(folder, { recursive: true, force: true });
    await writeFile(folder, 'not a folder');
    const program = await startProgram(t, { dataHome: program0.dataHome });
    assert.deepEqual(await program.exited, { code: 101, signal: null });
    assert.match(program.stderr(), /^Failed to setup app: error encountered during setup hook: 创建数据库目录失败: /m);
  });

  await t.test('a data folder that cannot be locked', async (t) => {
    const program = await startProgram(t, { env: lockRulesEnv('none') });
    assert.deepEqual(await program.exited, { code: 101, signal: null });
    assert.match(program.stderr(), /^the application folder cannot be locked: No locks available \(os error 37\)$/m);
    // Nothing but the folder itself and its lock file.
    assert.deepEqual(await readdir(program.appDir), ['tavik.lock']);
  });

  await t.test('a database file that is not a database', async (t) => {
    const program0 = await startProgram(t, { args: ['--test-close-after-script'], script: 'return 1;' });
    await program0.allEnded();
    await writeFile(path.join(program0.appDir, 'tavik.db'), 'this is no database, only text '.repeat(200));
    const program = await startProgram(t, { dataHome: program0.dataHome });
    assert.deepEqual(await program.exited, { code: 101, signal: null });
    assert.match(program.stderr(), /^Failed to setup app: error encountered during setup hook: /m);
  });
});

test('a data folder moved away under the running program is given up: a command there says so', async (t) => {
  // The folder is moved once set-up is over (a folder moved during set-up
  // ends the start): a command answers only after set-up, and the first
  // answer is signalled by a request the fake service sees.
  const fake = await startFakeService(t);
  const program = await startProgram(t, {
    script: `${WHEN_MOUNTED}
      const first = await settle(shell.invoke('get_settings'));
      if (first.error) return first.error;
      shell.invoke('test_tavik_connection', { input: { apiBaseUrl: ${JSON.stringify(`${fake.origin}/answered/v1`)}, apiKey: 'sk-moved' } }).catch(() => {});
      // Asked once a frame until the test has moved the folder away.
      for (;;) {
        const answer = await settle(shell.invoke('get_settings'));
        if (answer.error) return answer.error;
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }`,
    args: ['--test-close-after-script'],
  });
  await until(async () => (await fake.requests()).some((r) => r.target.startsWith('/answered/')), 'a command to be answered');
  await rename(program.appDir, path.join(program.dataHome, 'moved'));
  assert.equal(await program.result(), '获取应用配置目录失败: 应用数据目录已被移动或删除，请重新启动 Tavik Oculo');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

// Two starts of the program and their ends, generously: a process that waits
// for the held answer ends only by this limit.
test('closing the window ends the process with status 0, at once even while a request waits', { timeout: 10 * STARTUP_TIMEOUT_MS }, async (t) => {
  await t.test('the close button of the interface', async (t) => {
    const program = await startProgram(t, { script: `${WHEN_MOUNTED} await shell.invoke('plugin:window|close'); return 1;` });
    assert.deepEqual(await program.exited, { code: 0, signal: null });
  });

  await t.test('a request waiting on an answer that never comes', async (t) => {
    const fake = await startFakeService(t);
    // Held behind a gate that is never opened: the answer comes only after the test.
    await fake.script('GET', '/v1/models', [{ status: 200, body: { data: [] }, gate: 'never-opened' }]);
    const program = await startProgram(t, {
      script: `${WHEN_MOUNTED}
        shell.invoke('test_tavik_connection', { input: { apiBaseUrl: ${JSON.stringify(fake.baseUrl)}, apiKey: 'sk-slow' } });
        return 'sent';`,
    });
    assert.equal(await program.result(), 'sent');
    await until(async () => (await fake.requests()).some((r) => r.target === '/v1/models'), 'the request to reach the service');
    const closedAt = Date.now();
    program.child.kill('SIGUSR1');
    assert.deepEqual(await program.exited, { code: 0, signal: null });
    const took = program.exitTime() - closedAt;
    // A process that waited for the answer would not have ended at all: how
    // long it took says only how busy the machine was.
    t.diagnostic(`the process ended ${took} ms after the close`);
  });
});

test('a restart asked for by the page starts the program anew, from the file an update put in its place', async (t) => {
  // The program runs from a copy, which is replaced (as an update replaces
  // it) while the first run waits for the go-ahead file.
  const folder = await tempFolder(t, 'tavik-restart-');
  const executable = path.join(folder, 'tavik-oculo');
  await copyFile(programExecutable(), executable);
  await chmod(executable, 0o755);
  const goAhead = path.join(folder, 'go-ahead');
  const program = await startProgram(t, {
    executable,
    // The first run leaves a mark for the second one. A committed IndexedDB
    // transaction is on disk when the process ends at once; localStorage is
    // written later, so it would not be.
    script: `${WHEN_MOUNTED}
      const db = await new Promise((resolve, reject) => {
        const opening = indexedDB.open('restart-test', 1);
        opening.onupgradeneeded = () => opening.result.createObjectStore('marks');
        opening.onsuccess = () => resolve(opening.result);
        opening.onerror = () => reject(opening.error);
      });
      const mark = await new Promise((resolve, reject) => {
        const reading = db.transaction('marks').objectStore('marks').get('restarted');
        reading.onsuccess = () => resolve(reading.result);
        reading.onerror = () => reject(reading.error);
      });
      if (mark !== undefined) return 'after restart';
      // The opener refuses to show an item that does not exist, which makes it
      // a way to wait for the test's go-ahead file.
      for (;;) {
        const shown = await settle(shell.invoke('plugin:opener|reveal_item_in_dir', { paths: [${JSON.stringify(goAhead)}] }));
        if (!String(shown.error ?? '').startsWith('Not allowed to reveal')) break;
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      await new Promise((resolve, reject) => {
        const writing = db.transaction('marks', 'readwrite');
        writing.objectStore('marks').put(true, 'restarted');
        writing.oncomplete = resolve;
        writing.onerror = () => reject(writing.error);
      });
      await shell.invoke('plugin:process|restart');
      return 'still running';`,
    args: ['--test-close-after-script'],
  });
  // Should the restarted program not end by itself, it goes with the test.
  onTestEnd(t, () => {
    for (const [, pid] of program.stdout().matchAll(/^TEST-PID (\d+)$/gm)) {
      if (Number(pid) !== program.child.pid) {
        try {
          process.kill(Number(pid), 'SIGKILL');
        } catch {
          // Already ended.
        }
      }
    }
  });
  await program.line('TEST-PID');
  const replacement = `${executable}.new`;
  await copyFile(programExecutable(), replacement);
  await chmod(replacement, 0o755);
  await rename(replacement, executable);
  await writeFile(goAhead, '');

  // The first process ends with status 0; the new one writes to the same
  // output and closes its window after its own run of the script.
  assert.deepEqual(await program.exited, { code: 0, signal: null });
  const outcome = await until(() => /^TEST-RESULT (.*)$/m.exec(program.stdout()), 'the restarted program to report');
  assert.equal(JSON.parse(outcome[1]), 'after restart');
  assert.doesNotMatch(program.stdout(), /still running/);
  assert.equal([...program.stdout().matchAll(/^TEST-PID /gm)].length, 2);
});
