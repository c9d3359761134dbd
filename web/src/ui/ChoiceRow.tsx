// A row of choice buttons, the chosen one pressed.
import type { ReactNode } from 'react';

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
