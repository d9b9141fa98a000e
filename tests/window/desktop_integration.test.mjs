// The real window as part of a desktop: a web process that dies, the page's
// questions as the program's own boxes, Shift+Tab as the window's engine
// reports it, the right-click menu, and the title bar's double press under a
// real window manager (openbox).

import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';

import { startOpenbox, startProgram, tempFolder, until, windowProperties, windowsTitled, x11 } from './support.mjs';

const TITLE = 'Tavik Oculo';

// Waits (on the page's own clock) until the interface has mounted.
const WHEN_MOUNTED = `
  for (let frames = 0; !document.documentElement.hasAttribute('data-app-ready-ms'); frames++) {
    if (frames > 3000) throw new Error('the interface did not mount');
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  const shell = window.__TAVIK_SHELL__;
`;

/** Every "<prefix> ..." line the program has written so far, without the prefix. */
function lines(program, prefix) {
  return program.stdout().split('\n').filter((l) => l.startsWith(`${prefix} `)).map((l) => l.slice(prefix.length + 1));
}

/** Waits for the program's nth (1-based) "<prefix> ..." line. */
function nthLine(program, prefix, n, what) {
  return until(() => lines(program, prefix)[n - 1], what ?? `line ${n} of ${prefix}`, 90_000);
}

/** The program's WebKit web processes (its direct children of that name). */
async function webProcesses(pid) {
  const out = await x11('ps', ['-o', 'pid=,comm=', '--ppid', String(pid)]).catch(() => '');
  return out.split('\n').map((l) => l.trim().split(/\s+/)).filter(([, name]) => name === 'WebKitWebProces').map(([id]) => Number(id));
}

/** The program's own boxes besides the main window, as it reports them on SIGUSR2. */
async function boxes(program, what) {
  return until(async () => {
    const reported = lines(program, 'TEST-WINDOWS').length;
    program.child.kill('SIGUSR2');
    const windows = JSON.parse(await nthLine(program, 'TEST-WINDOWS', reported + 1));
    return windows.length > 0 ? windows : null;
  }, what);
}

/** The main window: the program's boxes carry the same title, so the title alone cannot tell it. */
async function mainWindowId() {
  return until(async () => {
    for (const id of await windowsTitled(TITLE)) {
      const props = await windowProperties(id);
      if (/_NET_WM_WINDOW_TYPE\(ATOM\) = _NET_WM_WINDOW_TYPE_NORMAL/.test(props)) return id;
    }
    return null;
  }, 'the main window');
}

/** The one box on the main window: its X id, read off the display. */
async function boxWindow(mainId) {
  return until(async () => {
    for (const id of await windowsTitled(TITLE)) {
      if (id === mainId) continue;
      const props = await windowProperties(id);
      if (/_NET_WM_WINDOW_TYPE\(ATOM\) = _NET_WM_WINDOW_TYPE_DIALOG/.test(props)) return { id, props };
    }
    return null;
  }, 'the box on the display');
}

async function press(windowIdOfBox, key) {
  await x11('xdotool', ['windowfocus', '--sync', windowIdOfBox]);
  await x11('xdotool', ['key', '--clearmodifiers', key]);
}

