// Small helpers shared by several pages.

/** Races `promise` against a timer that fails with "<label> timed out after <ms>ms". */
export function withTimeout<T>(promise: Promise<T>, ms: number, label: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} timed out after ${ms}ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Base64 of a byte array, built from slices of 32,768 bytes. */
export function bytesToBase64(bytes: Uint8Array): string {
  const chunk = 32_768;
  let binary = '';
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode.apply(
      null,
      bytes.subarray(i, i + chunk) as unknown as number[],
    );
  }
  return btoa(binary);
}

/** Base64 of a byte array, one byte at a time. */
export function bytesToBase64Simple(bytes: Uint8Array | number[]): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
  return btoa(binary);
}

type FromBase64 = (text: string) => Uint8Array;
const fromBase64 = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;

/**
 * Decodes plain base64 (or a data URL) into bytes. The engine's own decoder, where it has one,
 * turns the tens of megabytes of a large screenshot into bytes many times faster than a loop over
 * the characters; text it refuses takes the loop, which fails as it always did.
 */
export function base64ToBytes(base64: string): Uint8Array {
  const comma = base64.startsWith('data:') ? base64.indexOf(',') : -1;
  const text = comma >= 0 ? base64.slice(comma + 1) : base64;
  if (fromBase64) {
    try {
      return fromBase64(text);
    } catch {
      /* decoded below */
    }
  }
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/**
 * Width and height of PNG bytes. They are read from the header (IHDR) when it is there, so a
 * large screenshot is not decoded only to learn its size; anything else goes through an image
 * bitmap (closed after reading), which fails for bytes that are no image.
 */
export async function readPngSize(bytes: Uint8Array): Promise<{ width: number; height: number }> {
  if (
    bytes.length >= 24 &&
    PNG_SIGNATURE.every((b, i) => bytes[i] === b) &&
    String.fromCharCode(bytes[12], bytes[13], bytes[14], bytes[15]) === 'IHDR'
  ) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, 24);
    const width = view.getUint32(16);
    const height = view.getUint32(20);
    if (width > 0 && height > 0) return { width, height };
  }
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: 'image/png' }));
  try {
    return { width: bitmap.width, height: bitmap.height };
  } finally {
    bitmap.close();
  }
}

/** An image element once `url` has loaded into it; rejects with "Failed to load image". */
export function loadImageElement(url: string): Promise<HTMLImageElement> {
  return new Promise<HTMLImageElement>((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('Failed to load image'));
    img.src = url;
  });
}

/** Width and height of image bytes through a temporary object URL and an image element. */
export function readImageSize(
  bytes: Uint8Array,
  type = 'image/png',
): Promise<{ width: number; height: number }> {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  return loadImageElement(url)
    .then((img) => ({ width: img.naturalWidth, height: img.naturalHeight }))
    .finally(() => URL.revokeObjectURL(url));
}

/**
 * Resolves on the next animation frame, or after `fallbackMs` when no frame comes: a hidden
 * window runs no animation frames at all.
 */
export function nextFrame(fallbackMs = 50): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(finish, typeof requestAnimationFrame === 'function' ? fallbackMs : 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => finish());
  });
}

/** A fresh version-4 UUID. */
export function uuidV4(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') {
    return crypto.randomUUID();
  }
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}
