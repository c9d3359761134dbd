// The editor canvas of the main window: the screenshot on a zoomable, pannable stage with its
// background, the annotations, the crop frame and the preview of the shape being drawn.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type Konva from 'konva';
import type { KonvaEventObject } from 'konva/lib/Node';
import { Group, Layer, Rect, Shape, Stage, Transformer } from 'react-konva';
import { BackgroundLayer, BeautifyFrame } from '../beautify/BackgroundLayer';
import { useBackgroundStore } from '../beautify/background-store';
import { useTranslation } from 'react-i18next';
import { formatHotkey } from '../../ui/hotkeys';
import { expandToOutputAspect, ZoomLimits } from '../model/presets';
import type { Rect as RectT } from '../model/annotation';
import { AnnotationDocumentProvider, useAnnotationDocument } from '../stores/annotation-document';
import { useAnnotationStore } from '../stores/annotation-store';
import { canvasLayoutProviders } from '../stores/canvas-layout';
import { useCanvasStore } from '../stores/canvas-store';
import { defaultCropRect, useCropStore } from '../stores/crop-store';
import { AnnotationDocumentOwner } from '../stores/editor-document';
import { useTextSelectStore } from '../stores/text-select-store';
import { AnnotationLayer } from './AnnotationLayer';
import { canvasDecorations } from '../stores/background-seam';
import { useDrawingController } from './drawing-controller';
import { PreviewShape } from './PreviewShape';
import { TextEditOverlay, TextInputOverlay } from './TextOverlays';
import type { AnnotationViewport } from './viewport';
import { runAutoBalance } from '../beautify/layout';
import { editorExport, prepareEditorExports } from '../export/editor-export';
import { useExportSettings } from '../export/export-settings';
import { installPinKey } from './pin-key';
import { useSettingsStore } from '../../stores/settings-store';
import { CanvasContextMenu, type MenuEntry } from './CanvasContextMenu';
import { TextSelectLayer } from './TextSelectLayer';
import { registerEditorSource } from '../stores/editor-source';
import { sourceSignature } from './shapes/effects';
import { rasteriseStage, sampleRaster, type StageRaster } from './eyedropper';
import { useImageElement } from '../../ui/image-element';
import { installFrameGuard } from './frame-guard';

// A layer that cannot be drawn must not stop the others from drawing.
installFrameGuard();

/** Output size and offset of the composed canvas, and the image's place in it. */
export function useCanvasView() {
  const w = useCanvasStore((s) => s.originalWidth);
  const h = useCanvasStore((s) => s.originalHeight);
  const layout = canvasLayoutProviders();
  const insets = layout.resolveInsets(w, h);
  const cw = w + insets.left + insets.right;
  const ch = h + insets.top + insets.bottom;
  const expanded = expandToOutputAspect(cw, ch, layout.outputAspectRatio());
  const output = expanded ?? { width: cw, height: ch, offsetX: 0, offsetY: 0 };
  return {
    insets,
    output,
    imageOffset: { x: output.offsetX + insets.left, y: output.offsetY + insets.top },
  };
}

export const MIN_CROP = 50;

/** Clamps a proposed crop box to the image and, with a ratio, shrinks it to keep the ratio inside. */
export function clampCropBox(box: RectT, imageWidth: number, imageHeight: number, ratio: number | null): RectT | null {
  let { x, y, width, height } = box;
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  width = Math.min(width, imageWidth - x);
  height = Math.min(height, imageHeight - y);
  if (ratio) {
    if (width / height > ratio) {
      width = height * ratio;
      if (x + width > imageWidth) {
        width = imageWidth - x;
        height = width / ratio;
      }
    } else {
      height = width / ratio;
      if (y + height > imageHeight) {
        height = imageHeight - y;
        width = height * ratio;
      }
    }
  }
  if (width < MIN_CROP || height < MIN_CROP) return null;
  return { x, y, width, height };
}

