import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { currentFont, FontOptions } from '../../ui/fonts';

export function FontPicker({ value, onChange }: { value: string; onChange(family: string): void }) {
  const { t } = useTranslation('common');
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const current = currentFont(value);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [open]);
  const choose = (family: string) => {
    const loading = document.fonts?.load?.(`16px "${family}"`);
    Promise.resolve(loading)
      .catch(() => {})
      .then(() => {
        onChange(family);
        setOpen(false);
      });
  };
  return (
    <div ref={root} className="relative flex flex-col gap-1">
      <span className="text-xs font-medium text-neutral-600 dark:text-neutral-300">{t('font')}</span>
      <button
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        className="glass-btn flex h-8 items-center justify-between px-2.5 text-sm"
        style={{ fontFamily: current.value }}
        onClick={() => setOpen(!open)}
      >
        {current.label}
        <span aria-hidden="true" className="text-xs opacity-60">
          ▾
        </span>
      </button>
      {open && (
        <ul role="listbox" className="glass-heavy absolute top-full z-10 mt-1 max-h-[12rem] w-full overflow-y-auto rounded-lg p-1">
          {FontOptions.map((o) => (
            <li
              key={o.id}
              role="option"
              aria-selected={o.id === current.id}
              className={`cursor-pointer rounded-md px-2 py-1 text-sm hover:bg-black/5 dark:hover:bg-white/10 ${o.id === current.id ? 'bg-accent-500/15' : ''}`}
              style={{ fontFamily: o.value }}
              onClick={() => choose(o.value)}
            >
              {o.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
