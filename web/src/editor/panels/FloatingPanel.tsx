import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import {
  readMinimized,
  readOffset,
  readPinned,
  writeMinimized,
  writeOffset,
  writePinned,
  type Offset,
} from './panel-documents';
import { constrainOffset, sameOffset, translationOf, type Box } from './panel-geometry';
import { useUiStore } from '../stores/ui-store';

export type PanelPlacement = 'bottom-right' | 'bottom-left' | 'right' | 'left';

export const AUTO_HIDE_MS = 5_000;
export const FADE_AFTER_MS = 3_000;
export const RESIZE_SETTLE_MS = 120;
export const CLOSE_ANIMATION_MS = 200;

/** Where each placement puts a panel; the side follows the writing direction. */
const PLACEMENT_STYLE: Record<PanelPlacement, React.CSSProperties> = {
  'bottom-right': { bottom: '6rem', insetInlineEnd: '1rem' },
  'bottom-left': { bottom: '6rem', insetInlineStart: '5rem' },
  right: { top: '4rem', insetInlineEnd: '1rem', maxHeight: 'calc(100% - 5rem)' },
  left: { top: '4rem', insetInlineStart: '5rem', maxHeight: 'calc(100% - 5rem)' },
};

export interface FloatingPanelProps {
  isOpen: boolean;
  onClose(): void;
  position: PanelPlacement;
  title: string;
  icon?: ReactNode;
  children?: ReactNode;
  className?: string;
  panelId?: string;
  minimizable?: boolean;
  defaultPosition?: Offset;
}

type Phase = 'open' | 'closing' | 'closed';

