// A single line of status or error in the middle of the Quick Markup window.
import type { ReactNode } from 'react';

export function Centered({ children, role }: { children: ReactNode; role: 'status' | 'alert' }) {
  return (
    <div style={{ position: 'fixed', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center', background: '#070b14' }}>
      <div role={role} aria-live={role === 'status' ? 'polite' : undefined} style={{ padding: '12px 18px', borderRadius: 12, background: '#111827', color: '#e5e7eb', fontSize: 14 }}>
        {children}
      </div>
    </div>
  );
}
