import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import i18n from '../i18n';
import {
  hexToHsv,
  hexToRgb,
  hslToRgb,
  hsvToHex,
  isHexColor,
  parseHexInput,
  readChannelInput,
  rgbToHex,
  rgbToHsl,
  type Hsv,
} from './color';

export const SV_WIDTH = 200;
export const SV_HEIGHT = 120;
export const HUE_HEIGHT = 16;
const HUE_STOPS: [number, string][] = [
  [0, '#ff0000'],
  [0.17, '#ffff00'],
  [0.33, '#00ff00'],
  [0.5, '#00ffff'],
  [0.67, '#0000ff'],
  [0.83, '#ff00ff'],
  [1, '#ff0000'],
];

type Mode = 'hex' | 'rgb' | 'hsl';
const NEXT_MODE: Record<Mode, Mode> = { hex: 'rgb', rgb: 'hsl', hsl: 'hex' };

interface EyeDropperLike {
  open(): Promise<{ sRGBHex: string }>;
}
type EyeDropperCtor = new () => EyeDropperLike;

function eyeDropper(): EyeDropperCtor | null {
  const ctor = (globalThis as { EyeDropper?: EyeDropperCtor }).EyeDropper;
  return typeof ctor === 'function' ? ctor : null;
}

const fraction = (v: number) => Math.min(1, Math.max(0, v));

/** Whether the state should follow a new outside colour: only beyond a difference of 1. */
export function shouldFollow(state: Hsv, next: Hsv): boolean {
  return Math.abs(state.h - next.h) > 1 || Math.abs(state.s - next.s) > 1 || Math.abs(state.v - next.v) > 1;
}

/**
 * The picker's state for a colour given from outside, or null to keep the state. A colour the
 * state already shows changes nothing. A grey has no hue and black neither hue nor saturation:
 * there the state keeps the ones the user chose, so the hue bar and the area stay where they were.
 */
export function followColor(state: Hsv, hex: string): Hsv | null {
  if (hsvToHex(state) === hex.toLowerCase()) return null;
  const given = hexToHsv(hex);
  const next = {
    h: given.s === 0 || given.v === 0 ? state.h : given.h,
    s: given.v === 0 ? state.s : given.s,
    v: given.v,
  };
  return shouldFollow(state, next) ? next : null;
}

/** The colour at a point of the saturation–value area (fractions of its width and height). */
export function colorAtSv(h: number, xFraction: number, yFraction: number): Hsv {
  return { h, s: 100 * fraction(xFraction), v: 100 * (1 - fraction(yFraction)) };
}

/**
 * Tracks a press on `el` and every move until the button is released, anywhere on the page;
 * `apply` receives the pointer's fractions of the element's width and height.
 */
function trackDrag(e: ReactPointerEvent<HTMLElement>, apply: (fx: number, fy: number) => void) {
  const el = e.currentTarget;
  const report = (clientX: number, clientY: number) => {
    const r = el.getBoundingClientRect();
    apply(r.width ? (clientX - r.left) / r.width : 0, r.height ? (clientY - r.top) / r.height : 0);
  };
  e.preventDefault();
  report(e.clientX, e.clientY);
  const move = (ev: PointerEvent) => report(ev.clientX, ev.clientY);
  const up = () => {
    document.removeEventListener('pointermove', move);
    document.removeEventListener('pointerup', up);
    document.removeEventListener('pointercancel', up);
  };
  document.addEventListener('pointermove', move);
  document.addEventListener('pointerup', up);
  document.addEventListener('pointercancel', up);
}

export interface ColorPickerProps {
  color: string;
  onChange(color: string): void;
}

