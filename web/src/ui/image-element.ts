// An image element for a URL, loaded outside the document, and how far its loading got.
import { useEffect, useState } from 'react';

export type ImageLoadState = 'loading' | 'loaded' | 'error';

export function useImageElement(url: string | null): [HTMLImageElement | null, ImageLoadState] {
  const [state, setState] = useState<[HTMLImageElement | null, ImageLoadState]>([null, 'loading']);
  useEffect(() => {
    if (!url) {
      setState([null, 'loading']);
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
