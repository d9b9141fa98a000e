// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  DEFAULT_NETWORK_WARNING,
  DEFAULT_SYNC_MESSAGE,
  isFinished,
  isSynchronisable,
  networkWarning,
  progressText,
  promptText,
  retryAction,
  secondsToNextQuery,
  statusBadgeClass,
  syncBox,
  waitingText,
} from '../../src/views/jobs/jobCard';
import type { GenerationOutput } from '../../src/types';
import { makeInput, makeJob } from '../support/fakeShell';

const NOW = Date.parse('2026-12-13T12:00:00.000Z');
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const identity = (text: string) => `T(${text})`;

describe('which jobs can be synchronised', () => {
  it.each([
    ['text-to-video', 'task-1', 'running', true],
    ['image-to-video', 'task-1', 'queued', true],
    ['text-to-video', '   ', 'running', true],
    ['text-to-video', '', 'running', false],
    ['text-to-video', null, 'running', false],
    ['text-to-video', 'task-1', 'succeeded', false],
    ['text-to-video', 'task-1', 'failed', false],
    ['text-to-image', 'task-1', 'running', false],
  ] as const)('%s with task id %j in status %s: %s', (mode, tavikTaskId, status, expected) => {
    expect(isSynchronisable(makeJob({ mode, tavikTaskId, status }))).toBe(expected);
  });

  it.each([
    ['draft', true],
    ['queued', false],
    ['running', false],
    ['succeeded', true],
    ['failed', true],
    ['cancelled', true],
  ] as const)('a %s job is finished: %s', (status, expected) => {
    expect(isFinished({ status })).toBe(expected);
  });
});

describe('countdown to the next status query', () => {
  it.each([
    ['12.4 s after the last sync', { lastSyncedAt: ago(12_400) }, 18],
    ['31 s after the last sync', { lastSyncedAt: ago(31_000) }, 0],
    ['exactly at the due time', { lastSyncedAt: ago(30_000) }, 0],
    ['from the sync start when never synced', { syncStartedAt: ago(5_000) }, 25],
    ['from the update time when neither is set', { updatedAt: ago(29_500) }, 1],
    ['an unreadable time counts as now', { lastSyncedAt: 'yesterday-ish' }, 30],
    ['an empty last sync falls through to the next', { lastSyncedAt: '', syncStartedAt: ago(10_000) }, 20],
  ])('%s', (_name, times, expected) => {
    const job = makeJob({ lastSyncedAt: null, syncStartedAt: null, updatedAt: 'not a time', ...times });
    expect(secondsToNextQuery(job, 30, NOW)).toBe(expected);
  });
});

describe('waiting time', () => {
  it.each([
    [59_000, '不足 1 分钟'],
    [5 * 60_000, '5 分钟'],
    [60 * 60_000, '1 小时 0 分钟'],
    [61 * 60_000, '1 小时 1 分钟'],
    [-10_000, '不足 1 分钟'],
  ])('%i ms ago reads %s', (waited, expected) => {
    expect(waitingText(ago(waited), NOW)).toBe(expected);
  });

  it('an unreadable creation time counts as now', () => {
    expect(waitingText('abc', NOW)).toBe('不足 1 分钟');
  });
});

describe('sync box', () => {
  const base = { mode: 'text-to-video', tavikTaskId: 'task-9', status: 'running', createdAt: ago(61 * 60_000) } as const;

  it('auto-syncing shows the interval and countdown', () => {
    const box = syncBox(makeJob({ ...base, syncStatus: 'auto-syncing', lastSyncedAt: ago(12_400) }), 30, NOW, identity);
    expect(box).toEqual({
      state: 'auto-syncing',
      title: '自动同步中',
      text: '每 30 秒查询一次 · 约 18 秒后再次同步',
      footer: `已等待 1 小时 1 分钟 · 最后同步 T(${ago(12_400)})`,
    });
  });

  it.each([
    [null, null, '自动同步已暂停', DEFAULT_SYNC_MESSAGE],
    ['paused', '', '自动同步已暂停', DEFAULT_SYNC_MESSAGE],
    ['sync-error', '同步异常：HTTP 502', '同步异常', '同步异常：HTTP 502'],
  ] as const)('state %j with message %j', (syncStatus, syncMessage, title, text) => {
    const box = syncBox(makeJob({ ...base, syncStatus, syncMessage, lastSyncedAt: null }), 30, NOW, identity);
    expect([box.state, box.title, box.text, box.footer]).toEqual([
      syncStatus ?? 'paused',
      title,
      text,
      '已等待 1 小时 1 分钟 · 尚未成功同步',
    ]);
  });
});

