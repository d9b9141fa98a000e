/**
 * The small picture of an imported reference image on its card.
 *
 * A picked file may be a photograph of 100 megapixels or more: shown through
 * an <img> on its own bytes, the web engine keeps the whole decoded bitmap
 * (12000 × 9000 pixels are 432 MB) for as long as the card exists, and more
 * while it paints. So the file is decoded once, straight to the few pixels
 * the card shows, and only that small copy is kept; the file's bytes and its
 * full decode are gone once the preview exists.
 */

/** The card's preview box in CSS pixels; the image is cropped to fill it. */
export const PREVIEW_WIDTH = 100;
export const PREVIEW_HEIGHT = 74;

// Screens denser than this gain nothing visible on a 100-pixel thumbnail,
// and a bound keeps an odd reported ratio from asking for a huge bitmap.
const MAX_PIXEL_RATIO = 4;

/**
 * Why a card shows no picture: the preview could not be made, which says
 * nothing of whether the back end can use the image, so it stays attached.
 */
export const PREVIEW_UNAVAILABLE_MESSAGE = '无法生成预览，图片仍会提交';

/**
 * The most pixels the page decodes for a preview: the web engine decodes
 * every picture at 4 bytes a pixel before scaling it down (a small file can
 * describe a picture of many gigabytes), and this bounds that to 512 MiB.
 * The back end keeps a picture's own layout (1 byte a pixel for grey, 3 for
 * RGB), so it may take a picture that gets no preview here.
 */
export const MAX_PREVIEW_SOURCE_PIXELS = 134_217_728;

export interface PixelSize {
  width: number;
  height: number;
}

export interface CropRect extends PixelSize {
  x: number;
  y: number;
}

/** What the builder needs of the web engine; tests put a fake in its place. */
export interface PreviewEngine {
  /**
   * The image's size as the page shows it (its orientation applied), read
   * from the file's header: loading an image that is not drawn decodes no
   * pixels. Rejects when the file is no image the engine can read.
   */
  measure(url: string): Promise<PixelSize>;
  /** Decodes only `crop` of the image, straight to `size` pixels, off the page's thread. */
  decode(image: Blob, crop: CropRect, size: PixelSize): Promise<ImageBitmap>;
  /** The bitmap as a small PNG file. */
  encode(bitmap: ImageBitmap): Promise<Blob>;
}

/** The preview's size in device pixels, so it stays sharp on a dense screen. */
export function previewPixelSize(pixelRatio: number): PixelSize {
  const ratio = Number.isFinite(pixelRatio) && pixelRatio > 0 ? Math.min(pixelRatio, MAX_PIXEL_RATIO) : 1;
  return {
    width: Math.max(1, Math.round(PREVIEW_WIDTH * ratio)),
    height: Math.max(1, Math.round(PREVIEW_HEIGHT * ratio)),
  };
}

/** The centred part of `source` with the shape of `target`, as CSS object-fit: cover shows it. */
export function coverCrop(source: PixelSize, target: PixelSize): CropRect {
  if (source.width * target.height > target.width * source.height) {
    const width = Math.max(1, Math.min(source.width, Math.round((source.height * target.width) / target.height)));
    return { x: Math.floor((source.width - width) / 2), y: 0, width, height: source.height };
  }
  const height = Math.max(1, Math.min(source.height, Math.round((source.width * target.height) / target.width)));
  return { x: 0, y: Math.floor((source.height - height) / 2), width: source.width, height };
}

// The decode runs in a worker of its own: a large photograph takes seconds
// to decode, and on the page's thread the window would stop drawing and
// answering meanwhile. The bitmap comes back transferred, not copied.
const DECODE_WORKER_SOURCE = `
onmessage = async ({ data }) => {
  try {
    const { file, crop, size } = data;
    const bitmap = await createImageBitmap(file, crop.x, crop.y, crop.width, crop.height, {
      resizeWidth: size.width,
      resizeHeight: size.height,
      resizeQuality: 'high',
    });
    postMessage(bitmap, [bitmap]);
  } catch {
    postMessage(null);
  }
};
`;

