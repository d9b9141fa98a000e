import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAnnouncerStore } from '../../src/stores/announcer';
import { JOB_UPDATED_EVENT } from '../../src/stores/jobEvents';
import { syncStopsSentence, useSyncStopsStore } from '../../src/stores/syncStops';
import type { GenerationJob, GenerationStatus, VideoSyncStatus } from '../../src/types';
import { installFakeShell, makeJob } from '../support/fakeShell';
import { gatheringClosed, saidOneByOne, settle } from '../support/gatheredSpeech';

beforeEach(() => {
  setActivePinia(createPinia());
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__TAVIK_SHELL__;
});

type Step = [id: string, sync: VideoSyncStatus | null, minute: number, status?: GenerationStatus, message?: string];

function copy([id, sync, minute, status = 'queued', message = '同步异常：请求超时']: Step): GenerationJob {
  return makeJob({
    id,
    mode: 'text-to-video',
    status,
    tavikTaskId: `task-${id}`,
    syncStatus: sync,
    syncStartedAt: '2026-12-13T10:00:00+00:00',
    syncMessage: sync === 'sync-error' ? message : null,
    updatedAt: `2026-12-13T10:${String(minute).padStart(2, '0')}:00+00:00`,
  });
}

describe('a stopped synchronisation said from the job-updated event', () => {
  it.each<[string, Step[], string[]]>([
    ['a stop', [['a', 'auto-syncing', 1], ['a', 'sync-error', 2]], ['同步异常：请求超时']],
    ['a stop heard first', [['a', 'sync-error', 2]], ['同步异常：请求超时']],
    // A status query of the stopped job saves it again, still stopped.
    ['a stopped job saved again', [['a', 'auto-syncing', 1], ['a', 'sync-error', 2], ['a', 'sync-error', 3]], ['同步异常：请求超时']],
    ['a late, older copy after the stop', [['a', 'sync-error', 3], ['a', 'auto-syncing', 2], ['a', 'sync-error', 3]], ['同步异常：请求超时']],
    // Resumed (same start, same reason), then stopped again: a new stop.
    ['a resumed synchronisation that stops again', [['a', 'sync-error', 2], ['a', 'auto-syncing', 3], ['a', 'sync-error', 4]], ['同步异常：请求超时', '同步异常：请求超时']],
    ['a paused synchronisation', [['a', 'auto-syncing', 1], ['a', 'paused', 2]], []],
    ['a finished video', [['a', 'auto-syncing', 1], ['a', 'sync-error', 2, 'succeeded']], []],
  ])('%s', async (_, steps, expected) => {
    const shell = installFakeShell();
    const stops = useSyncStopsStore();
    const announcer = useAnnouncerStore();
    await stops.initializeJobEvents();
    expect(await saidOneByOne(shell, steps.map((step) => copy(step)), 'assertive')).toEqual(expected);
    expect(announcer.polite).toBe('');
  });

  it('stops that come together are one sentence, held to the spoken length', async () => {
    const shell = installFakeShell();
    const stops = useSyncStopsStore();
    const announcer = useAnnouncerStore();
    await stops.initializeJobEvents();
    shell.emit(JOB_UPDATED_EVENT, copy(['a', 'sync-error', 2]));
    shell.emit(JOB_UPDATED_EVENT, copy(['b', 'sync-error', 2, 'running', `同步异常：${'长'.repeat(300)}`]));
    shell.emit(JOB_UPDATED_EVENT, copy(['c', 'sync-error', 2]));
    await settle();
    expect(announcer.assertive).toBe('');
    await gatheringClosed();
    expect(announcer.assertive.startsWith('3 个视频同步异常：请求超时；长长')).toBe(true);
    expect([...announcer.assertive]).toHaveLength(120);
    expect(announcer.assertive.endsWith('…')).toBe(true);
  });

  it.each<[string, Partial<GenerationJob>[], string]>([
    ['one, its message', [{ syncMessage: '同步异常：网络不可达' }], '同步异常：网络不可达'],
    ['one without a message', [{ syncMessage: null }], '同步异常'],
    ['two with one reason', [{ syncMessage: '同步异常：超时' }, { syncMessage: '同步异常：超时' }], '2 个视频同步异常：超时'],
    ['two without reasons', [{ syncMessage: null }, { syncMessage: '' }], '2 个视频同步异常'],
  ])('the sentence of %s', (_, jobs, expected) => {
    expect(syncStopsSentence(jobs.map((fields) => makeJob(fields)))).toBe(expected);
  });
});
