// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  batchDeleteConfirm,
  batchDeleteLabel,
  batchDeleted,
  copyFailureText,
  pageCount,
  resumeMessage,
  statusQueryMessage,
} from '../../src/views/jobs/jobMessages';
import { allSelected, pageAfterBatchDelete, toggleId } from '../../src/views/jobs/selection';
import { makeJob } from '../support/fakeShell';

describe('result messages', () => {
  it.each([
    ['succeeded', '任务状态已同步，远程视频已生成完成。'],
    ['failed', '任务状态已同步，远程任务仍为失败状态。'],
    ['running', '任务状态已同步：生成中。'],
    ['cancelled', '任务状态已同步：已取消。'],
  ] as const)('a status query ending in %s', (status, expected) => {
    expect(statusQueryMessage({ status })).toBe(expected);
  });

  const video = { mode: 'text-to-video', tavikTaskId: 'task-1' } as const;
  it.each([
    ['running', 120, '已立即同步，并开启新的 120 分钟自动同步周期。'],
    ['queued', 0, '已立即同步，自动同步将持续直到任务完成。'],
    ['succeeded', 120, '任务状态已同步：已完成。'],
  ] as const)('a resume ending in %s with limit %i', (status, limit, expected) => {
    expect(resumeMessage(makeJob({ ...video, status }), limit)).toBe(expected);
  });

  it('batch texts', () => {
    expect(batchDeleteConfirm(5)).toBe('将删除 5 条任务和作品库记录，本地文件会保留。是否继续？');
    expect(batchDeleted({ deletedCount: 3, skippedCount: 2 })).toBe('已删除 3 条记录，跳过 2 条。');
    expect(batchDeleteLabel(4, false)).toBe('删除所选 (4)');
    expect(batchDeleteLabel(4, true)).toBe('正在批量删除...');
  });

  it.each([
    [new Error('当前系统不支持剪贴板写入。'), '当前系统不支持剪贴板写入。'],
    ['denied', '复制 Prompt 失败。'],
    [{ message: 'x' }, '复制 Prompt 失败。'],
  ])('a copy failure %j reads %s', (failure, expected) => {
    expect(copyFailureText(failure)).toBe(expected);
  });
});

describe('paging and selection', () => {
  it.each([
    [0, 1],
    [20, 1],
    [21, 2],
    [100_000, 5_000],
  ])('%i jobs make %i pages', (total, pages) => {
    expect(pageCount(total, 20)).toBe(pages);
  });

  it.each([
    [3, 45, 3],
    [3, 40, 2],
    [3, 0, 1],
    [1, 5, 1],
  ])('after a batch deletion on page %i with %i left the view shows page %i', (current, total, expected) => {
    expect(pageAfterBatchDelete(current, total, 20)).toBe(expected);
  });

  it('keeps ids in the order ticked and drops unticked ones', () => {
    let selection = toggleId([], 'b', true);
    selection = toggleId(selection, 'a', true);
    selection = toggleId(selection, 'b', true);
    expect(selection).toEqual(['a', 'b']);
    expect(toggleId(selection, 'a', false)).toEqual(['b']);
  });

  it.each([
    [[], [], false],
    [['a', 'b'], ['b', 'a'], true],
    [['a', 'b'], ['a'], false],
    [['a'], ['a', 'gone-elsewhere'], true],
  ])('finished %j with selection %j: all selected %s', (finished, selection, expected) => {
    expect(allSelected(finished, selection)).toBe(expected);
  });
});