export function CropOverlay({ offsetX, offsetY }: { offsetX: number; offsetY: number }) {
  const isCropping = useCropStore((s) => s.isCropping);
  const cropRect = useCropStore((s) => s.cropRect);
  const ratio = useCropStore((s) => s.aspectRatio);
  const W = useCanvasStore((s) => s.originalWidth);
  const H = useCanvasStore((s) => s.originalHeight);
  const scale = useCanvasStore((s) => s.scale);
  const frame = useRef<Konva.Rect>(null);
  const tr = useRef<Konva.Transformer>(null);
  const rect = cropRect ?? defaultCropRect(W, H);
  useEffect(() => {
    if (!tr.current) return;
    tr.current.nodes(isCropping && frame.current ? [frame.current] : []);
    tr.current.getLayer()?.batchDraw();
  }, [isCropping, rect.x, rect.y, rect.width, rect.height]);
  if (!isCropping || !(W > 0 && H > 0)) return null;
  const store = (r: RectT) => useCropStore.getState().setCropRect(r);
  return (
    <Layer name="visual-only">
      <Group x={offsetX} y={offsetY}>
        <Shape
          listening={false}
          fill="rgba(0,0,0,0.5)"
          sceneFunc={(ctx, shape) => {
            ctx.beginPath();
            ctx.rect(0, 0, W, H);
            ctx.moveTo(rect.x, rect.y);
            ctx.lineTo(rect.x, rect.y + rect.height);
            ctx.lineTo(rect.x + rect.width, rect.y + rect.height);
            ctx.lineTo(rect.x + rect.width, rect.y);
            ctx.closePath();
            ctx.fillShape(shape);
          }}
        />
        <Rect
          ref={frame}
          name="crop-frame"
          x={rect.x}
          y={rect.y}
          width={rect.width}
          height={rect.height}
          stroke="white"
          strokeWidth={2 / scale}
          dash={[10 / scale, 5 / scale]}
          fill="rgba(0,0,0,0)"
          draggable
          dragBoundFunc={function (this: Konva.Node, pos) {
            // Positions here are absolute; clamp in image pixels through the parent's transform.
            const parent = this.getParent();
            if (!parent) return pos;
            const t = parent.getAbsoluteTransform().copy();
            const local = t.copy().invert().point(pos);
            local.x = Math.min(Math.max(0, local.x), W - rect.width);
            local.y = Math.min(Math.max(0, local.y), H - rect.height);
            return t.point(local);
          }}
          onDragEnd={(e) => store({ x: e.target.x(), y: e.target.y(), width: rect.width, height: rect.height })}
          onTransformEnd={(e) => {
            const n = e.target;
            let width = Math.max(MIN_CROP, n.width() * n.scaleX());
            let height = Math.max(MIN_CROP, n.height() * n.scaleY());
            let x = n.x();
            let y = n.y();
            n.scaleX(1);
            n.scaleY(1);
            if (x < 0) {
              width += x;
              x = 0;
            }
            if (y < 0) {
              height += y;
              y = 0;
            }
            width = Math.max(MIN_CROP, Math.min(width, W - x));
            height = Math.max(MIN_CROP, Math.min(height, H - y));
            n.position({ x, y });
            n.size({ width, height });
            store({ x, y, width, height });
          }}
        />
        <Transformer
          ref={tr}
          name="visual-only"
          rotateEnabled={false}
          keepRatio={!!ratio}
          anchorStroke="#0ea5e9"
          anchorFill="white"
          anchorSize={10}
          anchorCornerRadius={2}
          ignoreStroke
          boundBoxFunc={(oldBox, newBox) => {
            const layer = tr.current?.getLayer();
            const parent = frame.current?.getParent();
            if (!layer || !parent) return newBox;
            const t = parent.getAbsoluteTransform().copy();
            const inv = t.copy().invert();
            const a = inv.point({ x: newBox.x, y: newBox.y });
            const b = inv.point({ x: newBox.x + newBox.width, y: newBox.y + newBox.height });
            const clamped = clampCropBox({ x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y }, W, H, ratio);
            if (!clamped) return oldBox;
            const p = t.point({ x: clamped.x, y: clamped.y });
            const q = t.point({ x: clamped.x + clamped.width, y: clamped.y + clamped.height });
            return { ...newBox, x: p.x, y: p.y, width: q.x - p.x, height: q.y - p.y };
          }}
        />
      </Group>
    </Layer>
  );
}

