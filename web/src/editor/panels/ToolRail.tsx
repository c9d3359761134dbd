import { useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useAnnotationStore } from '../stores/annotation-store';
import { useCanvasStore } from '../stores/canvas-store';
import { useCropStore } from '../stores/crop-store';
import { useTextSelectStore } from '../stores/text-select-store';
import { useUiStore } from '../stores/ui-store';
import type { Tool } from '../model/annotation';
import { icons } from '../../ui/icons';
import { railLabelPosition, ToolRailItems, type RailItemId } from './tool-items';
import { useWatermarkStore } from '../watermark/watermark-store';
import { WatermarkPopup, openWatermarkPopup } from '../watermark/WatermarkPopup';

const DOUBLE_CLICK_MS = 300;

/** What a click on a rail item does, in the order the editor expects. */
export function clickRailItem(id: RailItemId): void {
  const annotations = useAnnotationStore.getState();
  const crop = useCropStore.getState();
  useTextSelectStore.getState().disableTextSelectMode();
  if (id !== 'eyedropper' && annotations.isEyedropperActive) annotations.deactivateEyedropper();
  if (id === 'eyedropper') {
    if (crop.isCropping) crop.cancelCrop();
    if (useAnnotationStore.getState().isEyedropperActive) useAnnotationStore.getState().deactivateEyedropper();
    else useAnnotationStore.getState().activateEyedropper();
    return;
  }
  if (id === 'crop') {
    if (crop.isCropping) {
      crop.cancelCrop();
    } else if (useCanvasStore.getState().imageUrl) {
      useAnnotationStore.getState().setCurrentTool('select');
      useCropStore.getState().startCrop();
    }
    return;
  }
  if (crop.isCropping) crop.cancelCrop();
  useAnnotationStore.getState().setCurrentTool(id as Tool);
}

interface Hover {
  label: string;
  shortcut: string | null;
  rect: DOMRect;
}

function HoverLabel({ hover }: { hover: Hover }) {
  const el = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const h = el.current?.offsetHeight ?? 28;
    const w = el.current?.offsetWidth ?? 0;
    const p = railLabelPosition(hover.rect, h, window.innerHeight);
    const rtl = document.documentElement.dir === 'rtl';
    setPos({ left: rtl ? hover.rect.left - 8 - w : p.left, top: p.top });
  }, [hover]);
  return (
    <div
      ref={el}
      role="tooltip"
      data-testid="rail-label"
      className="pointer-events-none fixed z-[60] whitespace-nowrap rounded-md bg-neutral-900/90 px-2 py-1 text-xs font-medium text-white shadow-lg"
      style={pos ?? { visibility: 'hidden', left: 0, top: 0 }}
    >
      {hover.label}
      {hover.shortcut && <span className="ms-1 text-neutral-400">({hover.shortcut})</span>}
    </div>
  );
}

function RailButton({
  label,
  shortcut,
  active = false,
  disabled = false,
  onClick,
  onHover,
  children,
  testId,
  toggle = false,
}: {
  label: string;
  shortcut: string | null;
  active?: boolean;
  disabled?: boolean;
  onClick(): void;
  onHover(h: Hover | null): void;
  children: React.ReactNode;
  testId?: string;
  toggle?: boolean;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      aria-pressed={active}
      disabled={disabled}
      data-testid={testId}
      data-panel-toggle={toggle || undefined}
      className={`flex h-[34px] w-[34px] shrink-0 items-center justify-center rounded-lg transition-all duration-150 disabled:opacity-40 ${
        active
          ? 'bg-accent-500 text-white shadow-[0_4px_14px_rgba(168,85,247,0.45)]'
          : 'text-neutral-700 hover:bg-black/5 dark:text-neutral-200 dark:hover:bg-white/10'
      }`}
      onClick={onClick}
      onMouseEnter={(e) => onHover({ label, shortcut, rect: e.currentTarget.getBoundingClientRect() })}
      onMouseLeave={() => onHover(null)}
    >
      {children}
    </button>
  );
}