function decodeInWorker(file: Blob, crop: CropRect, size: PixelSize): Promise<ImageBitmap> {
  const script = URL.createObjectURL(new Blob([DECODE_WORKER_SOURCE], { type: 'text/javascript' }));
  let worker: Worker;
  try {
    worker = new Worker(script);
  } catch {
    return Promise.reject(new Error(PREVIEW_UNAVAILABLE_MESSAGE));
  } finally {
    // The worker has resolved its script's address when it is made.
    URL.revokeObjectURL(script);
  }
  return new Promise((resolve, reject) => {
    worker.onmessage = ({ data }: MessageEvent<ImageBitmap | null>) => {
      worker.terminate();
      if (data) resolve(data);
      else reject(new Error(PREVIEW_UNAVAILABLE_MESSAGE));
    };
    // A failed start, or an answer that cannot arrive, must not leave the import waiting.
    worker.onerror = worker.onmessageerror = () => {
      worker.terminate();
      reject(new Error(PREVIEW_UNAVAILABLE_MESSAGE));
    };
    worker.postMessage({ file, crop, size });
  });
}

export const browserPreviewEngine: PreviewEngine = {
  measure(url) {
    return new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => {
        resolve({ width: image.naturalWidth, height: image.naturalHeight });
        image.removeAttribute('src');
      };
      image.onerror = () => reject(new Error(PREVIEW_UNAVAILABLE_MESSAGE));
      image.src = url;
    });
  },
  decode: decodeInWorker,
  encode(bitmap) {
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext('2d');
    if (!context) return Promise.reject(new Error(PREVIEW_UNAVAILABLE_MESSAGE));
    context.drawImage(bitmap, 0, 0);
    return new Promise((resolve, reject) => {
      canvas.toBlob((file) => {
        // A zero-sized canvas gives its pixels back now, not when collected.
        canvas.width = 0;
        canvas.height = 0;
        if (file) resolve(file);
        else reject(new Error(PREVIEW_UNAVAILABLE_MESSAGE));
      }, 'image/png');
    });
  },
};

/**
 * Makes the preview of an imported image from the bytes that
 * load_input_asset answered, and gives the object URL of the small copy
 * (the caller revokes it with the card). The object URL of the file itself
 * lives only while its size is read. Rejects with
 * PREVIEW_UNAVAILABLE_MESSAGE when the bytes are no image the engine can
 * decode, and without decoding when the image has more than
 * MAX_PREVIEW_SOURCE_PIXELS.
 */
export async function buildReferencePreview(
  bytes: ArrayBuffer,
  mimeType: string,
  pixelRatio: number,
  engine: PreviewEngine = browserPreviewEngine,
): Promise<string> {
  const file = new Blob([bytes], { type: mimeType });
  const fileUrl = URL.createObjectURL(file);
  let source: PixelSize;
  try {
    source = await engine.measure(fileUrl);
  } catch {
    throw new Error(PREVIEW_UNAVAILABLE_MESSAGE);
  } finally {
    URL.revokeObjectURL(fileUrl);
  }
  if (!(source.width >= 1 && source.height >= 1)) throw new Error(PREVIEW_UNAVAILABLE_MESSAGE);
  if (source.width * source.height > MAX_PREVIEW_SOURCE_PIXELS) throw new Error(PREVIEW_UNAVAILABLE_MESSAGE);
  const size = previewPixelSize(pixelRatio);
  let bitmap: ImageBitmap;
  try {
    bitmap = await engine.decode(file, coverCrop(source, size), size);
  } catch {
    throw new Error(PREVIEW_UNAVAILABLE_MESSAGE);
  }
  try {
    return URL.createObjectURL(await engine.encode(bitmap));
  } catch {
    throw new Error(PREVIEW_UNAVAILABLE_MESSAGE);
  } finally {
    bitmap.close();
  }
}
