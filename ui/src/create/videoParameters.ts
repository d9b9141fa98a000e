/**
 * The rules that turn a target effect (duration, smoothness, size) into video
 * parameters the service accepts, and the check that a video request passes
 * before it is sent. Total frames must be 8n + 1 within 1..441, the frame rate
 * a whole number within 1..60, each side at least 64, and the total frames may
 * not exceed the cap of the frame size.
 */

export const MAX_TOTAL_FRAMES = 441;
export const MIN_FPS = 1;
export const MAX_FPS = 60;
export const MIN_SIDE = 64;
export const DEFAULT_TARGET_SECONDS = 5;
export const MIN_TARGET_SECONDS = 0.1;
export const DEFAULT_FPS = 24;
const DEFAULT_FRAME_COUNT = 121;

export interface DurationPreset {
  id: string;
  label: string;
  seconds: number;
  framesAt24Fps: number;
}

// The 24 FPS counts are fixed by the table, not by the frame rule (which
// gives 73 for 3 s and 433 for 18 s).
export const videoDurationPresets: readonly DurationPreset[] = [
  { id: '3', label: '约 3 秒', seconds: 3, framesAt24Fps: 81 },
  { id: '5', label: '约 5 秒', seconds: 5, framesAt24Fps: 121 },
  { id: '10', label: '约 10 秒', seconds: 10, framesAt24Fps: 241 },
  { id: '18', label: '约 18 秒', seconds: 18, framesAt24Fps: 441 },
];

export type FpsChoice = '24' | '30' | 'custom';
export const fpsChoices: readonly { id: FpsChoice; label: string }[] = [
  { id: '24', label: '标准 · 24 FPS' },
  { id: '30', label: '流畅 · 30 FPS' },
  { id: 'custom', label: '自定义' },
];

export type SizeChoice = 'landscape' | 'portrait' | 'square' | 'custom';
export const sizeChoices: readonly { id: SizeChoice; label: string; width?: number; height?: number }[] = [
  { id: 'landscape', label: '横屏 · 1152 × 768', width: 1152, height: 768 },
  { id: 'portrait', label: '竖屏 · 768 × 1152', width: 768, height: 1152 },
  { id: 'square', label: '方形 · 1024 × 1024', width: 1024, height: 1024 },
  { id: 'custom', label: '自定义尺寸' },
];

export const FRAME_RATE_MESSAGE = '帧率必须是 1-60 之间的整数。';
export const FRAME_RANGE_MESSAGE = '总帧数必须是 1-441 之间的整数。';
export const FRAME_FORM_MESSAGE = '总帧数必须满足 8n + 1，例如 81、121、241 或 441。';
export const SIDE_MESSAGE = '视频宽高必须是大于或等于 64 的整数。';

/** Rounds to the nearest integer, halves upward (2.5 gives 3, -2.5 gives -2). */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function asNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return Number.NaN;
}

export function durationSeconds(frames: unknown, rate: unknown): number {
  const f = asNumber(frames);
  const r = asNumber(rate);
  if (!Number.isFinite(f) || !Number.isFinite(r) || r <= 0) return 0;
  return f / r;
}

/** The longest clip at a frame rate, by the general limit (never the size's cap). */
export function maxDurationAtFps(rate: unknown): number {
  return durationSeconds(MAX_TOTAL_FRAMES, rate);
}

export function maxFramesForResolution(width: number, height: number): number {
  const shorter = Math.min(width, height);
  if (shorter >= 1080) return 169;
  if (shorter >= 720) return 409;
  return Math.min(961, MAX_TOTAL_FRAMES);
}

export function clampRounded(value: unknown, min: number, max: number): number {
  const n = asNumber(value);
  const rounded = Number.isFinite(n) ? roundHalfUp(n) : min;
  return Math.min(max, Math.max(min, rounded));
}

export function normalizeFps(value: unknown): number {
  const n = asNumber(value);
  const rate = !Number.isFinite(n) || n === 0 ? DEFAULT_FPS : n;
  return clampRounded(rate, MIN_FPS, MAX_FPS);
}

function clampFrames(n: number): number {
  return Math.min(MAX_TOTAL_FRAMES, Math.max(1, 8 * n + 1));
}

