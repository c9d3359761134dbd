// The Quick Markup view: one captured region to annotate with six tools, a movable crop frame,
// and the actions Cancel, Undo, Redo, Save and "Copy and Close". It runs in the promoted overlay
// window and in the quick-markup page; the native coordinator owns the session throughout.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type Konva from 'konva';
import { Group, Image as KImage, Layer, Rect as KRect, Stage, Transformer } from 'react-konva';
import type { KonvaEventObject } from 'konva/lib/Node';
import type { QuickMarkupSessionView as NativeSessionView } from '../lib/capture-session-api';
import type { QuickMarkupTool, Rect, Tool } from '../editor/model/annotation';
import {
  AnnotationDocumentProvider,
  useAnnotationDocument,
  useAnnotationDocumentStore,
} from '../editor/stores/annotation-document';
import {
  createQuickMarkupDocument,
  type QuickMarkupDocumentOwner,
  type QuickMarkupFinalizeCopy,
} from '../editor/stores/quick-markup-document';
import { useSettingsStore } from '../stores/settings-store';
import { formatHotkey, getOS, type OperatingSystem } from '../ui/hotkeys';
import { createFinalizer, COPY_FAILED, SAVE_FAILED, type FinalizationController, type QuickMarkupFinalizeError } from './finalize';
import { AnnotationLayer } from '../editor/canvas/AnnotationLayer';
import { PreviewShape } from '../editor/canvas/PreviewShape';
import { TextEditOverlay, TextInputOverlay } from '../editor/canvas/TextOverlays';
import { useDrawingController } from '../editor/canvas/drawing-controller';
import { installFrameGuard } from '../editor/canvas/frame-guard';
import { sourceSignature } from '../editor/canvas/effects';
import type { AnnotationViewport } from '../editor/canvas/viewport';
import { renderQuickMarkupPng } from '../editor/export/stage-export';
import { dataUrlToBytes } from '../editor/export/encode';
import { saveImageToLocation } from '../editor/export/save';
import { useExportSettings } from '../editor/export/export-settings';
import { actionTooltipId, fitLayout, placeToolbars, railTooltipSide, settleCrop, type Size } from './layout';

// A layer that cannot be drawn must not stop the others from drawing.
installFrameGuard();

const MASK = 'rgba(2, 6, 23, 0.58)';
const TOOLS: { tool: QuickMarkupTool; key: string; icon: ReactNode }[] = [
  { tool: 'select', key: 'select', icon: <path d="M5 3l14 8-6 2-2 6z" /> },
  { tool: 'arrow', key: 'arrow', icon: <path d="M5 19L19 5M9 5h10v10" /> },
  { tool: 'rectangle', key: 'rectangle', icon: <rect x="4" y="6" width="16" height="12" rx="1" /> },
  { tool: 'freehand', key: 'pen', icon: <path d="M4 20c4-1 5-6 8-9s6-4 8-7" /> },
  { tool: 'text', key: 'text', icon: <path d="M5 6V4h14v2M12 4v16M9 20h6" /> },
  { tool: 'blur', key: 'blur', icon: <><circle cx="12" cy="12" r="7" /><path d="M12 5v14" /></> },
];

type Operation = 'copy' | 'save' | 'cancel' | null;

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

/** "Esc" for Escape; otherwise the shared formatter (symbols without separator on macOS). */
export function shortcutText(shortcut: string, os: OperatingSystem = getOS()): string {
  if (shortcut === 'Escape') return 'Esc';
  return os === 'macos' ? formatHotkey(shortcut, { os, useSymbols: true, separator: '' }) : formatHotkey(shortcut, { os });
}

/**
 * The finished image: the crop of the stage drawn at source size and scale 1, editing aids
 * hidden. The stage is given the source's size for the drawing, so that a view scaled down to
 * fit the window still renders the whole crop.
 */
export function renderAtSourceSize(stage: Konva.Stage, doc: QuickMarkupFinalizeCopy): string {
  const size = stage.size();
  stage.size({ width: doc.source.width, height: doc.source.height });
  try {
    return renderQuickMarkupPng(stage, { source: doc.source, annotations: doc.annotations, sourceSignature: sourceSignature(doc.source) }, doc.cropRect, 1);
  } finally {
    stage.size(size);
  }
}

// Inputs that take typed text; a slider, a colour well or a check box keeps the view's keys.
const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'email', 'password', 'tel', 'number']);

