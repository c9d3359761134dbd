import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';

export interface SelectOption<V extends string = string> {
  value: V;
  label: string;
}

export const LIST_GAP = 4;
export const WINDOW_MARGIN = 8;
const LIST_MAX_HEIGHT_REM = 12;

/** Where the list opens: below the button, or above it when it would come too near the bottom. */
export function listPosition(
  button: { top: number; bottom: number; left: number; width: number },
  listHeight: number,
  windowHeight: number,
): { top: number; left: number; width: number; above: boolean } {
  const below = button.bottom + LIST_GAP;
  if (below + listHeight > windowHeight - WINDOW_MARGIN) {
    return { top: Math.max(WINDOW_MARGIN, button.top - LIST_GAP - listHeight), left: button.left, width: button.width, above: true };
  }
  return { top: below, left: button.left, width: button.width, above: false };
}

function scrollParent(el: HTMLElement | null): HTMLElement | Window {
  for (let p = el?.parentElement; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (/(auto|scroll)/.test(style.overflowY + style.overflow)) return p;
  }
  return window;
}

export interface CustomSelectProps<V extends string = string> {
  options: SelectOption<V>[];
  value: V;
  onChange(value: V): void;
  ariaLabel?: string;
  className?: string;
}

export function CustomSelect<V extends string = string>({ options, value, onChange, ariaLabel, className = '' }: CustomSelectProps<V>) {
  const uid = useId().replace(/[^a-zA-Z0-9_-]/g, '');
  const listId = `custom-select-${uid}-listbox`;
  const optionId = (i: number) => `custom-select-${uid}-option-${i}`;
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [pos, setPos] = useState<{ top: number; left: number; width: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const selectedIndex = options.findIndex((o) => o.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;

  const place = useCallback(() => {
    const b = button.current?.getBoundingClientRect();
    if (!b) return;
    const remPx = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    const height = Math.min(list.current?.scrollHeight ?? options.length * 32, LIST_MAX_HEIGHT_REM * remPx);
    setPos(listPosition(b, height, window.innerHeight));
  }, [options.length]);

  const openList = () => {
    setHighlight(selectedIndex >= 0 ? selectedIndex : 0);
    setOpen(true);
  };
  const choose = (i: number) => {
    const o = options[i];
    if (o) onChange(o.value);
    setOpen(false);
  };

  useLayoutEffect(() => {
    if (!open) return;
    place();
    const raf = requestAnimationFrame(place);
    window.addEventListener('resize', place);
    return () => {
      cancelAnimationFrame(raf);
      window.removeEventListener('resize', place);
    };
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      const t = e.target as Node;
      if (button.current?.contains(t) || list.current?.contains(t)) return;
      setOpen(false);
    };
    const scroller = scrollParent(button.current);
    const scrolled = () => setOpen(false);
    document.addEventListener('mousedown', down);
    scroller.addEventListener('scroll', scrolled);
    return () => {
      document.removeEventListener('mousedown', down);
      scroller.removeEventListener('scroll', scrolled);
    };
  }, [open]);

  useEffect(() => {
    if (open) document.getElementById(optionId(highlight))?.scrollIntoView?.({ block: 'nearest' });
    // optionId is stable for this component.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, highlight]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    switch (e.key) {
      case 'ArrowDown':
        e.preventDefault();
        if (!open) openList();
        else setHighlight((h) => Math.min(options.length - 1, h + 1));
        break;
      case 'ArrowUp':
        e.preventDefault();
        if (!open) openList();
        else setHighlight((h) => Math.max(0, h - 1));
        break;
      case 'Enter':
      case ' ':
        e.preventDefault();
        if (!open) openList();
        else choose(highlight);
        break;
      case 'Escape':
        if (open) {
          e.preventDefault();
          e.stopPropagation();
          setOpen(false);
        }
        break;
      case 'Tab':
        setOpen(false);
        break;
    }
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        role="combobox"
        aria-label={ariaLabel}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={open ? optionId(highlight) : undefined}
        className={`glass-btn flex w-full items-center justify-between gap-2 px-2.5 py-1.5 text-left text-xs ${className}`}
        onClick={() => (open ? setOpen(false) : openList())}
        onKeyDown={onKeyDown}
      >
        <span className="truncate">{selected?.label ?? ''}</span>
        <svg
          width="12"
          height="12"
          viewBox="0 0 24 24"
          fill="none"
          stroke="currentColor"
          strokeWidth="2"
          className={`shrink-0 transition-transform ${open ? 'rotate-180' : ''}`}
          aria-hidden="true"
        >
          <path d="m6 9 6 6 6-6" />
        </svg>
      </button>
      {open &&
        createPortal(
          <ul
            ref={list}
            id={listId}
            role="listbox"
            data-panel-portal
            className="glass-heavy scrollbar-hide fixed z-[1000] max-h-[12rem] overflow-y-auto rounded-lg p-1 text-xs"
            style={pos ? { top: pos.top, left: pos.left, width: pos.width } : { visibility: 'hidden' }}
          >
            {options.map((o, i) => (
              <li
                key={o.value}
                id={optionId(i)}
                role="option"
                aria-selected={o.value === value}
                className={`flex cursor-pointer items-center justify-between rounded-md px-2 py-1.5 ${i === highlight ? 'bg-accent-500/15' : ''}`}
                onMouseEnter={() => setHighlight(i)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(i)}
              >
                <span className="truncate">{o.label}</span>
                {o.value === value && <span aria-hidden="true">✓</span>}
              </li>
            ))}
          </ul>,
          document.body,
        )}
    </>
  );
}
