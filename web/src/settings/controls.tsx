// The settings dialog's rows: a labelled switch, and the shared select and slider with a label
// and a description.
import type { ReactNode } from 'react';
import { CustomSelect, type SelectOption } from '../ui/CustomSelect';
import { SliderField } from '../ui/SliderField';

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

export type Option<T extends string> = SelectOption<T>;

/** A labelled `CustomSelect`; `testId` marks the wrapper. */
export function Select<T extends string>({
  label,
  value,
  options,
  onChange,
  testId,
  description,
}: {
  label?: string;
  value: T;
  options: readonly Option<T>[];
  onChange: (value: T) => void;
  testId?: string;
  description?: ReactNode;
}) {
  return (
    <div data-testid={testId} style={{ display: 'flex', flexDirection: 'column', gap: 4, padding: '6px 0' }}>
      {label && <span style={{ fontSize: 14 }}>{label}</span>}
      {description && <span style={{ fontSize: 12, opacity: 0.7 }}>{description}</span>}
      <CustomSelect options={[...options]} value={value} onChange={onChange} ariaLabel={label} />
    </div>
  );
}

/** A `SliderField` with its description below; `testId` marks the wrapper. */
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
  label: string;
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
    <div data-testid={testId} style={{ display: 'flex', flexDirection: 'column', gap: 4, padding: '6px 0' }}>
      <SliderField label={label} value={value} min={min} max={max} step={step} unit={unit} onChange={onChange} />
      {description && <span style={{ fontSize: 12, opacity: 0.7 }}>{description}</span>}
    </div>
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
