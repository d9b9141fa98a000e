// Usage: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window_startup.mjs \
//          build-rel/tavik-oculo [other/tavik-oculo ...] [--blank build-rel/bench/webkit_blank_page] \
//          [--runs 5] [--cpus 0-3] [--stay-ms 3000] [--cold]
//
// Start-up of the real window against an empty page in a plain WebKitGTK
// window (bench/webkit_blank_page.cpp), from the process's start to the first
// frame drawn with the interface mounted (data-app-ready-ms set), its first
// view in place and nothing left to change, seen the way the window tests see
// a page: by a script run once the page has loaded. The blank page's script
// waits for its first frame. The programs are
// builds with the window-test flags (-DTAVIK_TEST_MODE=ON), Release for
// figures that mean anything. Each side has data, configuration and cache
// folders of its own, made by one start that is not measured, as a user's
// start finds them; with --cold every run starts on empty folders. Per run
// it prints the time to ready and the processor time that the program and
// every process below it (WebKit's) had used by then; for the program also
// where the page's first script ran and how long the mount took after it;
// and the web process's resident memory once the window has stood idle for
// half the stay (the median of samples every 100 ms over the second half)
// and its peak. All sides run interleaved, the order rotated each round, all
// pinned to the same cores; the load average is printed beside every run.

import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { loadAverage, median, memoryOf, startPinned, takeOption, treeCpuSecondsOf, webProcessOf } from './window_process.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => takeOption(args, name, fallback);
const runs = Number(option('--runs', '5'));
const cpus = option('--cpus', '0-3');
const stayMs = Number(option('--stay-ms', '3000'));
const coldAt = args.indexOf('--cold');
const cold = coldAt >= 0;
if (cold) args.splice(coldAt, 1);
const blankOption = option('--blank', null);
const programs = args.map((file) => path.resolve(file));
const blank = path.resolve(blankOption ?? path.join(path.dirname(programs[0] ?? '.'), 'bench', 'webkit_blank_page'));
if (programs.length === 0 || !(runs > 0)) {
  console.error('usage: node bench/window_startup.mjs PROGRAM [PROGRAM ...] [--blank FILE] [--runs N] [--cpus LIST] [--stay-ms MS]');
  process.exit(2);
}

// In the program's page: wait until a frame has been drawn with the mount
// and the first view in the workspace, in the state the interface then stays
// in (the back end's first answers in, the dialogs they open open). A frame
// callback that finds them, with nothing on the page changed since the
// callback before it, runs after the frame that followed that callback: the
// frame that drew the page as it is. Mark it, stay idle, answer. The blank
// page's script waits the same way, for the frame after its first callback.
const pageScript = `
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const root = document.documentElement;
  const shown = () => root.hasAttribute('data-app-ready-ms') && document.querySelector('main.workspace > :not(h1)');
  let changed = false;
  const changes = new MutationObserver(() => {
    changed = true;
  });
  changes.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  await frame();
  for (let frames = 0; ; frames++) {
    if (frames > 6000) throw new Error('the interface did not settle on its first view');
    changed = false;
    await frame();
    if (!changed && shown()) break;
  }
  changes.disconnect();
  confirm('BENCH ready');
  await new Promise((resolve) => setTimeout(resolve, ${stayMs}));
  return { firstScriptMs: Number(root.getAttribute('data-startup-at')), mountMs: Number(root.getAttribute('data-app-ready-ms')) };
`;

