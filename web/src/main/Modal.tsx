// A dimmed backdrop with a centred dialog box; a click on the backdrop or Escape closes it.
import { useEffect, type ReactNode } from 'react';

export function Modal({
  title,
  onClose,
  closeOnEscape = true,
  children,
  testId,
}: {
  title: ReactNode;
  onClose(): void;
  closeOnEscape?: boolean;
  children: ReactNode;
  testId?: string;
}) {
  useEffect(() => {
    if (!closeOnEscape) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [closeOnEscape, onClose]);
  return (
    <div
      data-testid={testId ? `${testId}-backdrop` : undefined}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      style={{ position: 'fixed', inset: 0, zIndex: 50, background: 'rgba(0,0,0,0.45)', display: 'flex', alignItems: 'center', justifyContent: 'center' }}
    >
      <div
        role="dialog"
        aria-modal="true"
        data-testid={testId}
        className="glass-heavy animate-scale-in"
        style={{ width: 'min(560px, 92vw)', maxHeight: '86vh', overflow: 'auto', padding: 16, borderRadius: 14, display: 'flex', flexDirection: 'column', gap: 10 }}
      >
        <h2 style={{ margin: 0, fontSize: 16 }}>{title}</h2>
        {children}
      </div>
    </div>
  );
}
