// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { endingAnnouncement } from '../src/jobEnding';
import { makeJob } from './support/fakeShell';

describe('what is said when a job ends', () => {
  const error = (message: string) => ({ code: 'tavik_api_error', message, detail: null });
  it.each([
    ['an image done', makeJob({ mode: 'image-to-image', status: 'succeeded' }), '图片已生成'],
    ['a video done', makeJob({ mode: 'text-to-video', status: 'succeeded' }), '视频已完成'],
    ['a failure with its message', makeJob({ status: 'failed', error: error('quota exceeded') }), '任务失败：quota exceeded'],
    ['a failure without a message', makeJob({ status: 'failed', error: error('  ') }), '任务失败'],
    ['a cancellation', makeJob({ mode: 'image-to-video', status: 'cancelled' }), '任务已取消'],
    ['a running job', makeJob({ status: 'running' }), ''],
    ['no job', null, ''],
  ])('%s', (_, job, expected) => {
    expect(endingAnnouncement(job)).toBe(expected);
  });
});
