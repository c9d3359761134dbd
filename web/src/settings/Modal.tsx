// The frame of the main page's dialogs: a dimmed, blurred backdrop over the page (rendered into
// the document body) and a panel that keeps the keyboard focus inside while it is open.
import { useEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export interface ModalProps {
  labelledBy?: string;
  label?: string;
  width: number;
  maxHeight?: string;
  onBackdrop?: () => void;
  /** Escape in the dialog; absent: Escape does nothing here. */
  onEscape?: () => void;
  /** Element to focus when the dialog opens. */
  initialFocus?: React.RefObject<HTMLElement | null>;
  testId?: string;
  children: ReactNode;
}

export function Modal({ labelledBy, label, width, maxHeight = '80vh', onBackdrop, onEscape, initialFocus, testId, children }: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const target = initialFocus?.current ?? panel.current?.querySelector<HTMLElement>(FOCUSABLE);
    target?.focus();
  }, [initialFocus]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && escape.current) {
        e.preventDefault();
        escape.current();
        return;
      }
      if (e.key !== 'Tab' || !panel.current) return;
      const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.offsetParent !== null);
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      if (e.shiftKey && (active === first || !panel.current.contains(active))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (active === last || !panel.current.contains(active))) {
        e.preventDefault();
        first.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return createPortal(
    <div
      className="px-modal-backdrop"
      data-testid={testId ? `${testId}-backdrop` : undefined}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onBackdrop?.();
      }}
      style={{
        position: 'fixed',
        inset: 0,
        // Below the toasts and the select lists (1000), which must stay visible over a dialog.
        zIndex: 900,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'rgb(0 0 0 / 0.45)',
        backdropFilter: 'blur(6px)',
        WebkitBackdropFilter: 'blur(6px)',
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={label}
        data-testid={testId}
        className="px-modal"
        style={{
          width,
          maxWidth: 'calc(100vw - 32px)',
          maxHeight,
          display: 'flex',
          flexDirection: 'column',
          borderRadius: 16,
          background: 'var(--glass-bg-heavy)',
          border: 'var(--glass-border-width) solid var(--glass-border)',
          boxShadow: 'var(--panel-shadow-lg)',
          color: 'inherit',
          overflow: 'hidden',
        }}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