export function FloatingPanel({
  isOpen,
  onClose,
  position,
  title,
  icon,
  children,
  className = '',
  panelId = 'default',
  minimizable = false,
  defaultPosition = { x: 0, y: 0 },
}: FloatingPanelProps) {
  const { t } = useTranslation();
  const autoHidePanels = useUiStore((s) => s.autoHidePanels);
  const isMinimalMode = useUiStore((s) => s.isMinimalMode);
  const isDrawingActive = useUiStore((s) => s.isDrawingActive);
  const [pinned, setPinned] = useState(() => readPinned(panelId));
  const [minimized, setMinimized] = useState(() => readMinimized(panelId));
  const [offset, setOffset] = useState<Offset>(() => readOffset(panelId) ?? defaultPosition);
  const [phase, setPhase] = useState<Phase>(isOpen ? 'open' : 'closed');
  const [dragging, setDragging] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const [fading, setFading] = useState(false);
  const [timerGeneration, setTimerGeneration] = useState(0);
  const el = useRef<HTMLDivElement>(null);
  const offsetRef = useRef(offset);
  const defaultRef = useRef(defaultPosition);
  defaultRef.current = defaultPosition;
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const pinnedRef = useRef(pinned);
  pinnedRef.current = pinned;
  // Set by a press anywhere in the panel's own tree, which includes what it renders elsewhere
  // (the dialogs it opens are portals on the page's body); read by the outside-press handler.
  const pressedInside = useRef(false);
  // An opening panel is laid out at once, so that it is measured where it will show; the
  // closing animation alone keeps a closed panel on the page for a while.
  const shown: Phase = isOpen ? 'open' : phase;

  const apply = useCallback((next: Offset) => {
    offsetRef.current = next;
    if (el.current) el.current.style.transform = `translate(${next.x}px, ${next.y}px)`;
    setOffset(next);
  }, []);

  /** The panel's rectangle at its placement, without the applied translation. */
  const base = useCallback((): Box | null => {
    const node = el.current;
    if (!node) return null;
    const r = node.getBoundingClientRect();
    const t = translationOf(node.style.transform || getComputedStyle(node).transform);
    return { left: r.left - t.x, top: r.top - t.y, width: r.width, height: r.height };
  }, []);

  const constrain = useCallback(
    (o: Offset, snap = false): Offset => {
      const b = base();
      return b ? constrainOffset(o, b, { width: window.innerWidth, height: window.innerHeight }, { snap }) : o;
    },
    [base],
  );

  // Opening and closing, with the slide animations.
  useEffect(() => {
    if (isOpen) {
      setPhase('open');
      return;
    }
    if (phase === 'closed') return;
    setPhase('closing');
    const t = setTimeout(() => setPhase('closed'), CLOSE_ANIMATION_MS);
    return () => clearTimeout(t);
    // Only a change of `isOpen` starts or ends the closing animation.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen]);

  // Each opening: the stored offset, pulled inside the window, or the default when it was outside.
  useLayoutEffect(() => {
    if (!isOpen) return;
    const stored = readOffset(panelId);
    const wanted = stored ?? defaultRef.current;
    el.current && (el.current.style.transform = `translate(${wanted.x}px, ${wanted.y}px)`);
    let next = constrain(wanted);
    if (!sameOffset(next, wanted)) next = constrain(defaultRef.current);
    apply(next);
    if (!sameOffset(next, stored)) writeOffset(panelId, next);
  }, [isOpen, panelId, apply, constrain]);

  // After the window stops resizing, the panel is pulled back inside.
  useEffect(() => {
    let t: ReturnType<typeof setTimeout> | undefined;
    const settle = () => {
      if (!el.current) return;
      const current = translationOf(el.current.style.transform);
      const next = constrain(current);
      if (!sameOffset(next, current)) {
        apply(next);
        writeOffset(panelId, next);
      }
    };
    const onResize = () => {
      clearTimeout(t);
      t = setTimeout(settle, RESIZE_SETTLE_MS);
    };
    window.addEventListener('resize', onResize);
    return () => {
      clearTimeout(t);
      window.removeEventListener('resize', onResize);
    };
  }, [panelId, apply, constrain]);

  // Auto-hide: fading at 3 s, closing at 5 s, while nothing keeps the panel up.
  const autoHiding = isOpen && !pinned && autoHidePanels && !hovered && !focused && !isMinimalMode;
  useEffect(() => {
    setFading(false);
    if (!autoHiding) return;
    const fade = setTimeout(() => setFading(true), FADE_AFTER_MS);
    const close = setTimeout(() => {
      if (!pinnedRef.current) onCloseRef.current();
    }, AUTO_HIDE_MS);
    return () => {
      clearTimeout(fade);
      clearTimeout(close);
    };
  }, [autoHiding, timerGeneration]);

  // A drawing gesture hides open unpinned panels.
  useEffect(() => {
    if (isDrawingActive && autoHidePanels && isOpen && !pinned) onCloseRef.current();
  }, [isDrawingActive, autoHidePanels, isOpen, pinned]);

  // A press outside closes an unpinned panel; Escape closes it either way.
  useEffect(() => {
    if (!isOpen) return;
    // Each press starts outside; the panel's capture handler, which runs next, marks it inside.
    const start = () => {
      pressedInside.current = false;
    };
    const down = (e: MouseEvent) => {
      if (pinnedRef.current || pressedInside.current) return;
      const t = e.target as Element | null;
      if (!t || el.current?.contains(t)) return;
      if (t.closest?.('[data-panel-toggle]') || t.closest?.('[data-panel-portal]')) return;
      onCloseRef.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onCloseRef.current();
    };
    window.addEventListener('mousedown', start, true);
    document.addEventListener('mousedown', down);
    document.addEventListener('keydown', key);
    return () => {
      window.removeEventListener('mousedown', start, true);
      document.removeEventListener('mousedown', down);
      document.removeEventListener('keydown', key);
    };
  }, [isOpen]);

  // Dragging by the header.
  const drag = useRef<{ startX: number; startY: number; from: Offset; frame: number | null; pointerId: number } | null>(null);
  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const target = e.target as Element;
    if (!target.closest('[data-drag-handle]') || target.closest('button')) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { startX: e.clientX, startY: e.clientY, from: offsetRef.current, frame: null, pointerId: e.pointerId };
    setDragging(true);
  };
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    const wanted = { x: d.from.x + e.clientX - d.startX, y: d.from.y + e.clientY - d.startY };
    if (d.frame !== null) cancelAnimationFrame(d.frame);
    d.frame = requestAnimationFrame(() => {
      d.frame = null;
      apply(constrain(wanted, true));
    });
  };
  const endDrag = (e: React.PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== e.pointerId) return;
    drag.current = null;
    if (d.frame !== null) {
      cancelAnimationFrame(d.frame);
      apply(constrain({ x: d.from.x + e.clientX - d.startX, y: d.from.y + e.clientY - d.startY }, true));
    }
    setDragging(false);
    writeOffset(panelId, offsetRef.current);
  };

  const togglePinned = () => {
    const next = !pinned;
    setPinned(next);
    writePinned(panelId, next);
  };
  const toggleMinimized = () => {
    const next = !minimized;
    setMinimized(next);
    writeMinimized(panelId, next);
  };

  const anim = shown === 'open' ? 'animate-slide-up' : shown === 'closing' ? 'animate-slide-down pointer-events-none' : '';
  return (
    <div
      ref={el}
      role="dialog"
      aria-label={title}
      aria-hidden={shown === 'closed' ? true : undefined}
      data-panel-id={panelId}
      data-pinned={pinned ? 'true' : 'false'}
      data-minimized={minimized ? 'true' : 'false'}
      className={`floating-panel glass fixed z-40 flex w-[18rem] flex-col overflow-hidden ${dragging ? 'dragging' : ''} ${fading ? 'opacity-70' : ''} transition-opacity duration-300 ${className}`}
      style={{
        ...PLACEMENT_STYLE[position],
        transform: `translate(${offset.x}px, ${offset.y}px)`,
        display: shown === 'closed' ? 'none' : undefined,
      }}
      onMouseDownCapture={() => {
        pressedInside.current = true;
      }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(false);
      }}
    >
      <div className={`flex min-h-0 flex-col ${anim}`}>
        {fading && <div className="animate-shrink-width absolute left-0 top-0 h-0.5 bg-accent-500" data-testid="panel-fade-bar" />}
        <div
          data-drag-handle
          className={`flex select-none items-center gap-2 border-b border-black/5 px-3 py-2 dark:border-white/5 ${dragging ? 'cursor-grabbing' : 'cursor-grab'}`}
          onDoubleClick={(e) => {
            if ((e.target as Element).closest('button')) return;
            const next = constrain(defaultRef.current);
            apply(next);
            writeOffset(panelId, next);
          }}
        >
          {icon && <span className="flex h-4 w-4 items-center justify-center text-accent-500">{icon}</span>}
          <span className="flex-1 truncate text-[13px] font-semibold">{title}</span>
          <HeaderButton
            label={pinned ? t('sidebar:panel.unpin') : t('sidebar:panel.pin')}
            title={pinned ? t('sidebar:panel.unpinHint') : t('sidebar:panel.pinHint')}
            active={pinned}
            onClick={togglePinned}
          >
            <path d="M12 17v5" />
            <path d="M9 10.76a2 2 0 0 1-1.11 1.79l-1.78.9A2 2 0 0 0 5 15.24V17h14v-1.76a2 2 0 0 0-1.11-1.79l-1.78-.9A2 2 0 0 1 15 10.76V7a1 1 0 0 1 1-1 2 2 0 0 0 0-4H8a2 2 0 0 0 0 4 1 1 0 0 1 1 1z" />
          </HeaderButton>
          {minimizable && (
            <HeaderButton label={minimized ? t('sidebar:panel.expand') : t('sidebar:panel.minimize')} title={minimized ? t('sidebar:panel.expand') : t('sidebar:panel.minimize')} onClick={toggleMinimized}>
              {minimized ? <path d="m18 15-6-6-6 6" /> : <path d="M5 12h14" />}
            </HeaderButton>
          )}
          <HeaderButton label={t('sidebar:panel.close')} title={t('sidebar:panel.close')} onClick={onClose}>
            <path d="M18 6 6 18" />
            <path d="m6 6 12 12" />
          </HeaderButton>
        </div>
        {!minimized && (
          <div
            className="min-h-0 overflow-y-auto p-3"
            style={{ maxHeight: 'calc(100vh - 200px)' }}
            data-panel-body
            onScroll={() => setTimerGeneration((g) => g + 1)}
          >
            {children}
          </div>
        )}
      </div>
    </div>
  );
}

function HeaderButton({
  label,
  title,
  active = false,
  onClick,
  children,
}: {
  label: string;
  title: string;
  active?: boolean;
  onClick(): void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      aria-pressed={active || undefined}
      title={title}
      onClick={onClick}
      className={`flex h-6 w-6 items-center justify-center rounded-md transition-colors hover:bg-black/5 dark:hover:bg-white/10 ${active ? 'text-accent-500' : 'text-neutral-500 dark:text-neutral-400'}`}
    >
      <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
        {children}
      </svg>
    </button>
  );
}
