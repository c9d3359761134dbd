import { useEffect, useRef, useState } from 'react';
import i18n from '../../i18n';
import { icons } from '../../ui/icons';

export const SEARCH_DEBOUNCE_MS = 300;

/**
 * A search box whose text follows every keystroke while the store hears of it 300 ms after the
 * last one; clearing empties both at once.
 */
export function SearchField({ value, onSearch, placeholder }: { value: string; onSearch(q: string): void; placeholder: string }) {
  const [text, setText] = useState(value);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  useEffect(() => {
    if (!timer.current) setText(value);
  }, [value]);
  return (
    <div className="relative">
      <input
        type="search"
        value={text}
        placeholder={placeholder}
        aria-label={placeholder}
        className="h-8 w-full rounded-lg border border-black/10 bg-white/60 px-2.5 pe-7 text-xs outline-none focus:border-accent-500 dark:border-white/10 dark:bg-white/5"
        onChange={(e) => {
          const q = e.target.value;
          setText(q);
          if (timer.current) clearTimeout(timer.current);
          timer.current = setTimeout(() => {
            timer.current = null;
            onSearch(q);
          }, SEARCH_DEBOUNCE_MS);
        }}
      />
      {text && (
        <button
          type="button"
          aria-label={i18n.t('toolbar:clear')}
          className="absolute end-1.5 top-1/2 -translate-y-1/2 rounded p-0.5 text-neutral-500 hover:bg-black/5"
          onClick={() => {
            if (timer.current) clearTimeout(timer.current);
            timer.current = null;
            setText('');
            onSearch('');
          }}
        >
          <icons.close size={12} />
        </button>
      )}
    </div>
  );
}
