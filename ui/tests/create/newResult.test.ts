// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { isNewResult, resultMoment, type ResultMoment } from '../../src/create/newResult';
import { makeJob } from '../support/fakeShell';

const at = (jobId: string | null, ended: boolean, mode: ResultMoment['mode'] = 'text-to-image'): ResultMoment => ({
  mode,
  jobId,
  ended,
});

describe('a new result of the creation view', () => {
  it.each([
    ['the followed job ends', at('a', false), at('a', true), true],
    ['an answer that is already over arrives for a submission', at(null, false), at('a', true), true],
    ['a submission answered by a running job', at(null, false), at('a', false), false],
    ['a job that was already over is updated', at('a', true), at('a', true), false],
    ['the panel is emptied', at('a', true), at(null, false), false],
    ['a queried task takes the place of an ended job, already over', at('a', true), at('b', true), true],
    ['a queried task takes the place of a running job, already over', at('a', false), at('b', true), true],
    ['a change of mode shows that mode\'s ended job', at(null, false), at('b', true, 'text-to-video'), false],
    ['a change of mode from a running job', at('a', false), at('b', true, 'text-to-video'), false],
  ])('%s: %s', (_, before, after, expected) => {
    expect(isNewResult(before, after)).toBe(expected);
  });

  it.each([
    ['succeeded', true],
    ['failed', true],
    ['cancelled', true],
    ['running', false],
    ['queued', false],
    ['draft', false],
  ] as const)('a job %s counts as ended: %s', (status, ended) => {
    expect(resultMoment('image-to-image', makeJob({ id: 'j', status }))).toEqual({ mode: 'image-to-image', jobId: 'j', ended });
  });

  it('no job is no result', () => {
    expect(resultMoment('text-to-video', null)).toEqual({ mode: 'text-to-video', jobId: null, ended: false });
  });
});
