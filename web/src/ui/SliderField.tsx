import { useEffect, useId, useRef, useState } from 'react';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * What a typed text reports while the field is being edited: a finite number clamped to the
 * range, or nothing. A typed value never reaches a setter outside the slider's range.
 */
export function typedValue(text: string, min: number, max: number): number | null {
  if (text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? clamp(n, min, max) : null;
}

/** The value a field settles on when it loses the focus: the typed number or the current one, clamped. */
export function settledValue(text: string, current: number, min: number, max: number): number {
  const n = text.trim() === '' ? NaN : Number(text);
  return clamp(Number.isFinite(n) ? n : current, min, max);
}

export interface SliderFieldProps {
  label: string;
  value: number;
  onChange(value: number): void;
  min: number;
  max: number;
  step?: number;
  unit?: string;
  showInput?: boolean;
  compact?: boolean;
  className?: string;
  disabled?: boolean;
}

export function SliderField({
  label,
  value,
  onChange,
  min,
  max,
  step = 1,
  unit,
  showInput = true,
  compact = false,
  className = '',
  disabled = false,
}: SliderFieldProps) {
  const id = useId();
  const [text, setText] = useState(String(value));
  const focused = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(String(value));
  }, [value]);

  const range = (
    <input
      id={id}
      type="range"
      min={min}
      max={max}
      step={step}
      value={value}
      disabled={disabled}
      aria-label={label}
      className="slider-range h-1.5 w-full min-w-0 cursor-pointer accent-accent-500 disabled:cursor-not-allowed"
      onChange={(e) => {
        const n = Number(e.target.value);
        if (Number.isFinite(n)) onChange(clamp(n, min, max));
      }}
    />
  );
  const number = showInput ? (
    <input
      type="text"
      inputMode="decimal"
      value={text}
      disabled={disabled}
      aria-label={`${label} value`}
      className={`${compact ? 'w-12' : 'w-16'} rounded-md border border-black/10 bg-white/70 px-1.5 py-0.5 text-right text-xs tabular-nums outline-none focus:border-accent-500 disabled:opacity-50 dark:border-white/10 dark:bg-white/5`}
      onFocus={() => (focused.current = true)}
      onChange={(e) => {
        setText(e.target.value);
        const n = typedValue(e.target.value, min, max);
        if (n !== null && n !== value) onChange(n);
      }}
      onBlur={(e) => {
        focused.current = false;
        const settled = settledValue(e.target.value, value, min, max);
        if (settled !== value) onChange(settled);
        setText(String(settled));
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
      }}
    />
  ) : (
    <span className="text-xs tabular-nums text-neutral-500 dark:text-neutral-400">
      {value}
      {unit}
    </span>
  );
  const unitText = showInput && unit ? <span className="text-[11px] text-neutral-500 dark:text-neutral-400">{unit}</span> : null;

  if (compact) {
    return (
      <div className={`flex items-center gap-2 ${disabled ? 'opacity-50' : ''} ${className}`} data-slider-field>
        <label htmlFor={id} className="shrink-0 text-xs font-medium text-neutral-600 dark:text-neutral-300">
          {label}
        </label>
        {range}
        {number}
        {unitText}
      </div>
    );
  }
  return (
    <div className={`flex flex-col gap-1.5 ${disabled ? 'opacity-50' : ''} ${className}`} data-slider-field>
      <div className="flex items-center justify-between gap-2">
        <label htmlFor={id} className="text-xs font-medium text-neutral-600 dark:text-neutral-300">
          {label}
        </label>
        <span className="flex items-center gap-1">
          {number}
          {unitText}
        </span>
      </div>
      {range}
    </div>
  );
}
