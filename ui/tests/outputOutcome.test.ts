// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { endingAnnouncement, endingsSentence } from '../src/jobEnding';
import { reasonsClause, retryOutcome, unsavedOutputs } from '../src/outputOutcome';
import { SPOKEN_LIMIT } from '../src/spokenText';
import type { GenerationJob, GenerationOutput } from '../src/types';
import { makeJob } from './support/fakeShell';

let outputs = 0;
function output(overrides: Partial<GenerationOutput> = {}): GenerationOutput {
  outputs += 1;
  return {
    id: `out-${outputs}`,
    jobId: 'job',
    outputType: 'image',
    remoteUrl: `https://cdn.example/${outputs}.png`,
    localPath: null,
    thumbnailPath: null,
    metadata: null,
    createdAt: '2026-12-13T10:00:00+00:00',
    ...overrides,
  };
}

const written = () => output({ localPath: `/out/images/${outputs}.png` });
const downloadError = (message: string) => ({ code: 'download_failed', message, detail: null });
const PAGE = '下载的内容不是图片：服务返回了网页 (text/html)';
const FOLDER = '本地文件操作失败: Not a directory';

function done(overrides: Partial<GenerationJob> = {}): GenerationJob {
  return makeJob({ status: 'succeeded', outputs: [written()], ...overrides });
}

function unsaved(message = FOLDER, mode: GenerationJob['mode'] = 'text-to-image'): GenerationJob {
  return makeJob({ status: 'succeeded', mode, outputs: [output()], error: downloadError(message) });
}

function failed(message: string): GenerationJob {
  return makeJob({ status: 'failed', error: { code: 'tavik_api_error', message, detail: null } });
}

const characters = (text: string) => [...text].length;

describe('the outputs of a job, as stored', () => {
  it.each([
    ['every output written', done({ outputs: [written(), written()] }), 0, []],
    ['one written, one failed by the job error', done({ outputs: [written(), output()], error: downloadError(PAGE) }), 1, [PAGE]],
    ['two failed, one reason joined for both', done({ outputs: [output(), written(), output()], error: downloadError('A; B') }), 2, ['A; B']],
    ['not tried (automatic download off): no failure', done({ outputs: [output()] }), 0, []],
    ['a finished video whose answer named no address', done({ mode: 'text-to-video', outputs: [], error: downloadError('未返回地址') }), 1, ['未返回地址']],
  ])('%s', (_, job, count, reasons) => {
    expect(unsavedOutputs(job)).toEqual({ count, reasons });
  });

  it('a retry is done only when nothing failed again, else it names the first reason', () => {
    expect(retryOutcome(done())).toEqual({ ok: true, text: '本地输出下载已重试。' });
    expect(retryOutcome(unsaved(FOLDER))).toEqual({ ok: false, text: `重试下载失败：${FOLDER}` });
    expect(retryOutcome(done({ outputs: [output()], error: downloadError(' ') }))).toEqual({
      ok: false,
      text: '重试下载失败：1 个输出未能保存',
    });
  });
});

describe('what is said when a job ends with outputs unsaved', () => {
  it('a single job says the failure to save after its success', () => {
    expect(endingAnnouncement(unsaved(FOLDER))).toBe(`图片已生成，但 1 个输出未能保存：${FOLDER}`);
    expect(endingAnnouncement(unsaved(PAGE, 'image-to-video'))).toBe(`视频已完成，但 1 个输出未能保存：${PAGE}`);
    expect(endingAnnouncement(done())).toBe('图片已生成');
  });

  it('a long reason is cut so that the whole sentence keeps to the bound', () => {
    const said = endingAnnouncement(unsaved('磁'.repeat(5000)));
    expect(characters(said)).toBe(SPOKEN_LIMIT);
    expect(said.startsWith('图片已生成，但 1 个输出未能保存：磁')).toBe(true);
    expect(said.endsWith('…')).toBe(true);
  });

  it.each([
    ['unsaved counted apart', [done(), unsaved(), done()], `2 个图片已生成，1 个未能保存：${FOLDER}`],
    ['beside videos', [done(), unsaved(), done({ mode: 'text-to-video' })], `1 个图片已生成，1 个视频已完成，1 个未能保存：${FOLDER}`],
    ['none saved: the count says what was made', [unsaved(PAGE), unsaved(PAGE)], `2 个图片已生成，但未能保存：${PAGE}`],
    ['none saved, of both kinds', [unsaved(PAGE), unsaved(PAGE, 'text-to-video')], `2 个任务已完成，但未能保存：${PAGE}`],
    ['unsaved and failed', [unsaved(), done(), failed('余额不足')], `1 个图片已生成，1 个未能保存：${FOLDER}，1 个任务失败：余额不足`],
    ['three failures, three reasons, all named', [failed('余额不足'), failed('额度超限'), failed('余额不足'), failed('网络错误')], '4 个任务失败：余额不足；额度超限；网络错误'],
  ])('%s', (_, jobs, expected) => {
    expect(endingsSentence(jobs)).toBe(expected);
  });

  it('differing reasons that do not fit are said to differ, with those that fit named whole', () => {
    const reasons = Array.from({ length: 8 }, (_, index) => `第${index}种原因`.padEnd(20, '长'));
    const said = endingsSentence(reasons.map(failed));
    expect(characters(said)).toBeLessThanOrEqual(SPOKEN_LIMIT);
    expect(said.startsWith('8 个任务失败，原因各不相同：')).toBe(true);
    const named = said.slice('8 个任务失败，原因各不相同：'.length).split('；');
    expect(named.length).toBeGreaterThan(1);
    expect(named).toEqual(reasons.slice(0, named.length));
  });

  it('the counts are never cut away by long reasons of both kinds', () => {
    const jobs = [unsaved('存'.repeat(400)), unsaved('盘'.repeat(400)), failed('余'.repeat(400)), failed('额'.repeat(400))];
    const said = endingsSentence(jobs);
    expect(characters(said)).toBeLessThanOrEqual(SPOKEN_LIMIT);
    expect(said.startsWith('2 个图片已生成，但未能保存，原因各不相同')).toBe(true);
    expect(said).toContain('，2 个任务失败，原因各不相同');
  });

  it('reasons fit their room or are left out', () => {
    expect(reasonsClause(['甲', '乙'], 4)).toBe('：甲；乙');
    expect(reasonsClause(['甲甲', '乙乙'], 7)).toBe('：甲甲；乙乙');
    expect(reasonsClause(['甲甲甲', '乙乙乙'], 7)).toBe('，原因各不相同');
    expect(reasonsClause(['甲甲', '乙乙'], 3)).toBe('');
    expect(reasonsClause([], 50)).toBe('');
  });
});
