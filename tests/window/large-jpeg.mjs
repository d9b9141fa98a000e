// Very large but small-on-disk JPEG files, for the memory of the page: a
// baseline JPEG of one flat colour needs two Huffman codes of one bit per
// block, so 12000 × 9000 pixels (432 MB once decoded to RGBA) take about
// 1.3 MB. Written directly, without an image library.

import { writeFile } from 'node:fs/promises';

function segment(marker, body) {
  const length = body.length + 2;
  return [0xff, marker, length >> 8, length & 0xff, ...body];
}

// The difference category of a DC value and its extra bits (ITU T.81 F.1.2.1).
function dcBits(value) {
  let category = 0;
  for (let magnitude = Math.abs(value); magnitude > 0; magnitude >>= 1) category += 1;
  const extra = value >= 0 ? value : value + (1 << category) - 1;
  return { category, extra };
}

/**
 * The bytes of a width × height JPEG filled with the colour [r, g, b]
 * (each 0–255, as the decoder gives it back give or take rounding).
 */
export function flatJpeg(width, height, [r, g, b]) {
  if (!(width > 0 && width < 65536 && height > 0 && height < 65536)) throw new RangeError('JPEG sides are 1 to 65535');
  const ycc = [
    0.299 * r + 0.587 * g + 0.114 * b,
    128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
    128 + 0.5 * r - 0.418688 * g - 0.081312 * b,
  ].map((v) => Math.min(255, Math.max(0, Math.round(v))));

  const header = [0xff, 0xd8];
  header.push(...segment(0xe0, [0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]));
  // One quantisation table of ones: a flat block's DC coefficient is then
  // 8 × (value − 128) exactly.
  header.push(...segment(0xdb, [0, ...new Array(64).fill(1)]));
  header.push(...segment(0xc0, [8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0]));
  // DC codes: category 0 is "0", categories 1–11 have five-bit codes from
  // "10000"; the only AC symbol is end-of-block, "0".
  const dcCounts = [1, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
  header.push(...segment(0xc4, [0x00, ...dcCounts, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]));
  header.push(...segment(0xc4, [0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00]));
  header.push(...segment(0xda, [3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0]));

  // Every block after the first is two zero bits: DC difference 0 and
  // end-of-block. The first block of each component carries its level.
  const blocks = Math.ceil(width / 8) * Math.ceil(height / 8) * 3;
  const first = [];
  let bits = 0;
  for (const level of ycc) {
    const { category, extra } = dcBits(8 * (level - 128));
    if (category === 0) {
      first.push([0, 1]);
      bits += 1;
    } else {
      first.push([16 + category - 1, 5], [extra, category]);
      bits += 5 + category;
    }
    first.push([0, 1]);
    bits += 1;
  }
  bits += (blocks - 3) * 2;
  // Room for the data, its byte stuffing (only the first bytes can hold
  // 0xff) and the end marker.
  const body = new Uint8Array(Math.ceil(bits / 8) + 16);
  let at = 0;
  let accumulator = 0;
  let filled = 0;
  const put = (value, count) => {
    for (let bit = count - 1; bit >= 0; bit--) {
      accumulator = (accumulator << 1) | ((value >> bit) & 1);
      filled += 1;
      if (filled === 8) {
        body[at++] = accumulator;
        if (accumulator === 0xff) body[at++] = 0;
        accumulator = 0;
        filled = 0;
      }
    }
  };
  for (const [value, count] of first) put(value, count);
  // The rest are zero bits: finish the current byte, skip whole zero bytes
  // (the array starts zeroed), then the remainder.
  let zeros = (blocks - 3) * 2;
  while (filled !== 0 && zeros > 0) {
    put(0, 1);
    zeros -= 1;
  }
  at += Math.floor(zeros / 8);
  put(0, zeros % 8);
  if (filled > 0) put(0xff >> filled, 8 - filled);
  body[at++] = 0xff;
  body[at++] = 0xd9;
  const out = new Uint8Array(header.length + at);
  out.set(header, 0);
  out.set(body.subarray(0, at), header.length);
  return out;
}

/** Writes flatJpeg(...) to `file`. */
export async function writeFlatJpeg(file, width, height, colour) {
  await writeFile(file, flatJpeg(width, height, colour));
}
