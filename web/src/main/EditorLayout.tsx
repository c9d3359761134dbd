import { useLayoutEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useCaptureRequest } from './CaptureRequest';
import { useCanvasStore } from '../editor/stores/canvas-store';
import { EditorCanvasHost, ZoomControls } from '../editor/canvas/EditorCanvas';
import { EmptyState } from '../editor/canvas/EmptyState';
import { TopToolbar } from './TopToolbar';
import { useUiStore } from '../editor/stores/ui-store';
import { ToolRail } from '../editor/panels/ToolRail';
import { AnnotationToolbar } from '../editor/panels/AnnotationToolbar';
import { LayerPanel } from '../editor/panels/LayerPanel';
import { EditPanel } from '../editor/panels/EditPanel';
import { ExportPanel } from '../editor/panels/ExportPanel';
import { EditorShortcuts } from '../editor/panels/EditorShortcuts';
import { useImagePasteAndDrop } from './image-intake';
import { exposeEditorForAutomation } from './automation';

/** The canvas area: the image being edited, or the capture buttons while there is none. */
function CanvasArea({ minimal, dragging }: { minimal: boolean; dragging: boolean }) {
  const imageUrl = useCanvasStore((s) => s.imageUrl);
  const requestCapture = useCaptureRequest();
  const [hovered, setHovered] = useState(false);
  // The editor's stores are reachable under automation while its canvas is mounted here.
  useLayoutEffect(() => exposeEditorForAutomation(), []);
  const run = (action: 'screen' | 'window' | 'region' | 'gif', context: string) =>
    requestCapture(action).catch((e) => console.error(`[${context}]`, e));
  return (
    <div
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      className={`canvas-area relative flex min-h-0 flex-1 items-center justify-center overflow-hidden ${minimal ? 'rounded-none' : 'rounded-2xl'}`}
      data-testid="canvas-area"
    >
      {minimal && hovered && (
        <div className="minimal-mode-exit-hint">
          Press <kbd>M</kbd> or <kbd>ESC</kbd> to exit minimal mode
        </div>
      )}
      <div className="absolute inset-0 flex">
        <EditorCanvasHost />
      </div>
      {imageUrl ? (
        <ZoomControls />
      ) : dragging ? null : (
        <EmptyState
          onCaptureScreen={() => run('screen', 'EditorLayout:handleCaptureScreen')}
          onCaptureWindow={() => run('window', 'EditorLayout:handleCaptureWindow')}
          onCaptureRegion={() => run('region', 'EditorLayout:handleCaptureRegion')}
          onRecordGif={() => run('gif', 'EditorLayout:handleRecordGif')}
        />
      )}
    </div>
  );
}

/** The main window's editor frame: top toolbar; tool rail beside the canvas and the annotation toolbar; the floating panels. */
export function EditorLayout() {
  const { t } = useTranslation();
  const hasImage = useCanvasStore((s) => !!s.imageUrl);
  const minimal = useUiStore((s) => s.isMinimalMode);
  const hidden = 'pointer-events-none transition-all duration-300';
  const dragging = useImagePasteAndDrop();
  return (
    <div className="flex h-full w-full flex-col overflow-hidden" data-testid="editor-layout" data-minimal={minimal ? 'true' : 'false'}>
      <div className={`px-3 pt-2 transition-all duration-300 ${minimal ? `${hidden} -translate-y-full opacity-0` : ''}`} style={minimal ? { height: 0, paddingTop: 0 } : undefined}>
        <TopToolbar />
      </div>
      <div className={`flex min-h-0 flex-1 ${minimal ? '' : 'gap-3 px-3 pt-3'}`}>
        <div className={`flex transition-all duration-300 ${minimal ? `${hidden} w-0 -translate-x-[120%] opacity-0 rtl:translate-x-[120%]` : ''}`}>
          <ToolRail />
        </div>
        <div className={`flex min-h-0 min-w-0 flex-1 flex-col ${minimal ? '' : 'gap-2'}`}>
          <CanvasArea minimal={minimal} dragging={dragging} />
          <div className={`transition-all duration-300 ${minimal ? `${hidden} h-0 translate-y-full opacity-0` : ''}`}>
            <AnnotationToolbar />
          </div>
        </div>
      </div>
      <div className={minimal ? 'h-0' : 'h-2 shrink-0'} />
      {hasImage && !minimal && (
        <>
          <EditPanel />
          <ExportPanel />
          <LayerPanel />
        </>
      )}
      {dragging && (
        <div className="drop-overlay pointer-events-none fixed inset-0 z-50 flex items-center justify-center" data-testid="drop-overlay">
          <div className="text-center">
            <div className="text-lg font-semibold">{t('canvas:dropImageHere')}</div>
            <div className="mt-1 text-sm opacity-80">PNG, JPG, GIF, WebP, SVG supported</div>
          </div>
        </div>
      )}
      <EditorShortcuts />
    </div>
  );
}
