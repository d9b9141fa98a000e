// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  failureHint,
  isBackgroundSyncing,
  panelStatusLabel,
  progressBarWidth,
  progressValue,
  rawResponseText,
  readCollapsed,
} from '../../src/create/resultPanel';
import { outputMimeType, safeRemoteUrl } from '../../src/components/outputMedia';
import { makeJob } from '../support/fakeShell';

describe('result panel rules', () => {
  it.each([
    ['draft', '准备中'],
    ['queued', '排队中'],
    ['running', '生成中'],
    ['succeeded', '已完成'],
    ['failed', '失败'],
    ['cancelled', '已取消'],
  ] as const)('%s is shown as %s', (status, label) => {
    expect(panelStatusLabel(status)).toBe(label);
  });

  it.each([
    [null, 0, 0],
    [37.5, 37.5, 37.5],
    [140, 140, 100],
    [-3, -3, 0],
  ])('progress %s shows %s%% and a bar of %s', (progress, shown, bar) => {
    const job = makeJob({ progress });
    expect(progressValue(job)).toBe(shown);
    expect(progressBarWidth(job)).toBe(bar);
  });

  const failed = makeJob({ status: 'failed', error: { code: null, message: 'x', detail: null } });
  it.each([
    ['no error', makeJob(), 'disconnected', 'advice', ''],
    ['stable', failed, 'stable', 'advice', ''],
    ['checking', failed, 'checking', 'advice', ''],
    ['disconnected with advice', failed, 'disconnected', 'advice', 'advice'],
    ['disconnected without advice', failed, 'disconnected', '', '当前 Tavik API 连接状态异常，本次失败可能与网络或认证状态有关。'],
  ] as const)('failure hint: %s', (_name, job, status, advice, hint) => {
    expect(failureHint(job, status, advice)).toBe(hint);
  });

  it.each([
    [null, ''],
    [false, ''],
    [0, ''],
    ['', ''],
    [{}, '{}'],
    [{ a: [1] }, '{\n  "a": [\n    1\n  ]\n}'],
  ])('raw response %j', (raw, text) => {
    expect(rawResponseText(makeJob({ rawResponse: raw }))).toBe(text);
  });

  it.each([
    ['true', true],
    ['TRUE', false],
    ['1', false],
    [null, false],
  ])('collapsed key %j opens folded: %s', (stored, folded) => {
    expect(readCollapsed({ getItem: () => stored })).toBe(folded);
  });

  it('reads a storage that throws as unfolded', () => {
    expect(readCollapsed({ getItem: () => { throw new Error('denied'); } })).toBe(false);
  });

  it.each([
    ['syncing in the background', makeJob({ status: 'running', syncStatus: 'auto-syncing' }), false, true],
    ['polled by this page', makeJob({ status: 'running', syncStatus: 'auto-syncing' }), true, false],
    ['paused', makeJob({ status: 'running', syncStatus: 'paused' }), false, false],
    ['finished', makeJob({ status: 'succeeded', syncStatus: 'auto-syncing' }), false, false],
  ])('background synchronisation: %s', (_name, job, pollingHere, expected) => {
    expect(isBackgroundSyncing(job, pollingHere)).toBe(expected);
  });
});

describe('output media', () => {
  it.each([
    ['C:\\out\\a.JPG', 'image', 'image/jpeg'],
    ['/out/videos\\clip', 'video', 'video/mp4'],
    ['/out/images/x', 'image', 'image/png'],
    ['/out/a.webm', 'video', 'video/webm'],
    ['/out/a.mov', 'video', 'video/quicktime'],
    ['/out/a.gif', 'image', 'image/gif'],
    ['/out.d/a.jpeg', 'image', 'image/jpeg'],
    ['/out/a.txt', 'video', 'video/mp4'],
  ] as const)('%s (%s) is %s', (path, type, mime) => {
    expect(outputMimeType(path, type)).toBe(mime);
  });

  it.each([
    ['https://cdn.test/a.png', 'https://cdn.test/a.png'],
    ['http://cdn.test/a.png', 'http://cdn.test/a.png'],
    ['javascript:alert(1)', ''],
    ['  JavaScript:alert(1)', ''],
    ['data:image/png;base64,AAAA', ''],
    ['/relative/a.png', ''],
    ['', ''],
    [null, ''],
  ])('remote %j is used as %j', (value, expected) => {
    expect(safeRemoteUrl(value)).toBe(expected);
  });
});