// Zooming has no key of its own (the wheel zooms about the pointer), so the zoom buttons' tooltips
// are their plain labels rather than the shortcut texts with nothing to fill in.
export function ZoomControls() {
  const { t } = useTranslation('canvas');
  const scale = useCanvasStore((s) => s.scale);
  const closeAfterCopy = useSettingsStore((s) => s.closeAfterCopy);
  const copyKey = useSettingsStore((s) => s.hotkeys.copy);
  const exporting = useExportSettings((s) => s.isExporting);
  const copying = useExportSettings((s) => s.isExporting && s.exportOperation === 'clipboard');
  const percent = Math.round(scale * 100);
  const btn = { padding: '4px 10px' };
  const shortcut = formatHotkey(copyKey);
  const copyLabel = closeAfterCopy ? t('copyAndCloseWindow', { defaultValue: 'Copy and close window' }) : t('copyToClipboard', { defaultValue: 'Copy to Clipboard' });
  const copyTitle = closeAfterCopy
    ? t('copyAndCloseWindowShortcut', { shortcut, defaultValue: `Copy and close window (${shortcut})` })
    : t('copyToClipboardShortcut', { shortcut, defaultValue: `Copy to Clipboard (${shortcut})` });
  return (
    <div
      role="toolbar"
      aria-label={t('zoomControls', { defaultValue: 'Zoom controls' })}
      style={{ position: 'absolute', bottom: 12, left: '50%', transform: 'translateX(-50%)', display: 'flex', gap: 6, alignItems: 'center', zIndex: 10 }}
    >
      <button
        type="button"
        style={btn}
        data-testid="zoom-copy"
        aria-label={copyLabel}
        title={copyTitle}
        disabled={exporting}
        onClick={() => void editorExport.copyToClipboard({ closeAfterCopy })}
      >
        {copying ? (
          <span className="spinner" aria-hidden="true" />
        ) : (
          <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
            <rect x="9" y="9" width="12" height="12" rx="2" />
            <path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1" />
          </svg>
        )}
      </button>
      <button type="button" style={btn} aria-label={t('zoomOut', { defaultValue: 'Zoom out' })} title={t('zoomOut', { defaultValue: 'Zoom out' })} onClick={() => useCanvasStore.getState().setScale(scale / ZoomLimits.FACTOR)}>
        −
      </button>
      <span aria-live="polite" aria-label={t('zoomLevelPercent', { percent, defaultValue: `Zoom level ${percent} percent` })} data-testid="zoom-level">
        {percent}%
      </span>
      <button type="button" style={btn} aria-label={t('zoomIn', { defaultValue: 'Zoom in' })} title={t('zoomIn', { defaultValue: 'Zoom in' })} onClick={() => useCanvasStore.getState().setScale(scale * ZoomLimits.FACTOR)}>
        +
      </button>
      <button type="button" style={btn} onClick={() => useCanvasStore.getState().fitToView()}>
        {t('fitToScreen', { defaultValue: 'Fit to Screen' })}
      </button>
    </div>
  );
}

function cursorFor(tool: string, textSelect: boolean, panning: boolean, eyedropper: boolean): string {
  if (textSelect) return 'text';
  if (eyedropper) return 'crosshair';
  if (panning) return 'grabbing';
  if (tool === 'select') return 'default';
  if (tool === 'text') return 'text';
  return 'crosshair';
}

/** Whether the press landed on an annotation (or its handles) rather than on the bare stage. */
function onAnnotation(target: Konva.Node): boolean {
  for (let n: Konva.Node | null = target; n && n.getType() !== 'Stage'; n = n.getParent()) {
    if (n.draggable() && n.id()) return true;
    if (n.getClassName() === 'Transformer' || n.name().includes('_anchor')) return true;
    if (n.getClassName() === 'Rect' && n.name().includes('anchor')) return true;
  }
  return false;
}

