// An image element for a URL, loaded outside the document, and how far its loading got. A URL
// whose picture's pixels are already decoded (offered below) gets them drawn at once instead.
import { useEffect, useState } from 'react';

export type ImageLoadState = 'loading' | 'loaded' | 'error';

let offered: { url: string; pixels: ImageData } | null = null;

/**
 * Pixels already decoded for the picture behind `url` (an object URL of its PNG): the next load of
 * that URL draws them instead of decoding the PNG, which takes the webview far longer for a large
 * screenshot. Only the latest offer is kept, and it serves one load.
 */
export function offerDecodedPixels(url: string, pixels: ImageData): void {
  offered = { url, pixels };
}

/** Drops the offer for `url`, once that URL is let go. */
export function withdrawDecodedPixels(url: string): void {
  if (offered?.url === url) offered = null;
}

function takeOffer(url: string): ImageData | null {
  if (offered?.url !== url) return null;
  const { pixels } = offered;
  offered = null;
  return pixels;
}

/**
 * The pixels on a canvas of their size, standing in for the loaded image element: it draws like
 * one wherever an image is drawn, and answers `complete`, `naturalWidth` and `naturalHeight` as a
 * loaded image does.
 */
function pictureOfPixels(pixels: ImageData): HTMLImageElement | null {
  const canvas = document.createElement('canvas');
  canvas.width = pixels.width;
  canvas.height = pixels.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.putImageData(pixels, 0, 0);
  Object.defineProperties(canvas, {
    complete: { value: true },
    naturalWidth: { value: pixels.width },
    naturalHeight: { value: pixels.height },
  });
  return canvas as unknown as HTMLImageElement;
}

export function useImageElement(url: string | null): [HTMLImageElement | null, ImageLoadState] {
  const [state, setState] = useState<[HTMLImageElement | null, ImageLoadState]>([null, 'loading']);
  useEffect(() => {
    if (!url) {
      setState([null, 'loading']);
      return;
    }
    const pixels = takeOffer(url);
    const picture = pixels ? pictureOfPixels(pixels) : null;
    if (picture) {
      setState([picture, 'loaded']);
      return;
    }
    setState([null, 'loading']);
    const img = new window.Image();
    let current = true;
    img.onload = () => current && setState([img, 'loaded']);
    img.onerror = () => current && setState([null, 'error']);
    img.src = url;
    return () => {
      current = false;
      img.onload = null;
      img.onerror = null;
      img.removeAttribute('src');
    };
  }, [url]);
  return state;
}