export function framesForDuration(seconds: unknown, rate: unknown): number {
  const r = asNumber(rate);
  let s = isFiniteNumber(seconds) ? seconds : DEFAULT_TARGET_SECONDS;
  // One frame at least; a rate that is no number has no such floor.
  if (Number.isFinite(r) && r > 0) s = Math.max(s, 1 / r);
  const f = clampRounded(r, MIN_FPS, MAX_FPS);
  return clampFrames(roundHalfUp((s * f - 1) / 8));
}

export function nearestValidFrameCount(frames: unknown): number {
  const v = asNumber(frames);
  const value = Number.isFinite(v) ? v : DEFAULT_FRAME_COUNT;
  return clampFrames(roundHalfUp((value - 1) / 8));
}

/**
 * The nearest valid count that also fits the size: the plain rule only rounds
 * within 1..441, which would leave a count above the size's cap in place.
 * Every cap is itself of the form 8n + 1.
 */
export function nearestFrameCountForSize(frames: unknown, width: unknown, height: unknown): number {
  const nearest = nearestValidFrameCount(frames);
  if (!isValidSide(width) || !isValidSide(height)) return nearest;
  return Math.min(nearest, maxFramesForResolution(width as number, height as number));
}

export function isValidFrameCount(frames: unknown): boolean {
  return Number.isInteger(frames) && (frames as number) >= 1 && (frames as number) <= MAX_TOTAL_FRAMES && ((frames as number) - 1) % 8 === 0;
}

function isValidSide(value: unknown): boolean {
  return Number.isInteger(value) && (value as number) >= MIN_SIDE;
}

export function resolutionMessage(width: number, height: number, cap: number): string {
  return `当前分辨率 ${width}×${height} 下视频总帧数最多为 ${cap}，请调低视频时长或画面流畅度。`;
}

export function validateVideoParameters(frames: unknown, rate: unknown, width: unknown, height: unknown): string[] {
  const messages: string[] = [];
  if (!Number.isInteger(rate) || (rate as number) < MIN_FPS || (rate as number) > MAX_FPS) {
    messages.push(FRAME_RATE_MESSAGE);
  }
  if (!Number.isInteger(frames) || (frames as number) < 1 || (frames as number) > MAX_TOTAL_FRAMES) {
    messages.push(FRAME_RANGE_MESSAGE);
  } else if (((frames as number) - 1) % 8 !== 0) {
    messages.push(FRAME_FORM_MESSAGE);
  } else if (isValidSide(width) && isValidSide(height)) {
    const cap = maxFramesForResolution(width as number, height as number);
    if ((frames as number) > cap) messages.push(resolutionMessage(width as number, height as number, cap));
  }
  if (!isValidSide(width) || !isValidSide(height)) messages.push(SIDE_MESSAGE);
  return messages;
}

export interface PanelChoices {
  durationChoice: string;
  fpsChoice: FpsChoice;
  sizeChoice: SizeChoice;
  targetSeconds: number;
}

export function roundTwoDecimals(value: number): number {
  return roundHalfUp(value * 100) / 100;
}

/** The highlighted choices and target duration that the bound values stand for. */
export function deriveChoices(width: unknown, height: unknown, numFrames: unknown, frameRate: unknown): PanelChoices {
  const preset =
    frameRate === 24 ? videoDurationPresets.find((entry) => entry.framesAt24Fps === numFrames) : undefined;
  const fpsChoice: FpsChoice = frameRate === 24 ? '24' : frameRate === 30 ? '30' : 'custom';
  const size = sizeChoices.find((entry) => entry.width === width && entry.height === height);
  return {
    durationChoice: preset ? preset.id : 'custom',
    fpsChoice,
    sizeChoice: size ? size.id : 'custom',
    targetSeconds: preset ? preset.seconds : roundTwoDecimals(durationSeconds(numFrames, frameRate)),
  };
}

/** The target duration as recomputing reads it: at least 0.1 s, 5 s when zero or not a number. */
export function normalizeTargetSeconds(value: unknown): number {
  const n = asNumber(value);
  return Math.max(MIN_TARGET_SECONDS, !Number.isFinite(n) || n === 0 ? DEFAULT_TARGET_SECONDS : n);
}

/** The frame count for a target duration: a chosen preset at exactly 24 FPS keeps its fixed count. */
export function recomputedFrames(durationChoice: string, targetSeconds: number, rate: number): number {
  const preset = videoDurationPresets.find((entry) => entry.id === durationChoice);
  if (preset && rate === 24) return preset.framesAt24Fps;
  return framesForDuration(targetSeconds, rate);
}