/** Focus in a text field: a text input, a text area or an editable element. */
export function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea' || el.isContentEditable === true) return true;
  return tag === 'input' && TEXT_INPUT_TYPES.has(((el as HTMLInputElement).type || 'text').toLowerCase());
}

export function QuickMarkupView({ session, finalizer }: { session: NativeSessionView; finalizer?: FinalizationController }) {
  const [owner, setOwner] = useState<QuickMarkupDocumentOwner | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let made: QuickMarkupDocumentOwner | null = null;
    try {
      made = createQuickMarkupDocument(session);
      setOwner(made);
    } catch (e) {
      console.error('[QuickMarkup:document]', e);
      setFailed(true);
    }
    return () => {
      setOwner(null);
      if (made && !made.disposed) made.dispose();
    };
  }, [session]);
  const { t } = useTranslation('toolbar');
  if (failed) return <Centered role="alert">{t('markupUnavailable')}</Centered>;
  if (!owner || owner.sessionId !== session.sessionId) {
    return <span role="status" style={{ position: 'fixed', opacity: 0 }}>{t('markupProgress.starting')}</span>;
  }
  return (
    <AnnotationDocumentProvider store={owner.store}>
      <AutomationHandle owner={owner} />
      <MarkupScreen owner={owner} sessionId={session.sessionId} finalizer={finalizer} />
    </AnnotationDocumentProvider>
  );
}

/**
 * Under WebDriver automation only, the session's document is reachable from the page so that
 * end-to-end tests can read what real pointer input created. A normal start never sets it.
 */
function AutomationHandle({ owner }: { owner: QuickMarkupDocumentOwner }) {
  useEffect(() => {
    if (typeof navigator === 'undefined' || !navigator.webdriver) return;
    const g = globalThis as { __pixmaronQuickMarkup?: unknown };
    g.__pixmaronQuickMarkup = owner.store;
    return () => {
      if (g.__pixmaronQuickMarkup === owner.store) delete g.__pixmaronQuickMarkup;
    };
  }, [owner]);
  return null;
}

