// Usage: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/preview_memory.mjs build-test/tavik-oculo [other/tavik-oculo ...] [--runs 5] [--cpus 0-3] [--settle-ms 8000]
//
// Memory of the page when four 12000 × 9000 JPEG files (about 1.3 MB each,
// 432 MB each once decoded) are added as reference images in the creation
// view, in the real window (WebKitGTK) of test builds of the program
// (-DTAVIK_TEST_MODE=ON). Per run: the web process's resident memory
// (VmRSS of its WebKitWebProcess; the median of samples every 100 ms over
// half the settle time) with the view open and idle, again once the four
// previews show in view and half the settle time has passed, and its peak
// (VmHWM); the added memory is the difference. Also the time from the click
// to the shown previews and the processor time the web process spent on it.
// Several programs (say one built before a change and one after) run
// interleaved, the order rotated each round, all pinned to the same cores;
// the load average is printed beside every run.

import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { flatJpeg } from '../tests/window/large-jpeg.mjs';
import { cpuSecondsOf, loadAverage, median, memoryOf, startPinned, takeOption, webProcessOf } from './window_process.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => takeOption(args, name, fallback);
const runs = Number(option('--runs', '5'));
const cpus = option('--cpus', '0-3');
const settleMs = Number(option('--settle-ms', '8000'));
const programs = args.map((file) => path.resolve(file));
if (programs.length === 0 || !(runs > 0)) {
  console.error('usage: node bench/preview_memory.mjs PROGRAM [PROGRAM ...] [--runs N] [--cpus LIST] [--settle-ms MS]');
  process.exit(2);
}

const COLOURS = [
  [200, 60, 40],
  [40, 150, 90],
  [50, 90, 210],
  [220, 190, 60],
];

// The page: open the view, stay idle (the baseline), add the four images,
// wait until every preview is decoded and painted in view, stay idle again.
// Each mark is a confirm() box, which the test build prints and answers at
// once.
const pageScript = (idleMs) => `
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  for (let frames = 0; !document.documentElement.hasAttribute('data-app-ready-ms'); frames++) {
    if (frames > 3000) throw new Error('the interface did not mount');
    await frame();
  }
  let button = null;
  for (let frames = 0; !(button = document.querySelector('[data-testid="pick-images"]')); frames++) {
    if (frames > 3000) throw new Error('no image button');
    document.querySelector('[data-testid="mode-image-to-image"]')?.click();
    await frame();
  }
  await pause(${idleMs});
  confirm('BENCH baseline-start');
  await pause(${idleMs});
  confirm('BENCH baseline-end');
  const started = performance.now();
  button.click();
  let images = [];
  for (let frames = 0; ; frames++) {
    images = [...document.querySelectorAll('[data-testid="reference-card"] img')];
    if (images.length === 4 && images.every((image) => image.complete && image.naturalWidth > 0)) break;
    const message = document.querySelector('[data-testid="image-import-message"]');
    if (message) throw new Error(message.textContent);
    if (frames > 60 * 600) throw new Error('the previews did not show');
    await frame();
  }
  // In view, as the user sees them: an image that is never painted costs less.
  document.querySelector('[data-testid="reference-card"]').parentElement.scrollIntoView({ block: 'center' });
  await Promise.all(images.map((image) => image.decode()));
  await frame();
  await frame();
  const shownMs = Math.round(performance.now() - started);
  confirm('BENCH shown');
  await pause(${idleMs});
  confirm('BENCH after-start');
  await pause(${idleMs});
  confirm('BENCH after-end');
  return { shownMs, natural: images.map((image) => [image.naturalWidth, image.naturalHeight]) };
`;