export function EditorCanvas() {
  const container = useRef<HTMLDivElement>(null);
  const stageRef = useRef<Konva.Stage>(null);
  const imageUrl = useCanvasStore((s) => s.imageUrl);
  const W = useCanvasStore((s) => s.originalWidth);
  const H = useCanvasStore((s) => s.originalHeight);
  const stageWidth = useCanvasStore((s) => s.stageWidth);
  const stageHeight = useCanvasStore((s) => s.stageHeight);
  const dormant = useCanvasStore((s) => s.dormant);
  const scale = useCanvasStore((s) => s.scale);
  const position = useCanvasStore((s) => s.position);
  const isCropping = useCropStore((s) => s.isCropping);
  const textSelect = useTextSelectStore((s) => s.isTextSelectMode);
  const eyedropper = useAnnotationStore((s) => s.isEyedropperActive);
  const tool = useAnnotationDocument((d) => d.currentTool);
  const toolSettings = useAnnotationDocument((d) => d.toolSettings);
  // A dormant editor lets go of its decoded picture; the image bytes stay in the store.
  const [image, loadState] = useImageElement(dormant ? null : imageUrl);
  const [panning, setPanning] = useState(false);
  const { output, imageOffset, insets } = useCanvasView();
  const deco = canvasDecorations();
  const imageCornerRadius = useBackgroundStore((s) => s.cornerRadius);
  const backgroundCornerRadius = useBackgroundStore((s) => s.backgroundCornerRadius);
  const autoBalance = useBackgroundStore((s) => s.autoBalance);
  const words = useTextSelectStore((s) => s.words);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const raster = useRef<StageRaster | null>(null);
  const [picked, setPicked] = useState<{ x: number; y: number; colour: string } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);

  useLayoutEffect(() => {
    useCanvasStore.getState().setStageRef(stageRef);
    useCanvasStore.getState().initHistoryCallbacks();
    const stopPreparing = stageRef.current ? prepareEditorExports(stageRef.current) : () => {};
    return () => {
      stopPreparing();
      useCanvasStore.getState().setStageRef(null);
    };
  }, []);

  useEffect(() => {
    const el = container.current;
    if (!el) return;
    const apply = (w: number, h: number) => {
      if (w > 0 && h > 0) useCanvasStore.getState().setStageSize(Math.floor(w), Math.floor(h));
    };
    apply(el.clientWidth, el.clientHeight);
    const ro = new ResizeObserver((entries) => {
      const r = entries[0]?.contentRect;
      if (r) apply(r.width, r.height);
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useEffect(() => {
    useCanvasStore.getState().setImageElement(image);
  }, [image]);

  // Waking up decodes the same picture again: the zoom and pan the user left stay as they were,
  // unless the image or the canvas area changed meanwhile.
  const resume = useRef<{ url: string; width: number; height: number } | null>(null);
  const wasDormant = useRef(false);
  useEffect(() => {
    if (dormant && !wasDormant.current) resume.current = imageUrl ? { url: imageUrl, width: stageWidth, height: stageHeight } : null;
    wasDormant.current = dormant;
    if (!imageUrl || dormant) return;
    const r = resume.current;
    if (r) {
      if (r.url === imageUrl && r.width === stageWidth && r.height === stageHeight) {
        if (loadState !== 'loading') resume.current = null;
        return;
      }
      resume.current = null;
    }
    const id = requestAnimationFrame(() => useCanvasStore.getState().fitToView());
    return () => cancelAnimationFrame(id);
  }, [stageWidth, stageHeight, imageUrl, loadState, dormant]);

  // The eyedropper reads a raster of the stage taken when it is switched on, dropped when it is off.
  useEffect(() => {
    if (!eyedropper) {
      raster.current = null;
      setPicked(null);
      return;
    }
    const stage = stageRef.current;
    raster.current = stage ? rasteriseStage(stage) : null;
  }, [eyedropper]);

  // With auto-balance on, the padding follows the empty margins measured on the loaded image.
  useEffect(() => {
    if (!autoBalance || !imageUrl || !image || loadState !== 'loaded' || !(W > 0 && H > 0)) return;
    const subject = { url: imageUrl, image, width: W, height: H };
    void runAutoBalance(
      subject,
      () => {
        const c = useCanvasStore.getState();
        const img = c.imageElement;
        return {
          subject: c.imageUrl && img ? { url: c.imageUrl, image: img, width: c.originalWidth, height: c.originalHeight } : null,
          autoBalance: useBackgroundStore.getState().autoBalance,
        };
      },
      (insets) => useBackgroundStore.getState().setPaddingInsets(insets),
    );
  }, [autoBalance, imageUrl, image, loadState, W, H]);

  const viewport: AnnotationViewport = useMemo(
    () => ({
      stageScale: scale,
      stagePosition: position,
      stageSize: { width: stageWidth, height: stageHeight },
      sourceBounds: { x: 0, y: 0, width: W, height: H },
      imageOffset,
      cornerRadius: imageCornerRadius,
      interactionDisabled: textSelect || eyedropper || isCropping,
    }),
    [scale, position, stageWidth, stageHeight, W, H, imageOffset.x, imageOffset.y, imageCornerRadius, textSelect, eyedropper, isCropping],
  );
  const getStage = useCallback(() => stageRef.current, []);
  const drawing = useDrawingController(viewport, getStage);

  const onWheel = (e: KonvaEventObject<WheelEvent>) => {
    e.evt.preventDefault();
    if (eyedropper) return;
    const stage = stageRef.current;
    const pointer = stage?.getPointerPosition();
    if (!stage || !pointer) return;
    const s = useCanvasStore.getState();
    const old = s.scale;
    const next = Math.min(ZoomLimits.MAX_SCALE, Math.max(ZoomLimits.MIN_SCALE, e.evt.deltaY > 0 ? old / ZoomLimits.FACTOR : old * ZoomLimits.FACTOR));
    const p = { x: (pointer.x - s.position.x) / old, y: (pointer.y - s.position.y) / old };
    s.setScale(next);
    s.setPosition(pointer.x - p.x * next, pointer.y - p.y * next);
  };

  const pickColour = (e: KonvaEventObject<MouseEvent>) => {
    if (e.evt.button !== 0) return;
    const stage = stageRef.current;
    const p = stage?.getPointerPosition();
    if (!stage || !p) return;
    if (!raster.current) raster.current = rasteriseStage(stage);
    const colour = sampleRaster(raster.current, p.x, p.y);
    if (!colour) return;
    const a = useAnnotationStore.getState();
    a.setStrokeColor(colour);
    a.deactivateEyedropper();
  };
  const showColour = () => {
    const p = stageRef.current?.getPointerPosition();
    const colour = p ? sampleRaster(raster.current, p.x, p.y) : null;
    setPicked(p && colour ? { x: p.x, y: p.y, colour } : null);
  };

  const onDown = (e: KonvaEventObject<MouseEvent>) => {
    if (textSelect) return;
    if (eyedropper) {
      pickColour(e);
      return;
    }
    if (tool === 'select' && !isCropping && !onAnnotation(e.target) && e.evt.button === 0) {
      stageRef.current?.draggable(true);
      setPanning(true);
    }
    drawing.handleMouseDown(e);
  };
  const onUp = (e: KonvaEventObject<MouseEvent>) => {
    if (panning) {
      stageRef.current?.draggable(false);
      setPanning(false);
    }
    drawing.handleMouseUp(e);
  };
  // A double click on the bare stage copies the composed image and hides the window.
  const onDblClick = (e: KonvaEventObject<MouseEvent>) => {
    if (e.evt.button !== 0 || e.target !== stageRef.current) return;
    if (tool !== 'select' || textSelect || eyedropper || isCropping) return;
    void editorExport.copyToClipboard({ closeAfterCopy: true });
  };
  const onMenuChoice = (id: MenuEntry['id']) => {
    if (id === 'copyImage') void editorExport.copyToClipboard();
    else if (id === 'quickSave') void editorExport.quickSave();
    else void editorExport.saveAs();
  };

  const Watermark = deco.Watermark;
  // Without an image the stage has nothing to show, so its layers' canvases (four bytes a pixel
  // each at the size of the canvas area, 9 MB for three layers at 1116 x 660) stay empty: the
  // main page that waits in the tray for its first capture holds none of them. Neither does a
  // dormant one, whose window is hidden.
  const stageSize = imageUrl && !dormant ? { width: stageWidth, height: stageHeight } : { width: 0, height: 0 };
  const layerProps = { outputWidth: output.width, outputHeight: output.height, imageX: imageOffset.x, imageY: imageOffset.y, imageWidth: W, imageHeight: H };
  return (
    <div
      ref={container}
      data-testid="editor-canvas"
      data-image-url={imageUrl ?? undefined}
      data-image-loaded={loadState === 'loaded' ? 'true' : 'false'}
      data-dormant={dormant ? 'true' : undefined}
      data-image-width={W}
      data-image-height={H}
      onContextMenu={(e) => {
        const t = e.target as HTMLElement;
        if (t.closest('input, textarea, [contenteditable="true"], [data-testid=canvas-context-menu]')) return;
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
      style={{ position: 'relative', flex: 1, minWidth: 0, minHeight: 0, width: '100%', height: '100%', overflow: 'hidden', cursor: cursorFor(tool, textSelect, panning, eyedropper) }}
    >
      <Stage
        ref={stageRef}
        width={stageSize.width}
        height={stageSize.height}
        scaleX={scale}
        scaleY={scale}
        x={position.x}
        y={position.y}
        draggable={false}
        onWheel={onWheel}
        onMouseDown={onDown}
        onTouchStart={drawing.handleMouseDown}
        onMouseMove={(e) => {
          if (textSelect) return;
          if (eyedropper) showColour();
          else drawing.handleMouseMove(e);
        }}
        onMouseLeave={() => setPicked(null)}
        onTouchMove={drawing.handleMouseMove}
        onMouseUp={onUp}
        onTouchEnd={drawing.handleMouseUp}
        onClick={(e) => !textSelect && !eyedropper && drawing.handleStageClick(e)}
        onDblClick={onDblClick}
        onTap={drawing.handleStageClick}
        onDragEnd={(e) => {
          if (e.target === stageRef.current) useCanvasStore.getState().setPosition(e.target.x(), e.target.y());
        }}
      >
        <Layer listening={false}>
          {W > 0 && H > 0 && <BackgroundLayer canvasWidth={output.width} canvasHeight={output.height} cornerRadius={backgroundCornerRadius} />}
          {!dormant && <BeautifyFrame image={image} width={W} height={H} layout={insets} offsetX={output.offsetX} offsetY={output.offsetY} />}
        </Layer>
        <AnnotationLayer viewport={viewport} />
        {Watermark && <Watermark {...layerProps} />}
        {textSelect && words.length > 0 && W > 0 && H > 0 && <TextSelectLayer imageOffset={imageOffset} imageWidth={W} imageHeight={H} />}
        <CropOverlay offsetX={imageOffset.x} offsetY={imageOffset.y} />
        {drawing.isDrawing && drawing.preview && (
          <Layer listening={false}>
            <Group x={imageOffset.x} y={imageOffset.y}>
              <PreviewShape
                tool={drawing.preview.type}
                preview={drawing.preview}
                strokeColor={toolSettings.strokeColor}
                fillColor={toolSettings.fillColor}
                strokeWidth={toolSettings.strokeWidth}
                lineStyle={toolSettings.lineStyle}
                arrowCurved={toolSettings.arrowCurved}
                highlighterColor={toolSettings.highlighterColor}
                highlighterWidth={toolSettings.highlighterWidth}
                highlighterOpacity={toolSettings.highlighterOpacity}
              />
            </Group>
          </Layer>
        )}
      </Stage>
      {imageUrl && loadState === 'loading' && (
        <div style={{ position: 'absolute', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
          <span className="spinner" aria-hidden="true" />
        </div>
      )}
      {drawing.textInputPos && !viewport.interactionDisabled && (
        <TextInputOverlay position={drawing.textInputPos} scale={scale} onSubmit={drawing.submitText} onCancel={drawing.cancelTextInput} />
      )}
      <TextEditOverlay viewport={viewport} />
      {eyedropper && picked && (
        <div
          data-testid="eyedropper-badge"
          className="glass"
          style={{ position: 'absolute', left: picked.x + 16, top: picked.y + 16, display: 'flex', alignItems: 'center', gap: 6, padding: '3px 6px', borderRadius: 6, pointerEvents: 'none', zIndex: 20, fontSize: 12, fontFamily: 'monospace' }}
        >
          <span style={{ width: 14, height: 14, borderRadius: 3, background: picked.colour, border: '1px solid rgba(0,0,0,0.2)' }} />
          {picked.colour.toUpperCase()}
        </div>
      )}
      {menu && <CanvasContextMenu at={menu} onChoose={onMenuChoice} onClose={closeMenu} />}
    </div>
  );
}

/** How long the main window stays hidden before its editor lets go of what only the screen needs. */
export const DORMANT_AFTER_MS = 10_000;

/** The editor canvas over the editor's stores, through one document owner for its lifetime. */
export function EditorCanvasHost() {
  const owner = useMemo(() => new AnnotationDocumentOwner(), []);
  useLayoutEffect(() => {
    owner.connect();
    // The main window hidden to the tray shows nothing: once it has stayed hidden a while, the
    // stage goes dormant until it shows. Not at once: the window hides for every capture and
    // comes back with the result seconds later, which would only decode the picture again.
    let later: ReturnType<typeof setTimeout> | null = null;
    const visibility = () => {
      if (later !== null) clearTimeout(later);
      later = null;
      if (document.visibilityState !== 'hidden') useCanvasStore.getState().setDormant(false);
      else later = setTimeout(() => useCanvasStore.getState().setDormant(true), DORMANT_AFTER_MS);
    };
    visibility();
    document.addEventListener('visibilitychange', visibility);
    const unpin = installPinKey();
    const unsource = registerEditorSource(() => {
      const source = owner.store.getState().source;
      return source ? sourceSignature(source) : undefined;
    });
    return () => {
      document.removeEventListener('visibilitychange', visibility);
      if (later !== null) clearTimeout(later);
      useCanvasStore.getState().setDormant(false);
      owner.disconnect();
      unpin();
      unsource();
    };
  }, [owner]);
  return (
    <AnnotationDocumentProvider store={owner.store}>
      <EditorCanvas />
    </AnnotationDocumentProvider>
  );
}
