import { nextTick } from 'vue';
import { vi } from 'vitest';
import { useAnnouncerStore } from '../../src/stores/announcer';
import { BURST_GATHER_MS } from '../../src/stores/burstGathering';
import { JOB_UPDATED_EVENT } from '../../src/stores/jobEvents';
import type { GenerationJob } from '../../src/types';
import type { installFakeShell } from './fakeShell';

/** Lets the stores' promise chains behind a delivered event run to their end. */
export async function settle(): Promise<void> {
  for (let tick = 0; tick < 4; tick += 1) await nextTick();
}

/** Waits out the gathering of a burst (fake timers) and lets its sentence be said. */
export async function gatheringClosed(): Promise<void> {
  vi.advanceTimersByTime(BURST_GATHER_MS);
  await settle();
}

/**
 * What is said on one channel when each copy arrives in its own turn, as the
 * shell delivers them, and after what the ones before it caused was said.
 */
export async function saidOneByOne(
  shell: ReturnType<typeof installFakeShell>,
  jobs: GenerationJob[],
  channel: 'polite' | 'assertive',
): Promise<string[]> {
  const announcer = useAnnouncerStore();
  const said: string[] = [];
  for (const job of jobs) {
    shell.emit(JOB_UPDATED_EVENT, job);
    await settle();
    await gatheringClosed();
    if (announcer[channel]) said.push(announcer[channel]);
    announcer[channel] = '';
  }
  return said;
}
