import { useTranslation } from 'react-i18next';
import { useAnnotationStore } from '../stores/annotation-store';
import { useUiStore } from '../stores/ui-store';
import { FloatingPanel } from './FloatingPanel';
import { icons } from '../../ui/icons';
import { layerRows } from './layer-rows';

const LAYER_DEFAULT_POSITION = { x: 0, y: 32 };

export function LayerPanel() {
  const { t } = useTranslation('toolbar');
  const open = useUiStore((s) => s.isLayerPanelOpen);
  const annotations = useAnnotationStore((s) => s.annotations);
  const selectedId = useAnnotationStore((s) => s.selectedId);
  const rows = layerRows(annotations, (type, label) => t(`sidebar:layerTypes.${type}`, { defaultValue: label }));
  const hasSelection = selectedId !== null && annotations.some((a) => a.id === selectedId);
  const a = useAnnotationStore.getState;
  const small = 'flex h-6 w-6 shrink-0 items-center justify-center rounded-md text-neutral-500 hover:bg-black/5 disabled:opacity-30 dark:text-neutral-400 dark:hover:bg-white/10';

  return (
    <FloatingPanel
      isOpen={open}
      onClose={() => useUiStore.getState().setLayerPanelOpen(false)}
      position="right"
      title={t('layers')}
      icon={<icons.layers size={14} />}
      panelId="layer-panel"
      minimizable
      defaultPosition={LAYER_DEFAULT_POSITION}
    >
      <div className="flex flex-col gap-2" data-testid="layer-panel">
        <div className="flex gap-1.5">
          <button type="button" disabled={!hasSelection} className="glass-btn h-7 flex-1 text-xs disabled:opacity-40" onClick={() => selectedId && a().moveToFront(selectedId)}>
            {t('bringToFront')}
          </button>
          <button type="button" disabled={!hasSelection} className="glass-btn h-7 flex-1 text-xs disabled:opacity-40" onClick={() => selectedId && a().moveToBack(selectedId)}>
            {t('sendToBack')}
          </button>
        </div>
        {rows.length === 0 ? (
          <p className="py-4 text-center text-xs text-neutral-500">{t('noAnnotations')}</p>
        ) : (
          <ul className="flex flex-col gap-0.5" role="list">
            {rows.map((r) => (
              <li
                key={r.id}
                data-layer-id={r.id}
                aria-selected={r.id === selectedId}
                className={`flex cursor-pointer items-center gap-1.5 rounded-lg px-1.5 py-1 text-xs ${r.id === selectedId ? 'bg-accent-500/15 ring-1 ring-accent-500/40' : 'hover:bg-black/5 dark:hover:bg-white/5'} ${r.visible ? '' : 'opacity-50'}`}
                onClick={() => a().setSelectedId(r.id)}
              >
                <button
                  type="button"
                  title={t('toggleVisibility')}
                  aria-label={t('toggleVisibility')}
                  className={small}
                  onClick={(e) => {
                    e.stopPropagation();
                    a().toggleVisibility(r.id);
                  }}
                >
                  {r.visible ? <icons.eye size={14} /> : <icons.eyeOff size={14} />}
                </button>
                <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: r.color }} aria-hidden="true" />
                <span className="min-w-0 flex-1 truncate" data-layer-label>
                  {r.label}
                </span>
                <button
                  type="button"
                  title={t('moveUp')}
                  aria-label={t('moveUp')}
                  disabled={!r.canMoveUp}
                  className={small}
                  onClick={(e) => {
                    e.stopPropagation();
                    a().moveUp(r.id);
                  }}
                >
                  <icons.up size={14} />
                </button>
                <button
                  type="button"
                  title={t('moveDown')}
                  aria-label={t('moveDown')}
                  disabled={!r.canMoveDown}
                  className={small}
                  onClick={(e) => {
                    e.stopPropagation();
                    a().moveDown(r.id);
                  }}
                >
                  <icons.down size={14} />
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </FloatingPanel>
  );
}
