import '../styles/app.css';
import { followStoredLanguage } from '../i18n';

import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { listen } from '../lib/bridge';
import { NativeEvents } from '../lib/events';
import { mountPage } from '../lib/mount';
import { OverlaySession, type CoverGestureEvent } from '../overlay/overlay-session';
import { Centered } from '../quick-markup/Centered';
import type { QuickMarkupView as QuickMarkupViewType } from '../quick-markup/QuickMarkupView';
import {
  contains,
  handleAt,
  HANDLE_CURSORS,
  HANDLE_POSITIONS,
  HANDLE_SIZE,
  moveSelection,
  normaliseDrag,
  resizeSelection,
  type Handle,
  type Rect,
} from '../overlay/selection-geometry';
import { useSettingsStore } from '../stores/settings-store';

// This window can stay loaded between uses: it follows the language the user picks.
followStoredLanguage();

type Mode = 'idle' | 'drawing' | 'confirming' | 'moving' | 'resizing';
interface Drag {
  startX: number;
  startY: number;
  endX: number;
  endY: number;
}

const BLUE = '#0078d4';

// Quick Markup's view (the annotation canvas, its drawing engine and the editor's stores) is most
// of this page's script, and a region capture never uses it; this window is loaded ahead and
// kept between captures, so whatever it loads stays in memory. The view is loaded when a capture
// that ends in Quick Markup activates the window, while the user selects the region.
let quickMarkupView: typeof QuickMarkupViewType | null = null;
let quickMarkupLoad: Promise<void> | null = null;

function loadQuickMarkupView(): Promise<void> {
  quickMarkupLoad ??= import('../quick-markup/QuickMarkupView').then(
    (m) => {
      quickMarkupView = m.QuickMarkupView;
    },
    (e: unknown) => {
      quickMarkupLoad = null;
      throw e;
    },
  );
  return quickMarkupLoad;
}

// The last screenshot decoded, shown as it is: decode() works off the main thread, and showing
// that very element keeps the paint from decoding the picture a second time.
let decoded: { url: string; img: HTMLImageElement } | null = null;
let objectUrl: string | null = null;

const PNG_DATA_URL = 'data:image/png;base64,';

// The picture's bytes as a blob address: the image loader then reads them as they are, instead
// of parsing and decoding an address of several megabytes on the page's thread.
function imageSource(url: string): string {
  const fromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
  if (!fromBase64 || !url.startsWith(PNG_DATA_URL)) return url;
  try {
    const bytes = fromBase64(url.slice(PNG_DATA_URL.length));
    return URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/png' }));
  } catch {
    return url;
  }
}

async function loadImage(url: string): Promise<{ width: number; height: number }> {
  const img = new Image();
  img.decoding = 'async';
  img.alt = '';
  img.draggable = false;
  if (objectUrl) URL.revokeObjectURL(objectUrl);
  const source = imageSource(url);
  objectUrl = source === url ? null : source;
  img.src = source;
  try {
    await img.decode();
  } catch {
    throw new Error('Failed to load screenshot');
  }
  decoded = { url, img };
  return { width: img.naturalWidth, height: img.naturalHeight };
}

const SCREENSHOT_STYLE: Partial<CSSStyleDeclaration> = {
  position: 'absolute',
  left: '0',
  top: '0',
  width: '100vw',
  height: '100vh',
  pointerEvents: 'none',
};

/** Shows the decoded screenshot element of `url`. */
function Screenshot({ url }: { url: string }) {
  const host = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    let img = decoded?.url === url ? decoded.img : null;
    if (!img) {
      img = new Image();
      img.src = url;
    }
    Object.assign(img.style, SCREENSHOT_STYLE);
    el.replaceChildren(img);
    return () => {
      el.replaceChildren();
      // The picture is no longer shown (the capture ended, or another replaced it): its decoded
      // pixels, its bytes and its text go, instead of staying in the hidden overlay until the
      // next capture.
      if (decoded?.url === url) {
        decoded = null;
        if (objectUrl) URL.revokeObjectURL(objectUrl);
        objectUrl = null;
      }
    };
  }, [url]);
  return <div ref={host} />;
}

const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });

