// The image the filtering shapes (blur, focus blur) draw from.
import { useEffect, useState } from 'react';
import type { DocumentSource } from '../../stores/annotation-document';

/** The document's decoded image, or one loaded from its URL when the host has none yet. */
export function useSourceImage(source: DocumentSource): HTMLImageElement | null {
  const [loaded, setLoaded] = useState<HTMLImageElement | null>(null);
  const own = source.imageElement;
  useEffect(() => {
    if (own || !source.objectUrl) {
      setLoaded(null);
      return;
    }
    const img = new window.Image();
    img.crossOrigin = 'anonymous';
    let live = true;
    img.onload = () => live && setLoaded(img);
    img.onerror = () => live && setLoaded(null);
    img.src = source.objectUrl;
    return () => {
      live = false;
      img.onload = null;
      img.onerror = null;
    };
  }, [own, source.objectUrl]);
  const el = own ?? loaded;
  return el && el.complete && el.naturalWidth > 0 ? el : own && !own.complete ? null : el;
}
