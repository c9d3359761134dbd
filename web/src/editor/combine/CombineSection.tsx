// The combine section of the Export panel: collect screenshots one at a time, then make one image
// of them that replaces the editor's screenshot.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { showToast } from '../../ui/toast-store';
import { useCanvasStore } from '../stores/canvas-store';
import { combineScreenshots } from './combine';
import { MAX_COMBINE_ITEMS, useCombineStore, type CombineLayout } from './combine-store';

export const COMBINE_GAP = 24;
export const COMBINE_BACKGROUND = '#ffffff';

/** Adds the editor's plain screenshot to the list, telling the user how it went. */
export function addCurrentScreenshot(t: (key: string, o?: Record<string, unknown>) => string): boolean {
  const title = t('combineScreenshots');
  const c = useCanvasStore.getState();
  if (!c.imageBytes || !(c.originalWidth > 0 && c.originalHeight > 0)) {
    showToast.error(title, t('combineNoImage'));
    return false;
  }
  const id = useCombineStore.getState().addItem({ bytes: c.imageBytes, width: c.originalWidth, height: c.originalHeight });
  if (!id) {
    showToast.error(title, t('combineLimitReached'));
    return false;
  }
  showToast.success(title, t('combineAdded', { count: useCombineStore.getState().items.length }), undefined, { respectPreference: true });
  return true;
}

/** Combines the list into the editor's screenshot; false (with a toast) when it cannot. */
export async function createCombinedImage(t: (key: string, o?: Record<string, unknown>) => string): Promise<boolean> {
  const title = t('combineScreenshots');
  const { items, layout } = useCombineStore.getState();
  if (items.length < 2) {
    showToast.error(title, t('combineNeedTwo'));
    return false;
  }
  try {
    const out = await combineScreenshots(items, { layout, gap: COMBINE_GAP, background: COMBINE_BACKGROUND });
    useCanvasStore.getState().setImageFromBytes(out.bytes, out.width, out.height);
    setTimeout(() => useCanvasStore.getState().fitToView(), 50);
    showToast.success(title, t('combineCreated', { count: items.length }), undefined, { respectPreference: true });
    return true;
  } catch (e) {
    console.error('[ExportPanel:combineScreenshots]', e);
    showToast.error(title, t('combineFailed'));
    return false;
  }
}

export function CombineSection({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation('sidebar');
  const items = useCombineStore((s) => s.items);
  const layout = useCombineStore((s) => s.layout);
  const hasImage = useCanvasStore((s) => !!s.imageBytes && s.originalWidth > 0 && s.originalHeight > 0);
  const [combining, setCombining] = useState(false);
  const off = disabled || combining;
  const tr = (key: string, o?: Record<string, unknown>) => t(key, o);
  const layouts: [CombineLayout, string][] = [
    ['auto', t('combineAuto')],
    ['horizontal', t('combineRow')],
    ['vertical', t('combineColumn')],
  ];
  return (
    <section className="glass-flat flex flex-col gap-2 rounded-xl px-2.5 py-2" data-testid="combine-section">
      <div className="flex items-center justify-between text-xs font-medium">
        <span>{t('combineScreenshots')}</span>
        <span className="text-neutral-500" data-testid="combine-count">{`${items.length}/${MAX_COMBINE_ITEMS}`}</span>
      </div>
      <p className="text-[11px] text-neutral-500">{t('combineHint')}</p>
      <div className="flex gap-1">
        {layouts.map(([id, name]) => (
          <button key={id} type="button" disabled={off} aria-pressed={layout === id} className={`glass-btn h-7 flex-1 text-xs disabled:opacity-50 ${layout === id ? 'glass-btn-active' : ''}`} onClick={() => useCombineStore.getState().setLayout(id)}>
            {name}
          </button>
        ))}
      </div>
      {items.length === 0 ? (
        <p className="text-[11px] text-neutral-500">{t('combineEmpty')}</p>
      ) : (
        <ul className="flex flex-col gap-1" data-testid="combine-list">
          {items.map((it) => (
            <li key={it.id} className="flex items-center justify-between gap-2 text-xs">
              <span className="truncate">{it.label}</span>
              <span className="text-[11px] text-neutral-500">{t('combineItemMeta', { width: it.width, height: it.height })}</span>
              <button type="button" disabled={off} title={t('combineRemove')} className="glass-btn h-6 px-2 text-[11px] disabled:opacity-50" onClick={() => useCombineStore.getState().removeItem(it.id)}>
                {t('remove')}
              </button>
            </li>
          ))}
        </ul>
      )}
      <button type="button" data-testid="combine-add" disabled={off || !hasImage || items.length >= MAX_COMBINE_ITEMS} className="glass-btn h-8 text-xs font-medium disabled:opacity-50" onClick={() => addCurrentScreenshot(tr)}>
        {t('combineAddCurrent')}
      </button>
      <button
        type="button"
        data-testid="combine-create"
        disabled={off || items.length < 2}
        className="flex h-8 items-center justify-center gap-1.5 rounded-lg bg-accent-500 text-xs font-medium text-white hover:bg-accent-600 disabled:opacity-50"
        onClick={async () => {
          setCombining(true);
          try {
            await createCombinedImage(tr);
          } finally {
            setCombining(false);
          }
        }}
      >
        {combining ? (
          <>
            <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" aria-hidden="true" /> {t('combineCreating')}
          </>
        ) : (
          t('combineCreate')
        )}
      </button>
      {items.length > 0 && (
        <button type="button" disabled={off} className="glass-btn h-7 text-xs disabled:opacity-50" onClick={() => useCombineStore.getState().clearItems()}>
          {t('combineClear')}
        </button>
      )}
    </section>
  );
}