function Overlay() {
  const { t } = useTranslation();
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const sessionRef = useRef<OverlaySession | null>(null);
  if (!sessionRef.current) {
    sessionRef.current = new OverlaySession({ loadImage, windowSize, onChange: rerender });
  }
  const session = sessionRef.current;
  const surface = useRef<HTMLDivElement>(null);

  const [mode, setMode] = useState<Mode>('idle');
  const [drag, setDrag] = useState<Drag | null>(null);
  const [selection, setSelection] = useState<Rect | null>(null);
  const [activeHandle, setActiveHandle] = useState<Handle | null>(null);
  const origin = useRef<{ px: number; py: number; sel: Rect } | null>(null);
  const [markupLoadFailed, setMarkupLoadFailed] = useState(false);
  const state = useRef({ mode, selection, drag });
  state.current = { mode, selection, drag };

  useEffect(() => {
    void session.activate();
    const unlisten = listen(NativeEvents.overlayActivate, () => {
      setMode('idle');
      setDrag(null);
      setSelection(null);
      void session.activate();
    });
    const unlistenGesture = listen<CoverGestureEvent>(NativeEvents.overlayCoverGesture, (e) =>
      session.hearCoverGesture(e.payload),
    );
    return () => {
      session.dispose();
      void unlisten.then((fn) => fn()).catch(() => {});
      void unlistenGesture.then((fn) => fn()).catch(() => {});
    };
  }, [session]);

  useEffect(() => {
    if (session.interactive) surface.current?.focus();
  }, [session.interactive]);

  const wantsMarkup = session.activation?.continuation.action === 'markup' || !!session.quickMarkupSession;
  useEffect(() => {
    if (!wantsMarkup || quickMarkupView) return;
    setMarkupLoadFailed(false);
    loadQuickMarkupView().then(rerender, (e: unknown) => {
      console.error('[QuickMarkup:load]', e);
      setMarkupLoadFailed(true);
    });
  }, [wantsMarkup]);

  const commit = useCallback(
    (sel: Rect) => {
      setMode('idle');
      setDrag(null);
      void session.commit(sel).then(() => {
        // A failed promotion leaves the selection ready for another try.
        if (!session.finishing && !session.quickMarkupSession) {
          setSelection(sel);
          setMode('confirming');
        }
      });
    },
    [session],
  );

  const cancel = useCallback(() => {
    setMode('idle');
    setDrag(null);
    setSelection(null);
    void session.cancel();
  }, [session]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!session.interactive) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        cancel();
      } else if (e.key === 'Enter') {
        const { mode: m, selection: sel } = state.current;
        if (m === 'confirming' && sel) commit(sel);
      }
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [session, commit, cancel]);

  // Moving and resizing follow the pointer anywhere in the document.
  useEffect(() => {
    if (mode !== 'moving' && mode !== 'resizing') return;
    const onMove = (e: MouseEvent) => {
      const o = origin.current;
      if (!o) return;
      const win = windowSize();
      setSelection(
        mode === 'moving'
          ? moveSelection(o.sel, e.clientX - o.px, e.clientY - o.py, win)
          : resizeSelection(o.sel, activeHandle!, e.clientX, e.clientY, win),
      );
    };
    const onUp = () => {
      origin.current = null;
      setActiveHandle(null);
      setMode('confirming');
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
    return () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
    };
  }, [mode, activeHandle]);

  const usable = session.interactive && !session.finishing;

  const onMouseDown = (e: React.MouseEvent) => {
    if (!usable || e.button !== 0) return;
    const px = e.clientX;
    const py = e.clientY;
    if (mode === 'confirming' && selection) {
      const h = handleAt(selection, px, py);
      if (h) {
        origin.current = { px, py, sel: { ...selection } };
        setActiveHandle(h);
        setMode('resizing');
        return;
      }
      if (contains(selection, px, py)) {
        origin.current = { px, py, sel: { ...selection } };
        setMode('moving');
        return;
      }
    }
    if (mode === 'idle' || mode === 'confirming') {
      setSelection(null);
      setDrag({ startX: px, startY: py, endX: px, endY: py });
      setMode('drawing');
    }
  };

  const endDrawing = (d: Drag) => {
    const rect = normaliseDrag(d.startX, d.startY, d.endX, d.endY);
    setDrag(null);
    if (!rect) {
      setMode('idle');
      return;
    }
    setSelection(rect);
    if (useSettingsStore.getState().regionSelectionMode === 'quick') commit(rect);
    else setMode('confirming');
  };
  const endDrawingRef = useRef(endDrawing);
  endDrawingRef.current = endDrawing;

  // A drawing follows the pointer anywhere: the window keeps the pointer from the press to the
  // release, so moves and the release over another monitor arrive here, outside the window, and
  // are held at its edges. Installed before the next paint, so a quick release is not missed.
  useLayoutEffect(() => {
    if (mode !== 'drawing') return;
    const clamped = (e: MouseEvent) => {
      const win = windowSize();
      return {
        endX: Math.min(Math.max(e.clientX, 0), win.width),
        endY: Math.min(Math.max(e.clientY, 0), win.height),
      };
    };
    const onMove = (e: MouseEvent) => {
      const d = state.current.drag;
      if (!usable || !d) return;
      const next = { ...d, ...clamped(e) };
      state.current = { ...state.current, drag: next };
      setDrag(next);
    };
    const onUp = (e: MouseEvent) => {
      const d = state.current.drag;
      if (!usable || e.button !== 0 || !d) return;
      endDrawingRef.current({ ...d, ...clamped(e) });
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
    return () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
    };
  }, [mode, usable]);

  // A drag that began on the cover goes on here: while the button is down the cover keeps the
  // pointer and reports its moves, the release ends the drawing as a release on the page does.
  const appliedGesture = useRef(0);
  useEffect(() => {
    const g = session.coverGesture;
    if (!g || !usable || g.seq <= appliedGesture.current) return;
    if (mode !== 'idle' && mode !== 'drawing') return;
    appliedGesture.current = g.seq;
    const d = { startX: g.startX, startY: g.startY, endX: g.endX, endY: g.endY };
    if (g.pressed) {
      setSelection(null);
      setDrag(d);
      setMode('drawing');
    } else {
      endDrawing(d);
    }
  });

  const onDoubleClick = (e: React.MouseEvent) => {
    if (!usable || mode !== 'confirming' || !selection) return;
    if (contains(selection, e.clientX, e.clientY)) commit(selection);
  };

  if (session.quickMarkupSession) {
    const View = quickMarkupView;
    if (View) return <View session={session.quickMarkupSession} />;
    if (markupLoadFailed) return <Centered role="alert">{t('toolbar:markupUnavailable')}</Centered>;
    return (
      <span role="status" style={{ position: 'fixed', opacity: 0 }}>
        {t('toolbar:markupProgress.starting')}
      </span>
    );
  }

  const box: Rect | null =
    mode === 'drawing' && drag
      ? {
          x: Math.min(drag.startX, drag.endX),
          y: Math.min(drag.startY, drag.endY),
          width: Math.abs(drag.endX - drag.startX),
          height: Math.abs(drag.endY - drag.startY),
        }
      : selection;

  const cursor = !session.interactive
    ? 'default'
    : mode === 'moving'
      ? 'move'
      : mode === 'resizing' && activeHandle
        ? HANDLE_CURSORS[activeHandle]
        : 'crosshair';

  return (
    <div
      ref={surface}
      tabIndex={0}
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
      style={{
        position: 'fixed',
        inset: 0,
        background: '#000',
        userSelect: 'none',
        outline: 'none',
        cursor,
        overflow: 'hidden',
      }}
    >
      {session.screenshotUrl && <Screenshot url={session.screenshotUrl} />}
      {mode === 'idle' && (
        <div style={{ position: 'absolute', inset: 0, background: 'rgba(0, 0, 0, 0.3)', pointerEvents: 'none' }} />
      )}
      {box && (
        <div
          style={{
            position: 'absolute',
            left: box.x,
            top: box.y,
            width: box.width,
            height: box.height,
            border: `2px solid ${BLUE}`,
            boxSizing: 'border-box',
            background: 'transparent',
            boxShadow: '0 0 0 9999px rgba(0, 0, 0, 0.4)',
            pointerEvents: mode === 'drawing' ? 'none' : 'auto',
          }}
        >
          {mode === 'confirming' &&
            (Object.keys(HANDLE_POSITIONS) as Handle[]).map((h) => {
              const [fx, fy] = HANDLE_POSITIONS[h];
              return (
                <div
                  key={h}
                  style={{
                    position: 'absolute',
                    left: `calc(${fx}% - ${HANDLE_SIZE / 2}px)`,
                    top: `calc(${fy}% - ${HANDLE_SIZE / 2}px)`,
                    width: HANDLE_SIZE,
                    height: HANDLE_SIZE,
                    boxSizing: 'border-box',
                    background: BLUE,
                    border: '1px solid white',
                    cursor: HANDLE_CURSORS[h],
                  }}
                />
              );
            })}
        </div>
      )}
      {box && mode !== 'idle' && (
        <div
          style={{
            position: 'absolute',
            left: box.x,
            top: Math.max(0, box.y - 28),
            color: 'white',
            fontSize: 12,
            padding: '2px 6px',
            background: 'rgba(0, 120, 212, 0.9)',
            pointerEvents: 'none',
          }}
        >
          {Math.round(box.width)} x {Math.round(box.height)}
        </div>
      )}
      {mode === 'idle' && session.interactive && (
        <div
          style={{
            position: 'absolute',
            left: '50%',
            top: '50%',
            transform: 'translate(-50%, -50%)',
            color: 'white',
            fontSize: 16,
            background: 'rgba(0, 0, 0, 0.7)',
            padding: '12px 20px',
            borderRadius: 8,
            textAlign: 'center',
            pointerEvents: 'none',
          }}
        >
          <div>{t('canvas:overlayHints.dragToSelect')}</div>
          <div style={{ fontSize: 12, opacity: 0.8 }}>{t('canvas:overlayHints.escToCancel')}</div>
        </div>
      )}
      {mode === 'confirming' && selection && (
        <div
          style={{
            position: 'absolute',
            top: 20,
            left: '50%',
            transform: 'translateX(-50%)',
            color: 'white',
            fontSize: 12,
            background: 'rgba(0, 0, 0, 0.75)',
            padding: '6px 12px',
            borderRadius: 6,
            textAlign: 'center',
            pointerEvents: 'none',
          }}
        >
          <div>{t('canvas:overlayHints.enterToCapture')}</div>
          <div>{t('canvas:overlayHints.dragToAdjust')}</div>
        </div>
      )}
    </div>
  );
}

mountPage('root', <Overlay />);
