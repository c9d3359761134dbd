// The one frame of every dialog of the pages: a backdrop over the page, a panel on it, and the
// keyboard and focus rule of dialog-stack.ts (the top dialog keeps the keys; Escape closes the
// top one only). Each dialog is rendered into a container of its own at the end of the document
// body, so that its keys can be stopped after the dialog's own handlers have seen them.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from 'react';
import i18n from '../i18n';
import { createPortal } from 'react-dom';
import { FOCUSABLE, dialogDepth, pushDialog, type DialogEntry } from './dialog-stack';

// Dialogs lie below the toasts and the select lists (1000), which stay visible over them; each
// dialog lies above the ones opened before it.
const BASE_LAYER = 900;

export type BackdropLook = 'blur' | 'dim' | 'light' | 'none';

const BACKDROPS: Record<BackdropLook, CSSProperties> = {
  blur: { background: 'rgb(0 0 0 / 0.45)', backdropFilter: 'blur(6px)', WebkitBackdropFilter: 'blur(6px)' },
  dim: { background: 'rgb(0 0 0 / 0.45)' },
  light: { background: 'rgb(0 0 0 / 0.3)' },
  // The backdrop's class gives its look.
  none: {},
};

export interface DialogProps {
  /** The accessible name, or the id of the element that names the dialog. */
  label?: string;
  labelledBy?: string;
  /** Escape while this dialog is on top; absent: Escape does nothing (it still goes nowhere else). */
  onEscape?: () => void;
  /** A press on the backdrop outside the panel. */
  onBackdrop?: () => void;
  /** Sees every key press first while this dialog is on top; answers true when it took the key. */
  onKey?: (e: KeyboardEvent) => boolean;
  /** The element to focus on opening; else the first focusable element of the panel. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** On the panel. */
  testId?: string;
  /** On the backdrop; `${testId}-backdrop` when absent. */
  backdropTestId?: string;
  backdrop?: BackdropLook;
  backdropClassName?: string;
  /** Panel size and look; the panel is centred unless its style places it. */
  width?: number | string;
  maxHeight?: string;
  panelClassName?: string;
  panelStyle?: CSSProperties;
  /** The panel's look comes from its class and `panelStyle` alone. */
  plainPanel?: boolean;
  /** Extra attributes of the panel (data-* markers that callers and tests look for). */
  panelProps?: Record<string, string | boolean | undefined>;
  children: ReactNode;
}

const PANEL_STYLE: CSSProperties = {
  maxWidth: 'calc(100vw - 32px)',
  display: 'flex',
  flexDirection: 'column',
  borderRadius: 16,
  background: 'var(--glass-bg-heavy)',
  border: 'var(--glass-border-width) solid var(--glass-border)',
  boxShadow: 'var(--panel-shadow-lg)',
  color: 'inherit',
  overflow: 'hidden',
};

export function Dialog(props: DialogProps) {
  const { label, labelledBy, onBackdrop, initialFocus, testId, backdrop = 'blur', width, maxHeight = '80vh', children } = props;
  const [container] = useState(() => (typeof document !== 'undefined' ? document.createElement('div') : null));
  const panel = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const [entry, setEntry] = useState<DialogEntry | null>(null);

  useLayoutEffect(() => {
    if (!container) return;
    container.setAttribute('data-dialog-root', '');
    // A press inside a dialog is not a press outside the floating panel that may have opened it.
    container.setAttribute('data-panel-portal', '');
    document.body.appendChild(container);
    const opened = pushDialog({
      root: container,
      panel: () => panel.current,
      escape: () => latest.current.onEscape,
      key: () => latest.current.onKey,
    });
    setEntry(opened.entry);
    return () => {
      opened.close();
      container.remove();
    };
  }, [container]);

  // Focus moves into the dialog once it is in the document.
  useEffect(() => {
    if (!entry) return;
    const target = initialFocus?.current ?? panel.current?.querySelector<HTMLElement>(FOCUSABLE) ?? panel.current;
    target?.focus();
    // Only on opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entry]);

  if (!container) return null;
  const depth = entry ? dialogDepth(entry) : 0;
  return createPortal(
    <div
      className={props.backdropClassName}
      data-testid={props.backdropTestId ?? (testId ? `${testId}-backdrop` : undefined)}
      data-dialog-backdrop
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onBackdrop?.();
      }}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: BASE_LAYER + Math.max(0, depth),
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        ...BACKDROPS[backdrop],
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={label}
        data-testid={testId}
        tabIndex={-1}
        className={props.panelClassName}
        style={props.plainPanel ? { outline: 'none', ...props.panelStyle } : { ...PANEL_STYLE, width, maxHeight, outline: 'none', ...props.panelStyle }}
        {...props.panelProps}
      >
        {children}
      </div>
    </div>,
    container,
  );
}

/** A dialog with a heading over its content (the OCR and translation dialogs). */
export function TitledDialog({
  title,
  onClose,
  closeOnEscape = true,
  testId,
  children,
}: {
  title: ReactNode;
  onClose(): void;
  closeOnEscape?: boolean;
  testId?: string;
  children: ReactNode;
}) {
  return (
    <Dialog
      testId={testId}
      backdrop="dim"
      onEscape={closeOnEscape ? onClose : undefined}
      onBackdrop={onClose}
      panelClassName="glass-heavy animate-scale-in"
      plainPanel
      panelStyle={{ width: 'min(560px, 92vw)', maxHeight: '86vh', overflow: 'auto', padding: 16, borderRadius: 14, display: 'flex', flexDirection: 'column', gap: 10 }}
    >
      <h2 style={{ margin: 0, fontSize: 16 }}>{title}</h2>
      {children}
    </Dialog>
  );
}

function CloseIcon({ size = 14 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" aria-hidden="true">
      <path d="M18 6 6 18M6 6l12 12" />
    </svg>
  );
}

/** A small settings dialog: a title with a close cross, the settings and an OK button. */
export function ToolDialog({ title, width = 260, onClose, children, testId }: { title: string; width?: number; onClose(): void; children: ReactNode; testId?: string }) {
  return (
    <Dialog
      label={title}
      testId={testId}
      backdropTestId="dialog-backdrop"
      backdrop="light"
      onEscape={onClose}
      onBackdrop={onClose}
      backdropClassName="animate-backdrop-in"
      panelClassName="glass-heavy animate-scale-in flex flex-col gap-3 rounded-2xl p-4"
      plainPanel
      panelStyle={{ width }}
    >
      <div className="flex items-center justify-between">
        <h2 className="text-sm font-semibold">{title}</h2>
        <button type="button" aria-label={i18n.t('common:close')} className="rounded-md p-1 text-neutral-500 hover:bg-black/5 dark:hover:bg-white/10" onClick={onClose}>
          <CloseIcon />
        </button>
      </div>
      {children}
      <button type="button" className="h-8 rounded-lg bg-accent-500 text-sm font-medium text-white hover:bg-accent-600" onClick={onClose}>
        OK
      </button>
    </Dialog>
  );
}