async function measure(program, images) {
  const folder = await mkdtemp(path.join(tmpdir(), 'tavik-bench-preview-'));
  try {
    const script = path.join(folder, 'script.js');
    await writeFile(script, pageScript(settleMs / 2));
    const { child, stderr } = startPinned(
      cpus,
      [program, '--test-mode', '--test-script', script, '--test-confirm', 'yes',
        '--test-dialog-answer', JSON.stringify(images), '--test-close-after-script'],
      folder,
    );
    const phase = { current: null, rss: { baseline: [], after: [] } };
    let webPid = null;
    let hwm = 0;
    const cpu = { start: NaN, end: NaN };
    let result = null;
    let failure = null;
    const sampler = setInterval(async () => {
      if (webPid === null) return;
      try {
        const memory = await memoryOf(webPid);
        // The peak so far; it only grows, so the last reading before the
        // window closes is the run's.
        hwm = Math.max(hwm, memory.hwm);
        if (phase.current !== null) phase.rss[phase.current].push(memory.rss);
      } catch {
        // Gone at the end.
      }
    }, 100);
    // Lines are handled one after another, in order, though handling one waits.
    let handled = Promise.resolve();
    let buffered = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      buffered += text;
      let newline;
      while ((newline = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, newline);
        buffered = buffered.slice(newline + 1);
        handled = handled.then(() => handle(line));
      }
    });
    async function handle(line) {
      if (line.startsWith('TEST-PID ')) {
        const pid = Number(line.slice(9));
        for (let tries = 0; webPid === null && tries < 600; tries++) {
          webPid = await webProcessOf(pid);
          if (webPid === null) await new Promise((resolve) => setTimeout(resolve, 100));
        }
      } else if (line.startsWith('TEST-SCRIPT-DIALOG BENCH ')) {
        const mark = line.slice('TEST-SCRIPT-DIALOG BENCH '.length);
        if (mark === 'baseline-start') phase.current = 'baseline';
        else if (mark === 'after-start') phase.current = 'after';
        else phase.current = null;
        // The work of adding the four files, from the click to the shown previews.
        if (mark === 'baseline-end' && webPid !== null) cpu.start = await cpuSecondsOf(webPid);
        if (mark === 'shown' && webPid !== null) cpu.end = await cpuSecondsOf(webPid);
      } else if (line.startsWith('TEST-RESULT ')) {
        result = JSON.parse(line.slice(12));
      } else if (line.startsWith('TEST-ERROR ')) {
        failure = line.slice(11);
      }
    }
    const exit = await new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    clearInterval(sampler);
    await handled;
    if (failure !== null || result === null) {
      throw new Error(`run failed (${JSON.stringify(exit)}): ${failure ?? 'no result'}\n${stderr()}`);
    }
    const baseline = median(phase.rss.baseline);
    const after = median(phase.rss.after);
    return { baseline, after, added: after - baseline, peakAdded: hwm - baseline, cpuSeconds: cpu.end - cpu.start, ...result };
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

const imageFolder = await mkdtemp(path.join(tmpdir(), 'tavik-bench-images-'));
try {
  const images = [];
  for (const [index, colour] of COLOURS.entries()) {
    const file = path.join(imageFolder, `large-${index + 1}.jpg`);
    await writeFile(file, flatJpeg(12000, 9000, colour));
    images.push(file);
  }
  const perProgram = new Map(programs.map((program) => [program, []]));
  const fmt = (mb) => mb.toFixed(0).padStart(6);
  console.log(`four 12000x9000 JPEG files, cores ${cpus}, ${runs} rounds; memory in MB of the web process`);
  console.log('round program                                      baseline  after  added  peak+  shown ms  cpu s  natural     load average (before / after)');
  for (let round = 0; round < runs; round++) {
    const order = programs.map((_, i) => programs[(i + round) % programs.length]);
    for (const program of order) {
      const loadBefore = await loadAverage();
      const run = await measure(program, images);
      const loadAfter = await loadAverage();
      perProgram.get(program).push({ ...run, loadBefore, loadAfter });
      console.log(
        `${String(round + 1).padStart(5)} ${program.slice(-44).padEnd(44)} ${fmt(run.baseline)} ${fmt(run.after)} ${fmt(run.added)} ${fmt(run.peakAdded)} ${String(run.shownMs).padStart(9)} ${run.cpuSeconds.toFixed(1).padStart(6)}  ${run.natural[0].join('x').padEnd(10)}  ${loadBefore} / ${loadAfter}`,
      );
    }
  }
  console.log('\nmedians');
  for (const [program, list] of perProgram) {
    const pick = (key) => median(list.map((run) => run[key]));
    console.log(
      `${program}: baseline ${pick('baseline').toFixed(0)} MB, after ${pick('after').toFixed(0)} MB, added ${pick('added').toFixed(0)} MB, peak added ${pick('peakAdded').toFixed(0)} MB, shown in ${pick('shownMs').toFixed(0)} ms using ${pick('cpuSeconds').toFixed(1)} s of processor time; load averages ${list.map((run) => run.loadBefore.split(' ')[0]).join(', ')}`,
    );
  }
} finally {
  await rm(imageFolder, { recursive: true, force: true });
}