export function ColorPicker({ color, onChange }: ColorPickerProps) {
  const [hsv, setHsv] = useState<Hsv>(() => hexToHsv(isHexColor(color) ? color : '#ff0000'));
  const [mode, setMode] = useState<Mode>('hex');
  const hsvRef = useRef(hsv);
  hsvRef.current = hsv;
  const sv = useRef<HTMLCanvasElement>(null);
  const hue = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    if (!isHexColor(color)) return;
    const next = followColor(hsvRef.current, color);
    if (next) setHsv(next);
  }, [color]);

  useEffect(() => {
    const ctx = sv.current?.getContext('2d');
    if (!ctx) return;
    const across = ctx.createLinearGradient(0, 0, SV_WIDTH, 0);
    across.addColorStop(0, '#ffffff');
    across.addColorStop(1, hsvToHex({ h: hsv.h, s: 100, v: 100 }));
    ctx.fillStyle = across;
    ctx.fillRect(0, 0, SV_WIDTH, SV_HEIGHT);
    const down = ctx.createLinearGradient(0, 0, 0, SV_HEIGHT);
    down.addColorStop(0, 'rgba(0,0,0,0)');
    down.addColorStop(1, '#000000');
    ctx.fillStyle = down;
    ctx.fillRect(0, 0, SV_WIDTH, SV_HEIGHT);
  }, [hsv.h]);

  useEffect(() => {
    const ctx = hue.current?.getContext('2d');
    if (!ctx) return;
    const g = ctx.createLinearGradient(0, 0, SV_WIDTH, 0);
    for (const [at, c] of HUE_STOPS) g.addColorStop(at, c);
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, SV_WIDTH, HUE_HEIGHT);
  }, []);

  const commit = (next: Hsv) => {
    setHsv(next);
    onChange(hsvToHex(next));
  };
  const commitHex = (hex: string) => {
    setHsv(followColor(hsvRef.current, hex) ?? hsvRef.current);
    onChange(hex);
  };

  const hex = hsvToHex(hsv);
  const rgb = hexToRgb(hex);
  const hsl = rgbToHsl(rgb);
  const Dropper = eyeDropper();
  const field =
    'w-full min-w-0 rounded-md border border-black/10 bg-white/70 px-1.5 py-1 text-xs tabular-nums outline-none focus:border-accent-500 dark:border-white/10 dark:bg-white/5';

  return (
    <div className="flex w-[200px] flex-col gap-2" data-color-picker>
      <div className="relative cursor-crosshair overflow-hidden rounded-lg" style={{ width: SV_WIDTH, height: SV_HEIGHT }}>
        <canvas
          ref={sv}
          width={SV_WIDTH}
          height={SV_HEIGHT}
          data-testid="color-sv"
          className="block touch-none"
          onPointerDown={(e) => trackDrag(e, (fx, fy) => commit(colorAtSv(hsvRef.current.h, fx, fy)))}
        />
        <span
          className="pointer-events-none absolute h-4 w-4 -translate-x-1/2 -translate-y-1/2 rounded-full border-2 border-white shadow-[0_0_0_1px_rgba(0,0,0,0.35)]"
          style={{ left: `${hsv.s}%`, top: `${100 - hsv.v}%` }}
        />
      </div>
      <div className="relative overflow-hidden rounded-full" style={{ width: SV_WIDTH, height: HUE_HEIGHT }}>
        <canvas
          ref={hue}
          width={SV_WIDTH}
          height={HUE_HEIGHT}
          data-testid="color-hue"
          className="block cursor-pointer touch-none"
          onPointerDown={(e) => trackDrag(e, (fx) => commit({ ...hsvRef.current, h: 360 * fraction(fx) }))}
        />
        <span
          className="pointer-events-none absolute top-0 h-4 w-1.5 -translate-x-1/2 rounded-full border border-white shadow"
          style={{ left: `${(hsv.h / 360) * 100}%` }}
        />
      </div>
      <div className="flex items-center gap-1.5">
        <span className="h-7 w-7 shrink-0 rounded-md border border-black/10 dark:border-white/15" style={{ background: hex }} />
        {Dropper && (
          <button
            type="button"
            title={i18n.t('common:pickColorFromScreen')}
            className="glass-btn flex h-7 w-7 shrink-0 items-center justify-center"
            onClick={() => {
              new Dropper()
                .open()
                .then((r) => {
                  const picked = parseHexInput(r.sRGBHex);
                  if (picked) commitHex(picked);
                })
                .catch(() => {});
            }}
          >
            <PipetteIcon />
          </button>
        )}
        <div className="flex min-w-0 flex-1 gap-1">
          {mode === 'hex' && <HexField value={hex} className={field} onValid={commitHex} />}
          {mode === 'rgb' &&
            (['r', 'g', 'b'] as const).map((k) => (
              <NumberInput
                key={k}
                label={k.toUpperCase()}
                value={rgb[k]}
                className={field}
                onText={(t) => commitHex(rgbToHex({ ...rgb, [k]: readChannelInput(t, 0, 255) }))}
              />
            ))}
          {mode === 'hsl' &&
            (['h', 's', 'l'] as const).map((k) => (
              <NumberInput
                key={k}
                label={k.toUpperCase()}
                value={Math.round(hsl[k])}
                className={field}
                onText={(t) => {
                  const rounded = { h: Math.round(hsl.h), s: Math.round(hsl.s), l: Math.round(hsl.l) };
                  const next = { ...rounded, [k]: readChannelInput(t, 0, k === 'h' ? 360 : 100) };
                  commitHex(rgbToHex(hslToRgb(next)));
                }}
              />
            ))}
        </div>
        <button
          type="button"
          className="glass-btn h-7 shrink-0 px-1.5 text-[10px] font-semibold uppercase"
          title={i18n.t('common:switchColorMode', { mode: NEXT_MODE[mode].toUpperCase() })}
          onClick={() => setMode(NEXT_MODE[mode])}
        >
          {mode}
        </button>
      </div>
    </div>
  );
}

function HexField({ value, className, onValid }: { value: string; className: string; onValid(hex: string): void }) {
  const [text, setText] = useState(value);
  const focused = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(value);
  }, [value]);
  return (
    <input
      aria-label="HEX"
      className={`${className} font-mono`}
      value={text}
      spellCheck={false}
      onFocus={() => (focused.current = true)}
      onBlur={() => {
        focused.current = false;
        setText(value);
      }}
      onChange={(e) => {
        setText(e.target.value);
        const hex = parseHexInput(e.target.value);
        if (hex) onValid(hex);
      }}
    />
  );
}

function NumberInput({
  label,
  value,
  className,
  onText,
}: {
  label: string;
  value: number;
  className: string;
  onText(text: string): void;
}) {
  return (
    <label className="flex min-w-0 flex-1 flex-col items-center text-[9px] font-medium text-neutral-500">
      <input aria-label={label} className={`${className} text-center`} value={String(value)} onChange={(e) => onText(e.target.value)} />
      {label}
    </label>
  );
}

function PipetteIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="m2 22 1-1h3l9-9" />
      <path d="M3 21v-3l9-9" />
      <path d="m15 6 3.4-3.4a2.1 2.1 0 1 1 3 3L18 9l.4.4a2.1 2.1 0 1 1-3 3l-3.8-3.8a2.1 2.1 0 1 1 3-3l.4.4Z" />
    </svg>
  );
}
