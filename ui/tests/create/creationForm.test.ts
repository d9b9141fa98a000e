// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  buildImageInput,
  buildVideoInput,
  formatFileSize,
  healthTone,
  healthWarning,
  initialForm,
  needsSubmitConfirmation,
  referenceImageCount,
  restoredPaths,
  submitSummary,
} from '../../src/create/creationForm';
import type { GenerationMode, NetworkStatus } from '../../src/types';
import { makeInput } from '../support/fakeShell';

describe('request records', () => {
  const form = { ...initialForm('image-to-image'), prompt: 'p', imageUrl: 'https://x.test/a.png' };

  it.each([
    ['text-to-image with images held', 'text-to-image', form, ['/in/a.png'], { model: 'tavik-image-2.1-flash', prompt: 'p', size: '1024x1024', n: 1 }],
    [
      'image-to-image with only a URL',
      'image-to-image',
      form,
      [],
      { model: 'tavik-image-2.1-flash', prompt: 'p', size: '1024x1024', image: 'https://x.test/a.png', localImagePaths: [], n: 1 },
    ],
    [
      'image-to-image with only local images',
      'image-to-image',
      { ...form, imageUrl: '' },
      ['/in/a.png', '/in/b.png'],
      { model: 'tavik-image-2.1-flash', prompt: 'p', size: '1024x1024', image: '', localImagePath: '/in/a.png', localImagePaths: ['/in/a.png', '/in/b.png'], n: 1 },
    ],
    [
      'blank negative prompt and a seed are sent',
      'text-to-image',
      { ...form, negativePrompt: '   ', seed: 0 },
      [],
      { model: 'tavik-image-2.1-flash', prompt: 'p', size: '1024x1024', negativePrompt: '   ', n: 1, seed: 0 },
    ],
  ] as const)('%s', (_name, mode, values, paths, expected) => {
    const sent = JSON.parse(JSON.stringify(buildImageInput(mode as GenerationMode, { ...values }, paths)));
    expect(sent).toEqual(expected);
  });

  it.each([
    ['text-to-video', [], { model: 'tavik-video-v2.0', prompt: 'p', width: 1152, height: 768, numFrames: 121, frameRate: 24 }],
    [
      'image-to-video',
      ['/in/a.png'],
      { model: 'tavik-video-v2.0', prompt: 'p', image: 'https://x.test/a.png', localImagePath: '/in/a.png', localImagePaths: ['/in/a.png'], width: 1152, height: 768, numFrames: 121, frameRate: 24 },
    ],
  ] as const)('video request of %s', (mode, paths, expected) => {
    const sent = JSON.parse(JSON.stringify(buildVideoInput(mode, { ...form }, paths)));
    expect(sent).toEqual(expected);
    expect(Object.keys(sent)).not.toContain('size');
    expect(Object.keys(sent)).not.toContain('n');
  });
});

describe('health texts', () => {
  it.each([
    [false, 'stable', 'text-to-image', '未配置 API Key，无法提交 Tavik API 生成任务。', 'bad'],
    [true, 'authFailed', 'text-to-image', 'API Key 认证失败，请先在设置中重新保存有效 Key。', 'bad'],
    [true, 'serviceUnavailable', 'text-to-video', '当前无法连接 Tavik API，提交任务可能立即失败。', 'bad'],
    [true, 'disconnected', 'text-to-image', '当前无法连接 Tavik API，提交任务可能立即失败。', 'bad'],
    [true, 'unstable', 'image-to-video', '当前连接波动，视频任务创建和后续自动同步可能变慢或失败。', 'warn'],
    [true, 'unstable', 'image-to-image', '', 'warn'],
    [true, 'checkFailed', 'text-to-video', '', 'bad'],
    [true, 'stable', 'text-to-video', '', 'good'],
    [true, 'checking', 'text-to-video', '', 'neutral'],
    [true, 'unconfigured', 'text-to-video', '', 'neutral'],
  ] as const)('key %s, %s, %s', (hasKey, status, mode, warning, tone) => {
    expect(healthWarning(hasKey, status, mode)).toBe(warning);
    expect(healthTone(hasKey, status)).toBe(tone);
  });

  it.each([
    ['authFailed', true],
    ['serviceUnavailable', true],
    ['disconnected', true],
    ['unstable', false],
    ['checkFailed', false],
    ['stable', false],
  ] as const)('a submission under %s asks first: %s', (status, asks) => {
    expect(needsSubmitConfirmation(status as NetworkStatus)).toBe(asks);
  });
});

describe('summary and sizes', () => {
  it('summarises an image request', () => {
    expect(submitSummary('text-to-image', initialForm('text-to-image'), 2)).toBe(
      '文生图片 / tavik-image-2.1-flash / 1024x1024 / 2 张参考图',
    );
  });

  it('summarises a video request without a model', () => {
    expect(submitSummary('text-to-video', { ...initialForm('text-to-video'), videoModel: '' }, 0)).toBe(
      '文生视频 / 未填写模型 / 1152×768 · 121 帧 · 24fps / 无参考图',
    );
  });

  it.each([
    [[], '', 0],
    [[], '  ', 0],
    [[], 'https://x', 1],
    [['a', 'b'], 'https://x', 2],
  ] as const)('reference count of %j and %j is %s', (paths, url, count) => {
    expect(referenceImageCount(paths, url)).toBe(count);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1_048_576, '1.0 MB'],
    [52_428_800, '50.0 MB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });

  it('restores each local path once, the list first', () => {
    expect(restoredPaths(makeInput({ prompt: '', localImagePath: '/a', localImagePaths: ['/a'] }))).toEqual(['/a']);
    expect(restoredPaths(makeInput({ prompt: '', localImagePath: '/c', localImagePaths: ['/a', '/b', '/a'] }))).toEqual(['/a', '/b', '/c']);
    expect(restoredPaths(makeInput({ prompt: '' }))).toEqual([]);
  });
});
