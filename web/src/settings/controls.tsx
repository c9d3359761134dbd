// Small form controls of the settings dialog: a labelled switch, a select and a slider row.
import type { ReactNode } from 'react';

export function Toggle({
  label,
  description,
  checked,
  disabled,
  onChange,
  testId,
}: {
  label: ReactNode;
  description?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange: (value: boolean) => void;
  testId?: string;
}) {
  return (
    <label style={{ display: 'flex', alignItems: 'flex-start', gap: 10, padding: '6px 0', opacity: disabled ? 0.6 : 1 }}>
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        data-testid={testId}
        onChange={(e) => onChange(e.target.checked)}
        style={{ marginTop: 3 }}
      />
      <span style={{ display: 'flex', flexDirection: 'column' }}>
        <span style={{ fontSize: 14 }}>{label}</span>
        {description && <span style={{ fontSize: 12, opacity: 0.7 }}>{description}</span>}
      </span>
    </label>
  );
}

export interface Option<T extends string> {
  value: T;
  label: string;
}

export function Select<T extends string>({
  label,
  value,
  options,
  onChange,
  testId,
  description,
}: {
  label?: ReactNode;
  value: T;
  options: readonly Option<T>[];
  onChange: (value: T) => void;
  testId?: string;
  description?: ReactNode;
}) {
  return (
    <label style={{ display: 'flex', flexDirection: 'column', gap: 4, padding: '6px 0' }}>
      {label && <span style={{ fontSize: 14 }}>{label}</span>}
      {description && <span style={{ fontSize: 12, opacity: 0.7 }}>{description}</span>}
      <select
        value={value}
        data-testid={testId}
        onChange={(e) => onChange(e.target.value as T)}
        style={{
          padding: '6px 8px',
          borderRadius: 8,
          border: '1px solid rgb(127 127 127 / 0.35)',
          // The toolkit's own select look ignores the page theme (light text on a light face).
          appearance: 'none',
          WebkitAppearance: 'none',
          background: 'rgb(127 127 127 / 0.12)',
          color: 'inherit',
        }}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function Slider({
  label,
  description,
  value,
  min,
  max,
  step = 1,
  unit,
  onChange,
  testId,
}: {
  label: ReactNode;
  description?: ReactNode;
  value: number;
  min: number;
  max: number;
  step?: number;
  unit?: string;
  onChange: (value: number) => void;
  testId?: string;
}) {
  return (
    <label style={{ display: 'flex', flexDirection: 'column', gap: 4, padding: '6px 0' }}>
      <span style={{ display: 'flex', justifyContent: 'space-between', fontSize: 14 }}>
        <span>{label}</span>
        <span style={{ opacity: 0.8 }}>
          {value}
          {unit}
        </span>
      </span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        data-testid={testId}
        onChange={(e) => onChange(Number(e.target.value))}
      />
      {description && <span style={{ fontSize: 12, opacity: 0.7 }}>{description}</span>}
    </label>
  );
}

export function Section({ title, children, testId }: { title: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <section data-testid={testId} style={{ padding: '12px 0', borderBottom: '1px solid rgb(127 127 127 / 0.18)' }}>
      <h3 style={{ margin: '0 0 6px', fontSize: 13, fontWeight: 600, textTransform: 'uppercase', letterSpacing: 0.4, opacity: 0.75 }}>
        {title}
      </h3>
      {children}
    </section>
  );
}