describe('card texts', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [37.5, '37.5%'],
    [0, '0%'],
    [100, '100%'],
  ])('progress %j reads %s', (progress, expected) => {
    expect(progressText(progress)).toBe(expected);
  });

  it.each([
    ['succeeded', 'success'],
    ['failed', 'danger'],
    ['cancelled', 'danger'],
    ['running', 'muted'],
    ['draft', 'muted'],
  ])('status %s has the badge class %s', (status, expected) => {
    expect(statusBadgeClass(status)).toBe(expected);
  });

  it('an empty prompt reads 未保存 Prompt', () => {
    expect(promptText(makeJob({ input: makeInput({ prompt: '' }) }))).toBe('未保存 Prompt');
  });
});

describe('retry button', () => {
  const error = (code: string | null) => ({ code, message: 'm', detail: null });
  it.each([
    ['succeeded', error('download_failed'), { kind: 'downloads', label: '重试下载' }],
    ['failed', error('legacy_video_image_encoding'), { kind: 'regenerate', label: '使用修复后参数重新生成' }],
    ['failed', error('tavik_api_error'), { kind: 'regenerate', label: '重试' }],
    ['cancelled', null, { kind: 'regenerate', label: '重试' }],
    ['succeeded', null, null],
    ['running', error('network_error'), null],
  ] as const)('%s with %j', (status, jobError, expected) => {
    expect(retryAction(makeJob({ status, error: jobError }))).toEqual(expected);
  });

  const output = (fields: Partial<GenerationOutput>): GenerationOutput => ({
    id: 'o',
    jobId: 'j',
    outputType: 'image',
    remoteUrl: null,
    localPath: null,
    thumbnailPath: null,
    metadata: { b64Json: 'iVBORw0KGgo=' },
    createdAt: '2026-12-13T10:00:00+00:00',
    ...fields,
  });
  it.each<[string, Partial<GenerationOutput>, boolean]>([
    ['a picture held inline without a file', {}, true],
    ['the same once its file is written', { localPath: '/out/images/a.png' }, false],
    ['an inline picture beside a remote address', { remoteUrl: 'https://cdn.example/a.png' }, false],
    ['its data already dropped', { metadata: { b64Json: null } }, false],
    ['blank data', { metadata: { b64Json: '  ' } }, false],
  ])('a succeeded job with %s offers 重试下载: %s', (_, fields, offered) => {
    const job = makeJob({ status: 'succeeded', error: null, outputs: [output({ localPath: '/out/images/b.png', metadata: null }), output(fields)] });
    expect(retryAction(job)).toEqual(offered ? { kind: 'downloads', label: '重试下载' } : null);
  });
});

describe('network warning', () => {
  const failed = makeJob({ status: 'failed', error: { code: 'network_error', message: 'x', detail: null } });
  it.each([
    ['stable', '请检查', ''],
    ['checking', null, ''],
    ['authFailed', 'API Key 无效，请到设置中更新。', 'API Key 无效，请到设置中更新。'],
    ['disconnected', null, DEFAULT_NETWORK_WARNING],
    ['unconfigured', '', DEFAULT_NETWORK_WARNING],
  ] as const)('status %s with recommendation %j', (status, recommendation, expected) => {
    expect(networkWarning(failed, status, recommendation)).toBe(expected);
  });

  it('a job without an error never warns', () => {
    expect(networkWarning(makeJob({ error: null }), 'disconnected', 'x')).toBe('');
  });
});