test('a killed web process is replaced and the page answers again; a second death soon after asks first', async (t) => {
  const program = await startProgram(t, {
    script: `${WHEN_MOUNTED} return (await shell.invoke('get_app_info')).version;`,
    args: ['--test-script-every-load'],
  });
  assert.equal(JSON.parse(await nthLine(program, 'TEST-RESULT', 1)), '0.2.10');
  const mainId = await mainWindowId();
  const [first] = await until(async () => {
    const found = await webProcesses(program.child.pid);
    return found.length === 1 ? found : null;
  }, 'the web process');

  process.kill(first, 'SIGKILL');
  await until(() => /web process ended \(it crashed or was killed\); reloading the interface/.test(program.stderr()), 'the reason on stderr');
  assert.equal(JSON.parse(await nthLine(program, 'TEST-RESULT', 2, 'an answer from the reloaded page')), '0.2.10');
  const [second] = await webProcesses(program.child.pid);
  assert.ok(second !== undefined && second !== first, 'a new web process serves the page');

  // Killed again at once: the program asks rather than reloading in a loop.
  process.kill(second, 'SIGKILL');
  await until(() => /web process ended again \(it crashed or was killed\)/.test(program.stderr()), 'the second reason on stderr');
  const [box] = await boxes(program, 'the question after the second death');
  assert.deepEqual(box, { title: TITLE, modal: true, onMain: true, texts: ['界面意外停止运行。'], buttons: ['重新加载', '关闭'], focused: '重新加载' });
  assert.equal(lines(program, 'TEST-RESULT').length, 2, 'nothing reloaded before the answer');
  const shown = await boxWindow(mainId);
  assert.match(shown.props, /_NET_WM_NAME\(UTF8_STRING\) = "Tavik Oculo"/);
  assert.match(shown.props, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # ${mainId}`));
  await press(shown.id, 'Return');
  assert.equal(JSON.parse(await nthLine(program, 'TEST-RESULT', 3, 'an answer after "重新加载"')), '0.2.10');

  // "关闭" ends the program as the window's own close does.
  process.kill((await webProcesses(program.child.pid))[0], 'SIGKILL');
  const again = await boxWindow(mainId);
  await press(again.id, 'Tab');
  await press(again.id, 'Return');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test("the page's confirm is the program's own modal box on the window: Escape cancels, Enter confirms", async (t) => {
  const program = await startProgram(t, {
    script: `${WHEN_MOUNTED}
      const first = window.confirm('确定删除这个任务吗？<b>不</b>');
      const second = window.confirm('确定删除选中的 2 个任务吗？');
      return [first, second];`,
  });
  assert.equal(await nthLine(program, 'TEST-SCRIPT-DIALOG', 1), '确定删除这个任务吗？<b>不</b>');
  const mainId = await mainWindowId();
  const [box] = await boxes(program, 'the first question');
  // The page's text is shown as it is, never read as markup.
  assert.deepEqual(box, { title: TITLE, modal: true, onMain: true, texts: ['确定删除这个任务吗？<b>不</b>'], buttons: ['取消', '确定'], focused: '确定' });
  const shown = await boxWindow(mainId);
  assert.match(shown.props, /_NET_WM_NAME\(UTF8_STRING\) = "Tavik Oculo"/);
  assert.match(shown.props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_MODAL/);
  assert.match(shown.props, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # ${mainId}`));
  if (process.env.TAVIK_SCREENSHOTS) await x11('import', ['-window', 'root', path.join(process.env.TAVIK_SCREENSHOTS, 'confirm.png')]);
  await press(shown.id, 'Escape');

  await nthLine(program, 'TEST-SCRIPT-DIALOG', 2);
  await press((await boxWindow(mainId)).id, 'Return');
  assert.deepEqual(await program.result(), [false, true]);
  program.child.kill('SIGUSR1');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test('Shift+Tab from the first control of a dialog goes round to its last in the window', async (t) => {
  // A fresh data folder: the onboarding dialog opens at the start. The page
  // says (a question that the test flags answer) when its first control
  // holds the focus, then waits for the key.
  const program = await startProgram(t, {
    args: ['--test-confirm', 'yes'],
    script: `${WHEN_MOUNTED}
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      let dialog = null;
      for (let frames = 0; !(dialog = document.querySelector('[data-testid="onboarding-dialog"]')); frames++) {
        if (frames > 3000) throw new Error('no onboarding dialog');
        await frame();
      }
      const controls = [...dialog.querySelectorAll('button')];
      const first = controls[0];
      first.focus();
      confirm('KEYS-READY');
      for (let frames = 0; document.activeElement === first && frames < 600; frames++) await frame();
      const active = document.activeElement;
      return { last: controls.indexOf(active) === controls.length - 1, focused: active?.textContent.trim() ?? null };`,
  });
  assert.equal(await nthLine(program, 'TEST-SCRIPT-DIALOG', 1), 'KEYS-READY');
  await x11('xdotool', ['windowfocus', '--sync', await mainWindowId()]);
  await x11('xdotool', ['key', '--clearmodifiers', 'shift+Tab']);
  const result = await program.result();
  assert.equal(result.last, true, `the focus went to ${JSON.stringify(result.focused)}`);
  program.child.kill('SIGUSR1');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test('the onboarding dialog that opened by itself, put off by keys, leaves the focus at the start of the view, from where Tab goes on', async (t) => {
  // A fresh data folder: the dialog opens at the start. The page says when
  // "稍后配置" holds the focus, and again once the dialog has gone, then
  // reports where the focus went with each key.
  const program = await startProgram(t, {
    args: ['--test-confirm', 'yes'],
    script: `${WHEN_MOUNTED}
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const name = (element) =>
        !element || element === document.body
          ? 'body'
          : element.tagName.toLowerCase() + ':' + (element.getAttribute('aria-label') ?? element.textContent).trim().slice(0, 24);
      const inView = () => Boolean(document.querySelector('main.workspace')?.contains(document.activeElement));
      let dialog = null;
      for (let frames = 0; !(dialog = document.querySelector('[data-testid="onboarding-dialog"]')) || !dialog.contains(document.activeElement); frames++) {
        if (frames > 3000) throw new Error('no onboarding dialog with the focus');
        await frame();
      }
      dialog.querySelector('[data-testid="onboarding-later"]').focus();
      confirm('KEYS-READY');
      for (let frames = 0; document.querySelector('[data-testid="onboarding-dialog"]') && frames < 600; frames++) await frame();
      // The focus lands a frame or two after the dialog has gone.
      for (let frames = 0; !inView() && frames < 60; frames++) await frame();
      const closed = { focused: name(document.activeElement), inView: inView() };
      const before = document.activeElement;
      confirm('TAB-READY');
      for (let frames = 0; document.activeElement === before && frames < 600; frames++) await frame();
      return { closed, tab: { focused: name(document.activeElement), inView: inView() } };`,
  });
  assert.equal(await nthLine(program, 'TEST-SCRIPT-DIALOG', 1), 'KEYS-READY');
  const mainId = await mainWindowId();
  await x11('xdotool', ['windowfocus', '--sync', mainId]);
  await x11('xdotool', ['key', '--clearmodifiers', 'Return']);
  assert.equal(await nthLine(program, 'TEST-SCRIPT-DIALOG', 2), 'TAB-READY');
  await x11('xdotool', ['windowfocus', '--sync', mainId]);
  await x11('xdotool', ['key', '--clearmodifiers', 'Tab']);
  assert.deepEqual(await program.result(), {
    closed: { focused: 'button:写作建议', inView: true },
    tab: { focused: 'button:自由输入', inView: true },
  });
  program.child.kill('SIGUSR1');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

test('the right-click menu offers editing in text fields and copy on selected text, never navigation', async (t) => {
  const program = await startProgram(t, {
    script: `${WHEN_MOUNTED}
      // Without a stored key the onboarding dialog holds the focus and would
      // take the selection from the page: put it off first.
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      while (!document.querySelector('[data-testid="onboarding-later"]')) await frame();
      document.querySelector('[data-testid="onboarding-later"]').click();
      while (document.querySelector('.onboarding-backdrop')) await frame();
      // The closed dialog hands the focus to the start of the view. A user's
      // selection, made with the pointer, takes the focus from that control;
      // the one made by script below does not, so the control lets go first.
      while (!document.activeElement || document.activeElement === document.body) await frame();
      document.activeElement.blur();
      const cover = document.createElement('div');
      cover.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#0c0d0e;color:#eee;font:24px sans-serif';
      cover.innerHTML = '<input id="field" value="中文文字 text" style="position:absolute;left:100px;top:100px;width:300px;height:40px;font:24px sans-serif">'
        + '<p id="words" style="position:absolute;left:100px;top:300px;margin:0">选中的文字 selected words</p>';
      document.body.appendChild(cover);
      const words = document.getElementById('words');
      const range = document.createRange();
      range.selectNodeContents(words);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      const box = words.getBoundingClientRect();
      return { words: [Math.round(box.left + 40), Math.round(box.top + box.height / 2)] };`,
  });
  const page = await program.result();
  const id = await mainWindowId();
  const rightClick = async ([x, y]) => x11('xdotool', ['mousemove', '--window', id, String(x), String(y), 'click', '3']);
  const navigation = ['go-back', 'go-forward', 'stop', 'reload'];
  const editing = new Set(['cut', 'copy', 'paste', 'paste-as-plain-text', 'delete', 'select-all', 'insert-emoji',
    'input-methods', 'unicode', 'spelling-guess', 'no-guesses-found', 'ignore-spelling', 'learn-spelling', 'ignore-grammar', '-']);

  // Escape closes the menu once it has taken the keyboard.
  const dismissMenu = async () => {
    const before = lines(program, 'TEST-CONTEXT-MENU-DISMISSED').length;
    await until(async () => {
      await x11('xdotool', ['key', 'Escape']);
      return lines(program, 'TEST-CONTEXT-MENU-DISMISSED').length > before;
    }, 'the menu to close');
  };

  await rightClick(page.words);
  assert.deepEqual(JSON.parse(await nthLine(program, 'TEST-CONTEXT-MENU', 1)), ['copy']);
  await dismissMenu();

  await rightClick([250, 120]);
  const field = JSON.parse(await nthLine(program, 'TEST-CONTEXT-MENU', 2));
  for (const item of ['cut', 'copy', 'paste', 'select-all']) assert.ok(field.includes(item), `${item} in ${field}`);
  for (const item of field) assert.ok(editing.has(item), `only editing items: ${field}`);
  assert.notEqual(field[0], '-');
  assert.notEqual(field.at(-1), '-');
  if (process.env.TAVIK_SCREENSHOTS) await x11('import', ['-window', 'root', path.join(process.env.TAVIK_SCREENSHOTS, 'menu.png')]);
  await dismissMenu();

  // A plain part of the page: nothing of a browser is left, so no menu.
  await rightClick([900, 600]);
  const plain = JSON.parse(await nthLine(program, 'TEST-CONTEXT-MENU', 3));
  assert.deepEqual(plain, []);
  for (const item of navigation) assert.ok(!field.includes(item));
  program.child.kill('SIGUSR1');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});

const maximized = async (id) => {
  const state = await x11('xprop', ['-id', id, '_NET_WM_STATE']);
  return /_NET_WM_STATE_MAXIMIZED_VERT/.test(state) && /_NET_WM_STATE_MAXIMIZED_HORZ/.test(state);
};

async function position(id) {
  const info = await x11('xwininfo', ['-id', id]);
  return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1])];
}

test('under a window manager a double press on the drag region toggles maximising and a press that moves drags', async (t) => {
  await startOpenbox(t);
  // A generous double-press time, so a slow machine still sees two presses
  // as one double press.
  const config = await tempFolder(t, 'tavik-config-');
  await mkdir(path.join(config, 'gtk-3.0'), { recursive: true });
  await writeFile(path.join(config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-double-click-time=5000\n');
  const program = await startProgram(t, {
    configHome: config,
    // A point on the title bar's centre strip and one on a region of the
    // shell's own marker: each a press on the marked element itself.
    script: `${WHEN_MOUNTED}
      // Without a stored key the onboarding covers the page: put it off.
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      while (!document.querySelector('[data-testid="onboarding-later"]')) await frame();
      document.querySelector('[data-testid="onboarding-later"]').click();
      while (document.querySelector('.onboarding-backdrop')) await frame();
      // Each answered command is written to the console, which the test
      // build passes on: the test knows when the shell has taken a press.
      const plainFetch = window.fetch;
      window.fetch = async (...args) => {
        const response = await plainFetch(...args);
        const address = String(args[0]);
        if (address.includes('/__tavik__/invoke/')) console.log('ANSWERED ' + decodeURIComponent(address.slice(address.lastIndexOf('/') + 1)));
        return response;
      };
      const own = document.createElement('div');
      own.setAttribute('data-tavik-drag-region', '');
      own.style.cssText = 'position:fixed;left:400px;top:300px;width:200px;height:100px;z-index:99999;background:#345';
      document.body.appendChild(own);
      const strip = document.querySelector('.title-strip').getBoundingClientRect();
      return { strip: [Math.round(strip.left + strip.width / 2), Math.round(strip.top + strip.height / 2)], own: [450, 330], ownElsewhere: [550, 370] };`,
  });
  const points = await program.result();
  const id = await mainWindowId();
  await until(() => maximized(id), 'the window to start maximised');
  const answered = (command) => (program.stdout() + program.stderr()).split('\n').filter((l) => l.endsWith(`ANSWERED ${command}`)).length;
  // The first press is held until the shell has been asked to drag, as a
  // user's press is: handing the press to the window manager at that point
  // would swallow the rest of the double press.
  const pressHeld = async ([x, y]) => {
    const before = answered('plugin:window|start_dragging');
    await x11('xdotool', ['mousemove', '--window', id, String(x), String(y), 'mousedown', '1']);
    await until(() => answered('plugin:window|start_dragging') > before, 'the shell to be asked to drag');
  };
  const doublePress = async (point) => {
    await pressHeld(point);
    await x11('xdotool', ['mouseup', '1', 'click', '1']);
  };

  await doublePress(points.strip);
  await until(async () => !(await maximized(id)), 'a double press on the strip to restore the window');
  await doublePress(points.own);
  await until(() => maximized(id), 'a double press on the marked region to maximise the window');
  // Elsewhere on the region, so that this double press does not count on
  // from the last one as a triple press.
  await doublePress(points.ownElsewhere);
  await until(async () => !(await maximized(id)), 'a second double press to restore it');

  // Pressed and moved past the drag threshold, the window moves with the pointer.
  const before = await position(id);
  await pressHeld(points.own);
  let moved = 0;
  await until(async () => {
    moved += 10;
    await x11('xdotool', ['mousemove_relative', '--', '10', '5']);
    const now = await position(id);
    return now[0] !== before[0] ? now : null;
  }, 'the window to follow the pointer');
  await x11('xdotool', ['mouseup', '1']);
  assert.equal(await maximized(id), false);
  t.diagnostic(`moved the pointer ${moved} px`);
  program.child.kill('SIGUSR1');
  assert.deepEqual(await program.exited, { code: 0, signal: null });
});
