// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  buildReferencePreview,
  coverCrop,
  PREVIEW_UNAVAILABLE_MESSAGE,
  previewPixelSize,
  type CropRect,
  type PixelSize,
  type PreviewEngine,
} from '../../src/create/referencePreview';

let created: { url: string; blob: Blob }[];
let revoked: string[];
const realCreate = URL.createObjectURL;
const realRevoke = URL.revokeObjectURL;

beforeEach(() => {
  created = [];
  revoked = [];
  URL.createObjectURL = vi.fn((blob: Blob) => {
    const url = `blob:test/${created.length + 1}`;
    created.push({ url, blob });
    return url;
  });
  URL.revokeObjectURL = vi.fn((url: string) => {
    revoked.push(url);
  });
});

afterEach(() => {
  URL.createObjectURL = realCreate;
  URL.revokeObjectURL = realRevoke;
});

/** The object URLs made and not revoked: what outlives the build. */
function kept(): string[] {
  return created.map(({ url }) => url).filter((url) => !revoked.includes(url));
}

interface FakeBitmap {
  width: number;
  height: number;
  closed: boolean;
  close(): void;
}

/**
 * An engine whose image is `source` big; records what it is asked, and which
 * object URLs were still open while it decoded.
 */
function fakeEngine(source: PixelSize, failAt?: 'measure' | 'decode' | 'encode') {
  const calls = {
    measured: [] as string[],
    decoded: [] as { file: Blob; crop: CropRect; size: PixelSize; openUrls: string[] }[],
    bitmaps: [] as FakeBitmap[],
    encoded: [] as FakeBitmap[],
  };
  const engine: PreviewEngine = {
    async measure(url) {
      calls.measured.push(url);
      if (failAt === 'measure') throw new Error('no image');
      return source;
    },
    async decode(file, crop, size) {
      calls.decoded.push({ file, crop, size, openUrls: kept() });
      if (failAt === 'decode') throw new DOMException('Cannot decode the data', 'InvalidStateError');
      const bitmap: FakeBitmap = {
        ...size,
        closed: false,
        close() {
          this.closed = true;
        },
      };
      calls.bitmaps.push(bitmap);
      return bitmap as unknown as ImageBitmap;
    },
    async encode(bitmap) {
      calls.encoded.push(bitmap as unknown as FakeBitmap);
      if (failAt === 'encode') throw new Error('no canvas');
      return new Blob([new Uint8Array(bitmap.width * bitmap.height)], { type: 'image/png' });
    },
  };
  return { engine, calls };
}

describe('reference image preview', () => {
  it('decodes a large file once, straight to the preview box in device pixels, and keeps only that small copy', async () => {
    const bytes = new Uint8Array(1_300_000).buffer;
    const { engine, calls } = fakeEngine({ width: 12000, height: 9000 });

    const url = await buildReferencePreview(bytes, 'image/jpeg', 2, engine);

    // The file's own URL served only to read its size; it is gone before
    // the decode, so nothing can show (and keep decoded) the full image.
    expect(created[0].blob.size).toBe(1_300_000);
    expect(created[0].blob.type).toBe('image/jpeg');
    expect(calls.measured).toEqual([created[0].url]);
    expect(calls.decoded).toHaveLength(1);
    expect(calls.decoded[0].openUrls).toEqual([]);
    expect(calls.decoded[0].file.size).toBe(1_300_000);
    expect(calls.decoded[0].size).toEqual({ width: 200, height: 148 });
    expect(calls.decoded[0].crop).toEqual({ x: 0, y: 60, width: 12000, height: 8880 });
    // What is kept is the encoded 200 × 148 copy, and its bitmap is closed.
    expect(kept()).toEqual([url]);
    expect(created.find((entry) => entry.url === url)?.blob.size).toBe(200 * 148);
    expect(calls.bitmaps.map((bitmap) => bitmap.closed)).toEqual([true]);
  });

  it.each([
    [1, { width: 100, height: 74 }],
    [1.5, { width: 150, height: 111 }],
    [2, { width: 200, height: 148 }],
    [4, { width: 400, height: 296 }],
    // An odd reported ratio neither breaks the preview nor asks for a huge bitmap.
    [12, { width: 400, height: 296 }],
    [0, { width: 100, height: 74 }],
    [-1, { width: 100, height: 74 }],
    [Number.NaN, { width: 100, height: 74 }],
  ])('at a pixel ratio of %s the preview has %o device pixels', (ratio, size) => {
    expect(previewPixelSize(ratio)).toEqual(size);
  });

  it.each([
    ['the same shape', { width: 100, height: 74 }, { x: 0, y: 0, width: 100, height: 74 }],
    ['wider: the sides go', { width: 1920, height: 1080 }, { x: 230, y: 0, width: 1459, height: 1080 }],
    ['taller: top and bottom go', { width: 1000, height: 3000 }, { x: 0, y: 1130, width: 1000, height: 740 }],
    ['a one-pixel column keeps at least one row', { width: 1, height: 65535 }, { x: 0, y: 32767, width: 1, height: 1 }],
    ['a one-pixel row keeps at least one column', { width: 65535, height: 1 }, { x: 32767, y: 0, width: 1, height: 1 }],
  ])('the crop of a source of %s', (_name, source, crop) => {
    expect(coverCrop(source, { width: 200, height: 148 })).toEqual(crop);
  });

  it.each([
    ['the engine cannot read the file', { width: 12000, height: 9000 }, 'measure' as const],
    ['the file has no pixels', { width: 0, height: 0 }, undefined],
    ['the decode fails', { width: 12000, height: 9000 }, 'decode' as const],
    ['the small copy cannot be written', { width: 12000, height: 9000 }, 'encode' as const],
  ])('when %s it rejects with the decode failure and leaves nothing behind', async (_name, source, failAt) => {
    const { engine, calls } = fakeEngine(source, failAt);
    await expect(buildReferencePreview(new ArrayBuffer(16), 'image/png', 1, engine)).rejects.toThrow(
      PREVIEW_UNAVAILABLE_MESSAGE,
    );
    expect(created.length).toBeGreaterThan(0);
    expect(kept()).toEqual([]);
    expect(calls.bitmaps.every((bitmap) => bitmap.closed)).toBe(true);
  });

  it.each([
    ['just within the limit', { width: 16384, height: 8192 }, true],
    ['one row over the limit', { width: 16384, height: 8193 }, false],
    ['a huge picture in a small file', { width: 65535, height: 65535 }, false],
  ])('a picture %s is decoded only within 512 MiB of the engine\'s pixels', async (_name, source, decoded) => {
    const { engine, calls } = fakeEngine(source);
    const built = buildReferencePreview(new ArrayBuffer(16), 'image/jpeg', 1, engine);
    if (decoded) {
      await expect(built).resolves.toBeTypeOf('string');
    } else {
      await expect(built).rejects.toThrow(PREVIEW_UNAVAILABLE_MESSAGE);
      expect(kept()).toEqual([]);
    }
    expect(calls.decoded).toHaveLength(decoded ? 1 : 0);
  });
});
