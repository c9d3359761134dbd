// The sizes the Quick Markup layout is computed from: the view's and the tool settings bar's.
import { useLayoutEffect, useState, type RefObject } from 'react';
import type { Size } from './layout';

/** The element's size, followed through resizes; `measured` once it has been read. */
export function useViewSize(box: RefObject<HTMLDivElement | null>): { viewport: Size; measured: boolean } {
  const [viewport, setViewport] = useState<Size>({ width: 1, height: 1 });
  const [measured, setMeasured] = useState(false);
  useLayoutEffect(() => {
    const measure = () => {
      const r = box.current?.getBoundingClientRect();
      if (r) {
        setViewport({ width: r.width, height: r.height });
        setMeasured(true);
      }
    };
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    if (ro && box.current) ro.observe(box.current);
    window.addEventListener('resize', measure);
    return () => {
      ro?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [box]);
  return { viewport, measured };
}

/** The size of an element that comes and goes, read after every render; null while it is absent. */
export function useRenderedSize(el: RefObject<HTMLDivElement | null>): Size | null {
  const [size, setSize] = useState<Size | null>(null);
  useLayoutEffect(() => {
    const node = el.current;
    if (!node) {
      setSize(null);
      return;
    }
    const r = node.getBoundingClientRect();
    setSize((old) => (old && old.width === r.width && old.height === r.height ? old : { width: r.width, height: r.height }));
  });
  return size;
}