export function Centered({ children, role }: { children: ReactNode; role: 'status' | 'alert' }) {
  return (
    <div style={{ position: 'fixed', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center', background: '#070b14' }}>
      <div role={role} aria-live={role === 'status' ? 'polite' : undefined} style={{ padding: '12px 18px', borderRadius: 12, background: '#111827', color: '#e5e7eb', fontSize: 14 }}>
        {children}
      </div>
    </div>
  );
}

function MarkupScreen({ owner, sessionId, finalizer }: { owner: QuickMarkupDocumentOwner; sessionId: string; finalizer?: FinalizationController }) {
  const { t } = useTranslation('toolbar');
  const store = useAnnotationDocumentStore();
  const source = useAnnotationDocument((d) => d.source);
  const cropRect = useAnnotationDocument((d) => d.cropRect);
  const currentTool = useAnnotationDocument((d) => d.currentTool);
  const toolSettings = useAnnotationDocument((d) => d.toolSettings);
  const canUndo = useAnnotationDocument((d) => d.canUndo);
  const canRedo = useAnnotationDocument((d) => d.canRedo);
  const selectedId = useAnnotationDocument((d) => d.selectedId);

  const box = useRef<HTMLDivElement>(null);
  const [viewport, setViewport] = useState<Size>({ width: 1, height: 1 });
  const [measured, setMeasured] = useState(false);
  const [stage, setStage] = useState<Konva.Stage | null>(null);
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const [op, setOp] = useState<Operation>(null);
  const [status, setStatus] = useState('');
  const settingsBar = useRef<HTMLDivElement>(null);
  const [settingsSize, setSettingsSize] = useState<Size | null>(null);
  const frame = useRef<Konva.Rect>(null);
  const transformer = useRef<Konva.Transformer>(null);

  useLayoutEffect(() => {
    const measure = () => {
      const r = box.current?.getBoundingClientRect();
      if (r) {
        setViewport({ width: r.width, height: r.height });
        setMeasured(true);
      }
    };
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    if (ro && box.current) ro.observe(box.current);
    window.addEventListener('resize', measure);
    return () => {
      ro?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, []);

  useEffect(() => {
    const el = source.imageElement;
    if (!el) return;
    if (el.complete && el.naturalWidth > 0) setImage(el);
    else el.onload = () => setImage(el);
  }, [source]);

  const layout = useMemo(() => fitLayout(viewport, source.width, source.height, cropRect), [viewport, source, cropRect]);
  const { scale } = layout;

  useLayoutEffect(() => {
    const el = settingsBar.current;
    if (!el) {
      setSettingsSize(null);
      return;
    }
    const r = el.getBoundingClientRect();
    setSettingsSize((old) => (old && old.width === r.width && old.height === r.height ? old : { width: r.width, height: r.height }));
  });
  const placement = useMemo(() => placeToolbars(layout, settingsSize), [layout, settingsSize]);

  const controller = useMemo<FinalizationController>(
    () =>
      finalizer ??
      createFinalizer(
        sessionId,
        {
          render: async (doc) => {
            if (!stage) throw new Error('Drawing stage is not ready');
            return dataUrlToBytes(renderAtSourceSize(stage, doc));
          },
          save: async (bytes, doc) => {
            // The export settings as stored now (the main window may have changed them since
            // this page loaded), so that the name follows them and the writes below change only
            // the counter and the last save path of the stored document.
            const exportSettings = useExportSettings;
            await exportSettings.persist.rehydrate();
            const s = useSettingsStore.getState();
            const ex = exportSettings.getState();
            const saved = await saveImageToLocation({
              format: 'png',
              saveLocation: s.saveLocation,
              customSavePath: s.customSavePath ?? null,
              filenameTemplate: ex.filenameTemplate,
              counter: ex.freshCounter(),
              width: doc.cropRect.width,
              height: doc.cropRect.height,
              bytes,
            });
            const path = saved.savedPath.replace(/^\\\\\?\\/, '');
            await exportSettings.persist.rehydrate();
            exportSettings.getState().incrementCounter();
            exportSettings.getState().setLastSavePath(path);
            return path;
          },
        },
        stage !== null,
      ),
    [finalizer, sessionId, stage],
  );
  const available = controller.canFinalize && !!controller.copy && !!controller.save && !!controller.cancel;
  const busy = op !== null;

  const failedWith = (e: unknown, fallback: string) => {
    const err = e as QuickMarkupFinalizeError;
    const message = err?.message === COPY_FAILED ? t('messages:quickMarkupCopyFailed') : err?.message === SAVE_FAILED ? t('messages:quickMarkupSaveFailed') : err?.message || fallback;
    setStatus(message);
    if (!err?.sessionLocked) setOp(null);
  };

  const copy = useCallback(async () => {
    if (busy || !available) return;
    setOp('copy');
    const progress = t('markupProgress.copying');
    setStatus(progress);
    try {
      await controller.copy(owner.prepareForFinalize(), { onProgress: () => setStatus(`${progress} 15s`) });
    } catch (e) {
      failedWith(e, t('messages:quickMarkupCopyFailed'));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [busy, available, controller, owner]);

  const save = useCallback(async () => {
    if (busy || !available) return;
    setOp('save');
    setStatus(t('markupProgress.saving'));
    try {
      await controller.save(owner.prepareForFinalize());
    } catch (e) {
      failedWith(e, t('messages:quickMarkupSaveFailed'));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [busy, available, controller, owner]);

  const cancel = useCallback(async () => {
    if (busy || !available) return;
    setOp('cancel');
    try {
      await controller.cancel();
      if (!owner.disposed) owner.cancel();
    } catch (e) {
      failedWith(e, 'internal');
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [busy, available, controller, owner]);

  const chooseTool = (tool: QuickMarkupTool, label: string) => {
    if (busy || owner.disposed) return;
    store.getState().setCurrentTool(tool as Tool);
    setStatus(t('toolActive', { tool: label }));
  };

  // Keyboard: one listener on the window.
  const latest = useRef({ copy, save, cancel, busy, cancelDrag: (): boolean => false });
  latest.current = { copy, save, cancel, busy, cancelDrag: () => cancelDragRef.current() };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const now = latest.current;
      if (now.busy || e.isComposing || owner.disposed) return;
      const mod = e.ctrlKey || e.metaKey;
      if (e.key === 'Escape') {
        e.preventDefault();
        // Escape while the button is still held ends that drag only; the session goes on.
        if (now.cancelDrag()) return;
        if (owner.handleEscape() === 'session-cancelled') void now.cancel();
        return;
      }
      const doc = store.getState();
      if (isTextField(e.target)) {
        if (mod && e.key === 'Enter' && doc.editingTextId !== null) {
          e.preventDefault();
          doc.commitTextDraft();
        }
        return;
      }
      const key = e.key.toLowerCase();
      if (mod && key === 'z') {
        e.preventDefault();
        if (e.shiftKey) doc.redo();
        else doc.undo();
      } else if (mod && key === 'c') {
        e.preventDefault();
        void now.copy();
      } else if (mod && key === 's') {
        e.preventDefault();
        void now.save();
      } else if (!mod && !e.altKey && !e.shiftKey && e.key === 'Enter') {
        e.preventDefault();
        void now.copy();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [owner, store]);

  // The crop frame's transformer follows the frame while it can be changed.
  const frameActive = currentTool === 'select' && selectedId === null && !busy;
  useEffect(() => {
    const tr = transformer.current;
    if (!tr) return;
    tr.nodes(frameActive && frame.current ? [frame.current] : []);
    tr.getLayer()?.batchDraw();
  }, [frameActive, cropRect, stage]);

  const viewportRecord: AnnotationViewport = useMemo(
    () => ({
      stageScale: scale,
      stagePosition: { x: 0, y: 0 },
      stageSize: { width: layout.source.width, height: layout.source.height },
      sourceBounds: { x: 0, y: 0, width: source.width, height: source.height },
      imageOffset: { x: 0, y: 0 },
      cornerRadius: 0,
      interactionDisabled: busy,
    }),
    [scale, layout.source.width, layout.source.height, source.width, source.height, busy],
  );
  const getStage = useCallback(() => stage, [stage]);
  const drawing = useDrawingController(viewportRecord, getStage);
  const guarded =
    <E extends MouseEvent | TouchEvent>(fn: (e: KonvaEventObject<E>) => void) =>
    (e: KonvaEventObject<E>) => {
      if (!busy && !owner.disposed) fn(e);
    };

  // While set, the frame's drag or resize is being cancelled: it returns to the crop it had.
  const restoringFrame = useRef(false);
  const resetFrame = () => {
    const node = frame.current;
    if (!node) return;
    const r = store.getState().cropRect;
    node.scaleX(1);
    node.scaleY(1);
    node.position({ x: r.x, y: r.y });
    node.size({ width: r.width, height: r.height });
    transformer.current?.forceUpdate();
    node.getLayer()?.batchDraw();
  };
  const cancelDragRef = useRef<() => boolean>(() => false);
  cancelDragRef.current = () => {
    const node = frame.current;
    const tr = transformer.current;
    if (node?.isDragging() || tr?.isTransforming()) {
      restoringFrame.current = true;
      try {
        if (node?.isDragging()) node.stopDrag();
        if (tr?.isTransforming()) tr.stopTransform();
      } finally {
        restoringFrame.current = false;
      }
      resetFrame();
      return true;
    }
    return drawing.cancelDrawing();
  };

  const settleFrame = () => {
    const node = frame.current;
    if (!node) return;
    if (restoringFrame.current) {
      resetFrame();
      return;
    }
    const next = settleCrop(
      { x: node.x(), y: node.y(), width: node.width(), height: node.height(), scaleX: node.scaleX(), scaleY: node.scaleY() },
      source.width,
      source.height,
    );
    node.scaleX(1);
    node.scaleY(1);
    node.position({ x: next.x, y: next.y });
    node.size({ width: next.width, height: next.height });
    store.getState().setCropRect(next);
  };

  const W = source.width;
  const H = source.height;
  const c = cropRect;
  const mask: Rect[] = [
    { x: 0, y: 0, width: W, height: c.y },
    { x: 0, y: c.y + c.height, width: W, height: H - c.y - c.height },
    { x: 0, y: c.y, width: c.x, height: c.height },
    { x: c.x + c.width, y: c.y, width: W - c.x - c.width, height: c.height },
  ];

  const settingsFor = currentTool as QuickMarkupTool;
  const railTip = railTooltipSide(measured ? placement.rail.side : null);
  const actionTip = measured && placement.actions.side === 'top' ? 'bottom' : 'top';
  const setSetting = (patch: Partial<typeof toolSettings>) => store.setState({ toolSettings: { ...store.getState().toolSettings, ...patch } });

  const action = (variant: string, label: string, shortcut: string, onClick: () => void, disabled: boolean, running: boolean, icon: ReactNode, extra: Record<string, string> = {}) => (
    <button
      type="button"
      className="qm-btn"
      aria-label={label}
      aria-busy={running || undefined}
      disabled={disabled}
      data-action={variant}
      data-tooltip-side={actionTip}
      title={`${label} (${shortcutText(shortcut)})`}
      id={actionTooltipId(variant === 'undo' || variant === 'redo' ? 'history' : variant, shortcut)}
      onClick={onClick}
      {...extra}
    >
      {running ? <span className="qm-spinner" aria-hidden="true" /> : <Icon>{icon}</Icon>}
    </button>
  );

  return (
    <div ref={box} className="qm-view" data-quick-markup={sessionId}>
      <div className="qm-image" style={{ left: layout.source.x, top: layout.source.y, width: layout.source.width, height: layout.source.height }}>
        <Stage
          ref={setStage}
          width={layout.source.width}
          height={layout.source.height}
          scaleX={scale}
          scaleY={scale}
          listening={!busy}
          onMouseDown={guarded(drawing.handleMouseDown)}
          onMouseMove={guarded(drawing.handleMouseMove)}
          onMouseUp={guarded(drawing.handleMouseUp)}
          onClick={guarded(drawing.handleStageClick)}
          onTouchStart={guarded(drawing.handleMouseDown)}
          onTouchMove={guarded(drawing.handleMouseMove)}
          onTouchEnd={guarded(drawing.handleMouseUp)}
          onTap={guarded(drawing.handleStageClick)}
        >
          <Layer listening={false}>
            {image && <KImage image={image} x={0} y={0} width={W} height={H} listening={false} />}
            {mask.map((r, i) => (
              <KRect key={i} {...r} fill={MASK} listening={false} name="visual-only" />
            ))}
          </Layer>
          {/* The crop frame lies under the marks: a mark inside the crop is picked before the frame. */}
          <Layer>
            <KRect
              ref={frame}
              name="visual-only quick-markup-crop"
              x={c.x}
              y={c.y}
              width={c.width}
              height={c.height}
              fill="rgba(0,0,0,0.001)"
              stroke="#3b82f6"
              strokeWidth={2 / scale}
              listening={frameActive}
              draggable={frameActive}
              dragBoundFunc={function (this: Konva.Node, pos) {
                const layer = this.getLayer();
                const t = layer?.getAbsoluteTransform().copy().invert();
                const p = t ? t.point(pos) : pos;
                const x = Math.min(Math.max(0, p.x), W - c.width);
                const y = Math.min(Math.max(0, p.y), H - c.height);
                return layer ? layer.getAbsoluteTransform().point({ x, y }) : { x, y };
              }}
              onClick={() => store.getState().setSelectedId(null)}
              onDragEnd={settleFrame}
              onTransformEnd={settleFrame}
            />
          </Layer>
          <AnnotationLayer viewport={viewportRecord} clip={c} commitHandleDrags />
          {drawing.isDrawing && drawing.preview && (
            <Layer listening={false}>
              <Group clipX={c.x} clipY={c.y} clipWidth={c.width} clipHeight={c.height}>
                <PreviewShape
                  tool={drawing.preview.type}
                  preview={drawing.preview}
                  strokeColor={toolSettings.strokeColor}
                  fillColor={toolSettings.fillColor}
                  strokeWidth={toolSettings.strokeWidth}
                  lineStyle={toolSettings.lineStyle}
                  arrowCurved={toolSettings.arrowCurved}
                />
              </Group>
            </Layer>
          )}
          {/* The handles of the crop frame are above everything. */}
          <Layer>
            <Transformer
              ref={transformer}
              name="visual-only quick-markup-crop-transformer"
              rotateEnabled={false}
              flipEnabled={false}
              keepRatio={false}
              enabledAnchors={['top-left', 'top-center', 'top-right', 'middle-right', 'middle-left', 'bottom-left', 'bottom-center', 'bottom-right']}
              borderStroke="#3b82f6"
              borderStrokeWidth={2 / scale}
              anchorFill="#ffffff"
              anchorStroke="#2563eb"
              anchorStrokeWidth={2 / scale}
              anchorSize={10 / scale}
              anchorCornerRadius={2 / scale}
              boundBoxFunc={(old, next) => (next.width < 12 * scale || next.height < 12 * scale ? old : next)}
            />
          </Layer>
        </Stage>
        {drawing.textInputPos && !busy && (
          <TextInputOverlay position={drawing.textInputPos} scale={scale} onSubmit={drawing.submitText} onCancel={drawing.cancelTextInput} commitOnModEnter />
        )}
        <TextEditOverlay viewport={viewportRecord} />
      </div>

      {currentTool !== 'select' && (
        <div ref={settingsBar} role="toolbar" aria-label={t('quickMarkupBars.settings')} data-toolbar="quick-markup-context" className="qm-bar qm-settings">
          {(['arrow', 'rectangle', 'freehand', 'text'] as const).includes(settingsFor as never) && (
            <input type="color" aria-label={t('pickColor')} title={t('pickColor')} value={toolSettings.strokeColor} disabled={busy} onChange={(e) => setSetting({ strokeColor: e.target.value })} />
          )}
          {(['arrow', 'rectangle', 'freehand'] as const).includes(settingsFor as never) && (
            <label className="qm-slider">
              <span>{t('width')}</span>
              <input type="range" min={1} max={24} value={toolSettings.strokeWidth} disabled={busy} onChange={(e) => setSetting({ strokeWidth: Number(e.target.value) })} />
              <span>{toolSettings.strokeWidth}px</span>
            </label>
          )}
          {settingsFor === 'blur' && (
            <>
              <div role="group" aria-label={t('effectType')} className="qm-group">
                {(['blur', 'pixelate'] as const).map((k) => (
                  <button key={k} type="button" aria-pressed={toolSettings.blurEffectType === k} disabled={busy} onClick={() => setSetting({ blurEffectType: k })}>
                    {t(`blurEffect.${k}`)}
                  </button>
                ))}
              </div>
              <label className="qm-slider">
                <span>{toolSettings.blurEffectType === 'pixelate' ? t('pixelSize') : t('blurRadius')}</span>
                <input type="range" min={1} max={40} value={toolSettings.blurIntensity} disabled={busy} onChange={(e) => setSetting({ blurIntensity: Number(e.target.value) })} />
                <span>{toolSettings.blurIntensity}px</span>
              </label>
            </>
          )}
        </div>
      )}

      <div
        role="toolbar"
        aria-label={t('quickMarkupBars.tools')}
        data-toolbar="quick-markup-tools"
        className={`qm-bar qm-rail${measured && placement.rail.horizontal ? ' qm-horizontal' : ''}`}
        style={measured ? { left: placement.rail.rect.x, top: placement.rail.rect.y } : { right: 12, top: '50%', transform: 'translateY(-50%)' }}
      >
        {TOOLS.map(({ tool, key, icon }) => {
          const label = t(`markupTools.${key}`);
          return (
            <button
              key={tool}
              type="button"
              className="qm-btn"
              aria-label={label}
              title={label}
              aria-pressed={currentTool === tool}
              data-tool={tool}
              data-tooltip-side={railTip}
              disabled={busy}
              onClick={() => chooseTool(tool, label)}
            >
              <Icon>{icon}</Icon>
            </button>
          );
        })}
      </div>

      <div
        role="toolbar"
        aria-label={t('quickMarkupBars.actions')}
        data-toolbar="quick-markup-actions"
        className="qm-bar qm-actions"
        style={measured ? { left: placement.actions.rect.x, top: placement.actions.rect.y } : { right: 12, bottom: 12 }}
      >
        {action('cancel', t('markupActions.cancel'), 'Escape', () => void cancel(), busy || !available, op === 'cancel', <path d="M6 6l12 12M18 6L6 18" />)}
        <span className="qm-sep" />
        {action('undo', t('markupActions.undo'), 'CommandOrControl+Z', () => store.getState().undo(), busy || !canUndo, false, <path d="M9 14L4 9l5-5M4 9h11a5 5 0 0 1 0 10h-3" />)}
        {action('redo', t('markupActions.redo'), 'CommandOrControl+Shift+Z', () => store.getState().redo(), busy || !canRedo, false, <path d="M15 14l5-5-5-5M20 9H9a5 5 0 0 0 0 10h3" />)}
        <span className="qm-sep" />
        {action('save', t('markupActions.save'), 'CommandOrControl+S', () => void save(), busy || !available, op === 'save', <><path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" /><path d="M7 10l5 5 5-5M12 15V3" /></>, { 'data-finalize-text-input': '' })}
        {action('copy', t('markupActions.copy'), 'CommandOrControl+C', () => void copy(), busy || !available, op === 'copy', <><rect x="9" y="9" width="12" height="12" rx="2" /><path d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1" /></>, { 'data-finalize-text-input': '' })}
      </div>

      <div role="status" aria-live="polite" className="qm-status" data-testid="quick-markup-status">
        {status}
      </div>
    </div>
  );
}