async function measure(side, home) {
  const folder = home ?? (await mkdtemp(path.join(tmpdir(), 'tavik-bench-startup-')));
  try {
    const script = path.join(folder, 'script.js');
    await writeFile(script, pageScript);
    const command =
      side === blank
        ? [side, '--stay-ms', String(stayMs)]
        : [side, '--test-mode', '--test-script', script, '--test-confirm', 'yes', '--test-close-after-script'];
    const started = performance.now();
    const { child, stderr } = startPinned(cpus, command, folder);
    let readyMs = null;
    let cpuSeconds = NaN;
    // taskset runs the side in its own process.
    const pid = child.pid;
    let webPid = null;
    let hwm = 0;
    const samples = [];
    let result = null;
    let failure = null;
    let sampling = false;
    const sampler = setInterval(async () => {
      if (sampling) return;
      sampling = true;
      try {
        if (webPid === null) webPid = await webProcessOf(pid);
        if (webPid === null || readyMs === null) return;
        const memory = await memoryOf(webPid);
        hwm = Math.max(hwm, memory.hwm);
        if (performance.now() - started - readyMs >= stayMs / 2) samples.push(memory.rss);
      } catch {
        // Gone at the end.
      } finally {
        sampling = false;
      }
    }, 100);
    let cpuRead = Promise.resolve();
    let buffered = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      buffered += text;
      let newline;
      while ((newline = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, newline);
        buffered = buffered.slice(newline + 1);
        if (line === 'TEST-SCRIPT-DIALOG BENCH ready' || line.startsWith('READY ')) {
          readyMs = performance.now() - started;
          cpuRead = treeCpuSecondsOf(pid).then((seconds) => {
            cpuSeconds = seconds;
          });
        } else if (line.startsWith('TEST-RESULT ')) result = JSON.parse(line.slice(12));
        else if (line.startsWith('TEST-ERROR ')) failure = line.slice(11);
      }
    });
    const exit = await new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    clearInterval(sampler);
    await cpuRead;
    if (failure !== null || readyMs === null || (side !== blank && result === null)) {
      throw new Error(`run of ${side} failed (${JSON.stringify(exit)}): ${failure ?? 'no result'}\n${stderr()}`);
    }
    return { readyMs, cpuSeconds, rss: samples.length ? median(samples) : NaN, hwm, ...(result ?? {}) };
  } finally {
    if (home === undefined) await rm(folder, { recursive: true, force: true, maxRetries: 10 });
  }
}

const sides = [blank, ...programs];
const perSide = new Map(sides.map((side) => [side, []]));
const homes = new Map();
if (!cold) {
  for (const side of sides) {
    const home = await mkdtemp(path.join(tmpdir(), 'tavik-bench-startup-'));
    homes.set(side, home);
    await measure(side, home);
  }
}
const fmt = (value, width = 6) => (Number.isFinite(value) ? value.toFixed(0) : '-').padStart(width);
console.log(`cores ${cpus}, ${runs} rounds, ${cold ? 'empty folders each run' : 'folders of an earlier start'}; times in ms from the process's start, memory in MB of the web process`);
console.log('round side                                          ready  cpu s  first script  mount   rss  peak  load average (before / after)');
for (let round = 0; round < runs; round++) {
  const order = sides.map((_, i) => sides[(i + round) % sides.length]);
  for (const side of order) {
    const loadBefore = await loadAverage();
    const run = await measure(side, homes.get(side));
    const loadAfter = await loadAverage();
    perSide.get(side).push({ ...run, loadBefore, loadAfter });
    console.log(
      `${String(round + 1).padStart(5)} ${side.slice(-44).padEnd(44)} ${fmt(run.readyMs, 7)} ${run.cpuSeconds.toFixed(2).padStart(6)} ${fmt(run.firstScriptMs, 13)} ${fmt(run.mountMs)} ${fmt(run.rss, 5)} ${fmt(run.hwm, 5)}  ${loadBefore} / ${loadAfter}`,
    );
  }
}
console.log('\nmedians');
const blankReady = median(perSide.get(blank).map((run) => run.readyMs));
for (const [side, list] of perSide) {
  const pick = (key) => median(list.map((run) => run[key]));
  const ratio = (pick('readyMs') / blankReady).toFixed(2);
  const parts = side === blank ? '' : `, first script at ${pick('firstScriptMs').toFixed(0)} ms of the page, mount ${pick('mountMs').toFixed(0)} ms after it`;
  console.log(
    `${side}: ready ${pick('readyMs').toFixed(0)} ms (${ratio}x the blank page) using ${pick('cpuSeconds').toFixed(2)} s of processor time${parts}; web process ${pick('rss').toFixed(0)} MB, peak ${pick('hwm').toFixed(0)} MB; load averages ${list.map((run) => run.loadBefore.split(' ')[0]).join(', ')}`,
  );
}
for (const home of homes.values()) await rm(home, { recursive: true, force: true, maxRetries: 10 });
