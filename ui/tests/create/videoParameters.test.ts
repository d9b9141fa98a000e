// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  clampRounded,
  deriveChoices,
  durationSeconds,
  FRAME_FORM_MESSAGE,
  FRAME_RANGE_MESSAGE,
  FRAME_RATE_MESSAGE,
  framesForDuration,
  isValidFrameCount,
  maxDurationAtFps,
  maxFramesForResolution,
  nearestFrameCountForSize,
  nearestValidFrameCount,
  normalizeFps,
  normalizeTargetSeconds,
  recomputedFrames,
  SIDE_MESSAGE,
  validateVideoParameters,
} from '../../src/create/videoParameters';

describe('framesForDuration', () => {
  it.each([
    [5, 24, 121],
    [3, 24, 73],
    [18, 24, 433],
    [20, 24, 441],
    [3, 30, 89],
    [5, 30, 153],
    [10, 30, 297],
    [18, 30, 441],
    [5, 1, 9],
    [0.1, 60, 9],
    [Number.NaN, 24, 121],
    [0.1, 24, 1],
  ])('%s s at %s FPS gives %s frames', (seconds, rate, frames) => {
    expect(framesForDuration(seconds, rate)).toBe(frames);
  });
});

describe('nearestValidFrameCount', () => {
  it.each([
    [100, 97],
    [125, 129],
    [4, 1],
    [5, 9],
    [500, 441],
    ['', 121],
    [Number.NaN, 121],
    [121, 121],
  ])('%s gives %s', (frames, expected) => {
    expect(nearestValidFrameCount(frames)).toBe(expected);
  });
});

describe('nearestFrameCountForSize', () => {
  it.each([
    [441, 1152, 768, 409],
    [241, 1920, 1080, 169],
    [100, 1152, 768, 97],
    [441, 640, 1280, 441],
    // A size that is itself invalid caps nothing.
    [441, 63, 768, 441],
  ])('%s frames at %s x %s gives %s', (frames, width, height, expected) => {
    expect(nearestFrameCountForSize(frames, width, height)).toBe(expected);
  });
});

describe('small rules', () => {
  it.each([
    [1152, 768, 409],
    [768, 1152, 409],
    [1024, 1024, 409],
    [1920, 1080, 169],
    [640, 1280, 441],
    [719, 4000, 441],
    [720, 720, 409],
  ])('the frame cap of %s x %s is %s', (width, height, cap) => {
    expect(maxFramesForResolution(width, height)).toBe(cap);
  });

  it.each([
    [0, 24],
    ['', 24],
    [Number.NaN, 24],
    [75, 60],
    [29.6, 30],
    [-3, 1],
    [30, 30],
  ])('normalizeFps(%s) is %s', (value, expected) => {
    expect(normalizeFps(value)).toBe(expected);
  });

  it.each([
    ['', 5],
    [0, 5],
    [0.05, 0.1],
    [7.5, 7.5],
  ])('a target duration of %j reads as %s s', (value, expected) => {
    expect(normalizeTargetSeconds(value)).toBe(expected);
  });

  it('rounds halves upward and clamps', () => {
    expect(clampRounded(2.5, 0, 10)).toBe(3);
    expect(clampRounded(0.5, 0, 10)).toBe(1);
    expect(clampRounded(Number.NaN, 4, 10)).toBe(4);
    expect(clampRounded(99, 4, 10)).toBe(10);
  });

  it('measures durations', () => {
    expect(durationSeconds(121, 24)).toBeCloseTo(5.0417, 4);
    expect(durationSeconds(121, 0)).toBe(0);
    expect(durationSeconds('x', 24)).toBe(0);
    expect(maxDurationAtFps(30)).toBeCloseTo(14.7, 5);
  });

  it.each([
    [1, true],
    [121, true],
    [441, true],
    [449, false],
    [100, false],
    [0, false],
    [121.5, false],
  ])('isValidFrameCount(%s) is %s', (frames, expected) => {
    expect(isValidFrameCount(frames)).toBe(expected);
  });

  it('keeps the fixed 24 FPS count of a chosen preset', () => {
    expect(recomputedFrames('3', 3, 24)).toBe(81);
    expect(recomputedFrames('3', 3, 30)).toBe(89);
    expect(recomputedFrames('custom', 3, 24)).toBe(73);
    expect(recomputedFrames('18', 18, 24)).toBe(441);
  });
});

describe('validateVideoParameters', () => {
  const resolution = (w: number, h: number, cap: number) =>
    `当前分辨率 ${w}×${h} 下视频总帧数最多为 ${cap}，请调低视频时长或画面流畅度。`;
  it.each([
    ['valid defaults', 121, 24, 1152, 768, []],
    ['fractional rate', 121, 24.5, 1152, 768, [FRAME_RATE_MESSAGE]],
    ['rate 0', 121, 0, 1152, 768, [FRAME_RATE_MESSAGE]],
    ['rate 61', 121, 61, 1152, 768, [FRAME_RATE_MESSAGE]],
    ['empty frames', '', 24, 1152, 768, [FRAME_RANGE_MESSAGE]],
    ['frames 0', 0, 24, 1152, 768, [FRAME_RANGE_MESSAGE]],
    ['frames 449', 449, 24, 1152, 768, [FRAME_RANGE_MESSAGE]],
    ['frames not 8n+1', 100, 24, 1152, 768, [FRAME_FORM_MESSAGE]],
    ['over the cap of a preset size', 441, 24, 1152, 768, [resolution(1152, 768, 409)]],
    ['over the cap of full HD', 241, 24, 1920, 1080, [resolution(1920, 1080, 169)]],
    ['a small side allows 441', 441, 24, 640, 1280, []],
    ['width 63: no cap message', 441, 24, 63, 768, [SIDE_MESSAGE]],
    ['empty height', 121, 24, 1152, '', [SIDE_MESSAGE]],
    ['everything wrong', 100, 0, 10, 10, [FRAME_RATE_MESSAGE, FRAME_FORM_MESSAGE, SIDE_MESSAGE]],
  ])('%s', (_name, frames, rate, width, height, expected) => {
    expect(validateVideoParameters(frames, rate, width, height)).toEqual(expected);
  });
});

describe('deriveChoices', () => {
  it.each([
    ['the view defaults', 1152, 768, 121, 24, { durationChoice: '5', fpsChoice: '24', sizeChoice: 'landscape', targetSeconds: 5 }],
    ['a preset count at 30 FPS is custom', 768, 1152, 121, 30, { durationChoice: 'custom', fpsChoice: '30', sizeChoice: 'portrait', targetSeconds: 4.03 }],
    ['a restored custom job', 1000, 600, 97, 16, { durationChoice: 'custom', fpsChoice: 'custom', sizeChoice: 'custom', targetSeconds: 6.06 }],
    ['18 s square', 1024, 1024, 441, 24, { durationChoice: '18', fpsChoice: '24', sizeChoice: 'square', targetSeconds: 18 }],
  ])('%s', (_name, width, height, frames, rate, expected) => {
    expect(deriveChoices(width, height, frames, rate)).toEqual(expected);
  });
});
