// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  dimensions,
  emptyHeading,
  isLongPrompt,
  localReferences,
  metadataText,
  base64Summary,
  promptDisplay,
  recorded,
  remoteReferences,
  shortenPrompt,
} from '../../src/views/gallery/galleryText';
import { clampPage, pagerEntries, shownRange } from '../../src/views/gallery/pager';
import type { GenerationInput } from '../../src/types';
import { makeInput } from '../support/fakeShell';

function labels(current: number, last: number): string {
  return pagerEntries(current, last)
    .map((entry) => (entry.kind === 'page' ? String(entry.page) : '…'))
    .join(' ');
}

describe('pager buttons', () => {
  it.each([
    [1, 1, '1'],
    [3, 7, '1 2 3 4 5 6 7'],
    [1, 10, '1 2 … 10'],
    [3, 10, '1 2 3 4 … 10'],
    [4, 10, '1 3 4 5 … 10'],
    [5, 10, '1 … 4 5 6 … 10'],
    [7, 10, '1 … 6 7 8 10'],
    [8, 10, '1 … 7 8 9 10'],
    [10, 10, '1 … 9 10'],
    [4_000, 8_334, '1 … 3999 4000 4001 … 8334'],
  ])('page %i of %i reads %s', (current, last, expected) => {
    expect(labels(current, last)).toBe(expected);
  });

  it('the two ellipses are distinct entries', () => {
    const keys = pagerEntries(5, 10).filter((entry) => entry.kind === 'ellipsis');
    expect(keys).toEqual([
      { kind: 'ellipsis', key: 'before' },
      { kind: 'ellipsis', key: 'after' },
    ]);
  });

  it.each([
    [3, 30, { start: 25, end: 30 }],
    [1, 5, { start: 1, end: 5 }],
    [1, 0, { start: 0, end: 0 }],
    [2, 24, { start: 13, end: 24 }],
  ])('page %i of %i items shows %j', (page, total, expected) => {
    expect(shownRange(page, 12, total)).toEqual(expected);
  });

  it.each([
    [0, 3, 1],
    [9, 3, 3],
    [2, 3, 2],
    [5, 0, 1],
  ])('page %i with %i pages is held at %i', (page, last, expected) => {
    expect(clampPage(page, last)).toBe(expected);
  });
});

describe('shortened prompts', () => {
  const pair = '😀'; // two UTF-16 code units

  it.each([
    ['exactly 200 units', 'a'.repeat(200), 'a'.repeat(200), false],
    ['201 units', 'a'.repeat(201), `${'a'.repeat(200)}…`, true],
    ['a pair across the cut', `${'a'.repeat(199)}${pair}b`, `${'a'.repeat(199)}…`, true],
    ['a pair ending at the cut', `${'a'.repeat(198)}${pair}bc`, `${'a'.repeat(198)}${pair}…`, true],
  ])('%s', (_name, text, shown, long) => {
    expect(shortenPrompt(text)).toBe(shown);
    expect(isLongPrompt(text)).toBe(long);
  });

  it('never ends in half a character', () => {
    for (let offset = 0; offset < 4; offset += 1) {
      const shown = shortenPrompt(`${'a'.repeat(offset)}${pair.repeat(150)}`);
      // No lone surrogate anywhere in the shown text.
      expect(shown).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/);
    }
  });

  it.each([
    ['', false, '未填写'],
    [null, false, '未填写'],
    ['short', false, 'short'],
    ['x'.repeat(250), true, 'x'.repeat(250)],
  ])('%j expanded %s', (text, expanded, expected) => {
    expect(promptDisplay(text, expanded)).toBe(expected);
  });
});

describe('detail values', () => {
  it.each([
    [{ width: 1152, height: 768 }, '1152 × 768'],
    [{ width: 0, height: 768 }, '未记录'],
    [{ width: null, height: null }, '未记录'],
    [{} as Pick<GenerationInput, 'width' | 'height'>, '未记录'],
  ])('dimensions of %j', (input, expected) => {
    expect(dimensions(input)).toBe(expected);
  });

  it.each([
    [121, '121'],
    [0, '0'],
    [null, '未记录'],
    [undefined, '未记录'],
    ['', '未记录'],
  ])('recorded %j', (value, expected) => {
    expect(recorded(value)).toBe(expected);
  });

  it('lists reference images single first, skipping empty entries', () => {
    const input = makeInput({
      prompt: 'p',
      imageUrl: 'https://a.example/1.png',
      imageUrls: ['https://a.example/2.png', ''],
      localImagePath: null,
      localImagePaths: ['/in/3.png'],
    });
    expect(remoteReferences(input)).toEqual(['https://a.example/1.png', 'https://a.example/2.png']);
    expect(localReferences(input)).toEqual(['/in/3.png']);
  });

  it('writes metadata as indented JSON and nothing without it', () => {
    expect(metadataText({ a: 1 })).toBe('{\n  "a": 1\n}');
    expect(metadataText(null)).toBeNull();
    expect(metadataText(undefined)).toBeNull();
  });

  it('the empty heading depends on the filter', () => {
    expect(emptyHeading('all')).toBe('暂无作品');
    expect(emptyHeading('video')).toBe('没有符合筛选条件的作品');
  });
});

describe('a picture held inline, in the metadata block', () => {
  const png = Buffer.from('\x89PNG\r\n\x1a\n and some bytes of a picture', 'latin1');
  it.each([
    ['padded base64', png.toString('base64'), `Base64 图片数据（${png.length} 字节）`],
    ['unpadded', png.toString('base64').replace(/=+$/, ''), `Base64 图片数据（${png.length} 字节）`],
    ['wrapped in lines', png.toString('base64').replace(/(.{8})/g, '$1\n'), `Base64 图片数据（${png.length} 字节）`],
    ['with a data address prefix', `data:image/png;base64,${png.toString('base64')}`, `Base64 图片数据（${png.length} 字节）`],
    ['no base64 at all', '这不是图片', 'Base64 图片数据（5 个字符）'],
    ['padding alone', '==', 'Base64 图片数据（0 字节）'],
    ['a long text that ends in no base64', `${'A'.repeat(200_000)}!`, 'Base64 图片数据（200001 个字符）'],
    ['a long text that starts in no base64', `!${'A'.repeat(200_000)}`, 'Base64 图片数据（200001 个字符）'],
    ['a long text wrapped in lines', `${'QUJD'.repeat(50_000)}\n`.repeat(3), `Base64 图片数据（${3 * 150_000} 字节）`],
    ['a long unbroken text, padded', `${Buffer.alloc(300_001).toString('base64')}`, 'Base64 图片数据（300001 字节）'],
  ])('%s is named by its size', (_, data, summary) => {
    expect(base64Summary(data)).toBe(summary);
    const text = metadataText({ b64Json: data, mimeType: 'image/png' })!;
    expect(JSON.parse(text)).toEqual({ b64Json: summary, mimeType: 'image/png' });
  });

  it('metadata without inline data is shown as it is', () => {
    expect(JSON.parse(metadataText({ b64Json: null, mimeType: 'image/png' })!)).toEqual({ b64Json: null, mimeType: 'image/png' });
    expect(JSON.parse(metadataText({ duration: 5 })!)).toEqual({ duration: 5 });
  });
});