export function ToolRail() {
  const { t } = useTranslation('toolbar');
  const hasImage = useCanvasStore((s) => !!s.imageUrl);
  const currentTool = useAnnotationStore((s) => s.currentTool);
  const eyedropper = useAnnotationStore((s) => s.isEyedropperActive);
  const isCropping = useCropStore((s) => s.isCropping);
  const collapsed = useUiStore((s) => s.isToolbarCollapsed);
  const layersOpen = useUiStore((s) => s.isLayerPanelOpen);
  const watermarkOn = useWatermarkStore((s) => s.enabled);
  const [hover, setHover] = useState<Hover | null>(null);
  const lastBackgroundClick = useRef(0);

  const title = !hasImage ? t('loadImageFirst') : collapsed ? t('doubleClickToExpand') : t('doubleClickToCollapse');
  const onBackgroundClick = (e: React.MouseEvent) => {
    if ((e.target as Element).closest('button')) return;
    const now = e.timeStamp || performance.now();
    if (now - lastBackgroundClick.current < DOUBLE_CLICK_MS) {
      lastBackgroundClick.current = 0;
      useUiStore.getState().toggleToolbarCollapsed();
    } else {
      lastBackgroundClick.current = now;
    }
  };

  return (
    <nav
      aria-label={t('tools.select')}
      title={title}
      data-testid="tool-rail"
      data-collapsed={collapsed ? 'true' : 'false'}
      className={`sidebar-glass glass flex w-12 shrink-0 flex-col items-center gap-0.5 overflow-y-auto py-1.5 scrollbar-hide transition-all duration-300 ${
        hasImage ? '' : 'pointer-events-none opacity-50'
      } ${collapsed ? 'self-start' : ''}`}
      onClick={onBackgroundClick}
      onScroll={() => setHover(null)}
    >
      {collapsed ? (
        <RailButton label={t('expandToolbarShortcut', { shortcut: '[ key' })} shortcut={null} onClick={() => useUiStore.getState().toggleToolbarCollapsed()} onHover={setHover} testId="rail-expand">
          <icons.menu />
        </RailButton>
      ) : (
        <>
          {ToolRailItems.map((item, i) => {
            if (item === 'divider') return <span key={`d${i}`} className="my-0.5 h-px w-6 shrink-0 bg-black/10 dark:bg-white/10" aria-hidden="true" />;
            const Icon = icons[item.id];
            const active =
              item.id === 'crop' ? isCropping : item.id === 'eyedropper' ? eyedropper : currentTool === item.id && !isCropping;
            return (
              <RailButton
                key={item.id}
                label={t(`tools.${item.id}`)}
                shortcut={item.shortcut}
                active={active}
                disabled={item.id === 'crop' && !hasImage}
                testId={`tool-${item.id}`}
                onClick={() => clickRailItem(item.id)}
                onHover={setHover}
              >
                <Icon />
              </RailButton>
            );
          })}
          <span className="my-0.5 h-px w-6 shrink-0 bg-black/10 dark:bg-white/10" aria-hidden="true" />
          <RailButton label={t('watermark')} shortcut={null} active={watermarkOn} testId="rail-watermark" onClick={() => openWatermarkPopup(t('watermarkPlaceholder'))} onHover={setHover}>
            <icons.watermark />
          </RailButton>
          <RailButton
            label={t('layers')}
            shortcut="G"
            active={layersOpen}
            testId="rail-layers"
            toggle
            onClick={() => useUiStore.getState().toggleLayerPanel()}
            onHover={setHover}
          >
            <icons.layers />
          </RailButton>
          <span className="min-h-2 flex-1" aria-hidden="true" />
          <RailButton label={t('collapseToolbarShortcut', { shortcut: '[ key' })} shortcut={null} onClick={() => useUiStore.getState().toggleToolbarCollapsed()} onHover={setHover} testId="rail-collapse">
            <icons.chevronLeft />
          </RailButton>
        </>
      )}
      {hover && <HoverLabel hover={hover} />}
      <WatermarkPopup />
    </nav>
  );
}
