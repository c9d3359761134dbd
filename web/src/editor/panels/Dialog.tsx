import type { ReactNode } from 'react';
import { icons } from './icons';

/** A small settings dialog centred over a dimmed page; a click on the dim closes it. */
export function ToolDialog({
  title,
  width = 260,
  onClose,
  children,
  testId,
}: {
  title: string;
  width?: number;
  onClose(): void;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <div
      className="animate-backdrop-in fixed inset-0 z-[70] flex items-center justify-center bg-black/30"
      data-testid="dialog-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label={title}
        data-testid={testId}
        className="glass-heavy animate-scale-in flex flex-col gap-3 rounded-2xl p-4"
        style={{ width }}
      >
        <div className="flex items-center justify-between">
          <h2 className="text-sm font-semibold">{title}</h2>
          <button type="button" aria-label="Close" className="rounded-md p-1 text-neutral-500 hover:bg-black/5 dark:hover:bg-white/10" onClick={onClose}>
            <icons.close size={14} />
          </button>
        </div>
        {children}
        <button type="button" className="h-8 rounded-lg bg-accent-500 text-sm font-medium text-white hover:bg-accent-600" onClick={onClose}>
          OK
        </button>
      </div>
    </div>
  );
}

/** A row of choice buttons; the chosen one carries the active glass look. */
export function ChoiceRow<V extends string>({
  options,
  value,
  onChange,
  disabled = false,
}: {
  options: { value: V; label: ReactNode; title?: string }[];
  value: V | null | undefined;
  onChange(v: V): void;
  disabled?: boolean;
}) {
  return (
    <div className="flex gap-1">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          title={o.title}
          aria-label={o.title}
          aria-pressed={o.value === value}
          disabled={disabled}
          className={`glass-btn flex h-8 min-w-0 flex-1 items-center justify-center px-2 text-xs font-medium disabled:opacity-50 ${o.value === value ? 'glass-btn-active' : ''}`}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
