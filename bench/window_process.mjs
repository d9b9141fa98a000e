// What the window benches read of a running program: its web process, that
// process's memory and processor time, the load average, medians.

import { spawn } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';

// The WebKitWebProcess whose parent is the given process, or null.
export async function webProcessOf(pid) {
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const parent = Number(stat.slice(close + 2).split(' ')[1]);
      if (parent === pid && comm.startsWith('WebKitWebProces')) return Number(entry);
    } catch {
      // The process has gone meanwhile.
    }
  }
  return null;
}

const CLOCK_TICKS = 100;

// Seconds of processor time the process has used, user and system.
export async function cpuSecondsOf(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
}

// Resident memory now and at its peak, in MB.
export async function memoryOf(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]) / 1024;
  return { rss: field('VmRSS'), hwm: field('VmHWM') };
}

export const loadAverage = async () => (await readFile('/proc/loadavg', 'utf8')).split(' ').slice(0, 3).join(' ');

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Seconds of processor time used by the process and every process below it
// that still runs (WebKit's web and network processes among them).
export async function treeCpuSecondsOf(pid) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // The process has gone meanwhile.
    }
  }
  let total = 0;
  const pending = [pid];
  while (pending.length > 0) {
    const current = pending.pop();
    try {
      total += await cpuSecondsOf(current);
    } catch {
      continue;
    }
    for (const [child, parent] of parents) if (parent === current) pending.push(child);
  }
  return total;
}

// Starts a program pinned to the given cores, with its data, configuration
// and cache in folder and without the accessibility bus; stderr() gives the
// end of what it wrote there, for a failed run's report.
export function startPinned(cpus, command, folder) {
  const child = spawn('taskset', ['-c', cpus, ...command], {
    env: {
      ...process.env,
      XDG_DATA_HOME: path.join(folder, 'data'),
      XDG_CONFIG_HOME: path.join(folder, 'config'),
      XDG_CACHE_HOME: path.join(folder, 'cache'),
      ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1',
      NO_AT_BRIDGE: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let tail = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    tail = (tail + text).slice(-16384);
  });
  return { child, stderr: () => tail };
}

// Removes `name VALUE` from the argument list and gives VALUE, or fallback
// where the option is not there.
export function takeOption(args, name, fallback) {
  const at = args.indexOf(name);
  if (at < 0) return fallback;
  const value = args[at + 1];
  args.splice(at, 2);
  return value;
}
