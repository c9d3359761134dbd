// The canvas menu of the right mouse button: copy the composed image, quick save, save as.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

export const CONTEXT_MENU_MIN_WIDTH = 180;

export interface MenuEntry {
  id: 'copyImage' | 'quickSave' | 'saveAs';
  icon: string;
  label: string;
}

/** Where a menu of this size goes: at the point, moved left or up by its own size where it would leave the window. */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  viewportWidth: number,
  viewportHeight: number,
): { left: number; top: number } {
  return {
    left: x + width > viewportWidth ? Math.max(0, x - width) : x,
    top: y + height > viewportHeight ? Math.max(0, y - height) : y,
  };
}

export interface CanvasContextMenuProps {
  /** The pointer position in window coordinates. */
  at: { x: number; y: number };
  onChoose(id: MenuEntry['id']): void;
  onClose(): void;
}

export function CanvasContextMenu({ at, onChoose, onClose }: CanvasContextMenuProps) {
  const { t } = useTranslation('canvas');
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number }>({ left: at.x, top: at.y });
  const entries: MenuEntry[] = [
    { id: 'copyImage', icon: '📋', label: t('contextMenu.copyImage', { defaultValue: 'Copy Image' }) },
    { id: 'quickSave', icon: '💾', label: t('contextMenu.quickSave', { defaultValue: 'Quick Save' }) },
    { id: 'saveAs', icon: '📁', label: t('contextMenu.saveAs', { defaultValue: 'Save As...' }) },
  ];

  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPlace(placeMenu(at.x, at.y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [at.x, at.y]);

  useEffect(() => {
    const onPress = (e: MouseEvent) => {
      if (!menu.current?.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        onClose();
      }
    };
    // Listening starts on the next tick, so that the press that opened the menu does not close it.
    const start = setTimeout(() => {
      window.addEventListener('mousedown', onPress, true);
      window.addEventListener('keydown', onKey, true);
    }, 0);
    return () => {
      clearTimeout(start);
      window.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [onClose]);

  return (
    <div
      ref={menu}
      role="menu"
      data-testid="canvas-context-menu"
      className="glass"
      onContextMenu={(e) => e.preventDefault()}
      style={{
        position: 'fixed',
        left: place.left,
        top: place.top,
        minWidth: CONTEXT_MENU_MIN_WIDTH,
        zIndex: 1000,
        padding: 4,
        borderRadius: 10,
        display: 'flex',
        flexDirection: 'column',
        boxShadow: '0 8px 24px rgba(0,0,0,0.25)',
      }}
    >
      {entries.map((e) => (
        <button
          key={e.id}
          type="button"
          role="menuitem"
          data-menu-entry={e.id}
          className="flex items-center gap-2 rounded-md px-3 py-2 text-left text-[13px] hover:bg-black/5 dark:hover:bg-white/10"
          onClick={() => {
            onClose();
            onChoose(e.id);
          }}
        >
          <span aria-hidden="true">{e.icon}</span>
          <span>{e.label}</span>
        </button>
      ))}
    </div>
  );
}
