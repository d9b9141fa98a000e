// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatDateTime, modeLabel, statusLabel } from '../src/format';

describe('labels', () => {
  it.each([
    ['text-to-image', '文生图片'],
    ['image-to-image', '图生图片'],
    ['text-to-video', '文生视频'],
    ['image-to-video', '图生视频'],
    ['video', undefined],
    ['toString', undefined],
  ])('modeLabel(%s) is %s', (mode, label) => {
    expect(modeLabel(mode)).toBe(label);
  });

  it.each([
    ['draft', '草稿'],
    ['queued', '排队中'],
    ['running', '生成中'],
    ['succeeded', '已完成'],
    ['failed', '失败'],
    ['cancelled', '已取消'],
    ['paused', undefined],
  ])('statusLabel(%s) is %s', (status, label) => {
    expect(statusLabel(status)).toBe(label);
  });
});

describe('formatDateTime', () => {
  // The expected texts are built from the same instant in the machine's own
  // time zone, so the table holds in any zone.
  function local(year: number, month: number, day: number, h: number, m: number, s: number): string {
    const two = (n: number) => String(n).padStart(2, '0');
    return `${year}/${two(month)}/${two(day)} ${two(h)}:${two(m)}:${two(s)}`;
  }
  const instant = new Date(Date.UTC(2026, 0, 5, 14, 3, 9));
  const expected = local(
    instant.getFullYear(),
    instant.getMonth() + 1,
    instant.getDate(),
    instant.getHours(),
    instant.getMinutes(),
    instant.getSeconds(),
  );

  it.each([
    '2026-01-05T14:03:09+00:00',
    '2026-01-05T14:03:09.123+00:00',
    '2026-01-05T14:03:09.123456+00:00',
    '2026-01-05T14:03:09.123456789+00:00',
    '2026-01-05T14:03:09Z',
  ])('%s reads as the local wall-clock time', (value) => {
    expect(formatDateTime(value)).toBe(expected);
  });

  it.each(['abc', '2026-13-45T99:00:00+00:00'])('%s is returned unchanged', (value) => {
    expect(formatDateTime(value)).toBe(value);
  });

  it('gives the empty text for no time', () => {
    expect(formatDateTime(null)).toBe('');
  });
});
