// The Quick Markup screen of one session: the canvas, the tool rail, the tool settings bar, the
// action bar and the status line, placed around the crop.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type Konva from 'konva';
import type { QuickMarkupTool, Tool } from '../editor/model/annotation';
import { useAnnotationDocument, useAnnotationDocumentStore } from '../editor/stores/annotation-document';
import type { QuickMarkupDocumentOwner } from '../editor/stores/quick-markup-document';
import { useDrawingController } from '../editor/canvas/drawing-controller';
import type { AnnotationViewport } from '../editor/canvas/viewport';
import type { FinalizationController } from './finalize';
import { useFinalizeActions } from './finalize-actions';
import { useCropFrame } from './crop-frame';
import { useMarkupKeys } from './markup-keys';
import { useRenderedSize, useViewSize } from './measure';
import { fitLayout, placeToolbars } from './layout';
import { MarkupCanvas } from './MarkupCanvas';
import { ToolRail } from './ToolRail';
import { ToolSettingsBar } from './ToolSettingsBar';
import { ActionBar } from './ActionBar';

export function MarkupScreen({ owner, sessionId, finalizer }: { owner: QuickMarkupDocumentOwner; sessionId: string; finalizer?: FinalizationController }) {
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
  const { viewport, measured } = useViewSize(box);
  const [stage, setStage] = useState<Konva.Stage | null>(null);
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const settingsBar = useRef<HTMLDivElement>(null);
  const settingsSize = useRenderedSize(settingsBar);

  useEffect(() => {
    const el = source.imageElement;
    if (!el) return;
    if (el.complete && el.naturalWidth > 0) setImage(el);
    else el.onload = () => setImage(el);
  }, [source]);

  const layout = useMemo(() => fitLayout(viewport, source.width, source.height, cropRect), [viewport, source, cropRect]);
  const { scale } = layout;
  const placement = useMemo(() => placeToolbars(layout, settingsSize), [layout, settingsSize]);

  const { op, busy, available, status, setStatus, copy, save, cancel } = useFinalizeActions(owner, sessionId, stage, finalizer);

  const chooseTool = (tool: QuickMarkupTool, label: string) => {
    if (busy || owner.disposed) return;
    store.getState().setCurrentTool(tool as Tool);
    setStatus(t('toolActive', { tool: label }));
  };

  const frameActive = currentTool === 'select' && selectedId === null && !busy;
  const crop = useCropFrame(store, source, cropRect, frameActive, stage);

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

  useMarkupKeys(owner, store, { copy, save, cancel, busy, cancelDrag: () => crop.cancelDrag() || drawing.cancelDrawing() });

  const setSetting = (patch: Partial<typeof toolSettings>) => store.setState({ toolSettings: { ...store.getState().toolSettings, ...patch } });

  return (
    <div ref={box} className="qm-view" data-quick-markup={sessionId}>
      <MarkupCanvas
        layout={layout}
        source={source}
        cropRect={cropRect}
        image={image}
        setStage={setStage}
        busy={busy}
        disposed={() => owner.disposed}
        drawing={drawing}
        viewportRecord={viewportRecord}
        toolSettings={toolSettings}
        frameActive={frameActive}
        frame={crop.frame}
        transformer={crop.transformer}
        settleFrame={crop.settleFrame}
      />

      {currentTool !== 'select' && (
        <ToolSettingsBar ref={settingsBar} tool={currentTool as QuickMarkupTool} toolSettings={toolSettings} busy={busy} onChange={setSetting} />
      )}

      <ToolRail currentTool={currentTool} busy={busy} placement={measured ? placement.rail : null} onChoose={chooseTool} />

      <ActionBar
        placement={measured ? placement.actions : null}
        busy={busy}
        available={available}
        op={op}
        canUndo={canUndo}
        canRedo={canRedo}
        onCancel={() => void cancel()}
        onUndo={() => store.getState().undo()}
        onRedo={() => store.getState().redo()}
        onSave={() => void save()}
        onCopy={() => void copy()}
      />

      <div role="status" aria-live="polite" className="qm-status" data-testid="quick-markup-status">
        {status}
      </div>
    </div>
  );
}
