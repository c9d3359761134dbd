// Which panels, pickers and dialogs of the main page are open, minimal mode, and the state of the
// OCR and translation dialogs. Six panel flags are stored as "pixmaron-ui".
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { safeJsonStorage } from './safe-storage';

export const UI_KEY = 'pixmaron-ui';
export const UI_VERSION = 0;

export type MonitorPickerMode = 'region' | 'screen' | string;
export type PanelPosition = 'bottom-right' | 'bottom-left' | string;

export interface UiFields {
  isWindowPickerOpen: boolean;
  windowPickerContinuation: unknown;
  isMonitorPickerOpen: boolean;
  monitorPickerMode: MonitorPickerMode;
  monitorPickerContinuation: unknown;
  isSettingsOpen: boolean;
  isShortcutsModalOpen: boolean;
  isAboutModalOpen: boolean;
  isQrModalOpen: boolean;
  qrResult: unknown;
  isMinimalMode: boolean;
  isToolbarCollapsed: boolean;
  isEditPanelOpen: boolean;
  isExportPanelOpen: boolean;
  isLayerPanelOpen: boolean;
  isUploadHistoryPanelOpen: boolean;
  editPanelPosition: PanelPosition;
  exportPanelPosition: PanelPosition;
  autoHidePanels: boolean;
  isDrawingActive: boolean;
  isOcrLoading: boolean;
  isOcrModalOpen: boolean;
  ocrResult: string | null;
  ocrError: string | null;
  ocrConfidence: number | null;
  ocrEngine: string | null;
  isTranslationModalOpen: boolean;
  translationSourceText: string;
  translationResult: unknown;
  translationError: string | null;
  isTranslating: boolean;
  detectedLanguage: string | null;
}

export interface UiActions {
  openWindowPicker(continuation: unknown): void;
  closeWindowPicker(): void;
  openSettings(): void;
  closeSettings(): void;
  openMonitorPicker(mode: MonitorPickerMode, continuation: unknown): void;
  closeMonitorPicker(): void;
  openShortcutsModal(): void;
  closeShortcutsModal(): void;
  openAboutModal(): void;
  closeAboutModal(): void;
  openQrModal(result: unknown): void;
  closeQrModal(): void;
  toggleMinimalMode(): void;
  setMinimalMode(b: boolean): void;
  toggleToolbarCollapsed(): void;
  toggleEditPanel(): void;
  toggleExportPanel(): void;
  toggleLayerPanel(): void;
  setEditPanelOpen(b: boolean): void;
  setExportPanelOpen(b: boolean): void;
  setLayerPanelOpen(b: boolean): void;
  setAutoHidePanels(b: boolean): void;
  setDrawingActive(b: boolean): void;
  startOcrLoading(): void;
  setOcrResult(text: string, confidence: number | null, engine?: string | null): void;
  setOcrError(error: string): void;
  openOcrModal(): void;
  closeOcrModal(): void;
  setTranslationSourceText(text: string): void;
  setTranslationResult(result: unknown): void;
  setTranslationError(error: string | null): void;
  setIsTranslating(b: boolean): void;
  setDetectedLanguage(code: string | null): void;
  openTranslationModal(): void;
  closeTranslationModal(): void;
}

export type UiState = UiFields & UiActions;

export const PersistedUiFields = [
  'isEditPanelOpen',
  'isExportPanelOpen',
  'isLayerPanelOpen',
  'isUploadHistoryPanelOpen',
  'autoHidePanels',
  'isToolbarCollapsed',
] as const;
type PersistedUi = Pick<UiFields, (typeof PersistedUiFields)[number]>;

export const initialUiFields: Readonly<UiFields> = Object.freeze({
  isWindowPickerOpen: false,
  windowPickerContinuation: null,
  isMonitorPickerOpen: false,
  monitorPickerMode: 'region',
  monitorPickerContinuation: null,
  isSettingsOpen: false,
  isShortcutsModalOpen: false,
  isAboutModalOpen: false,
  isQrModalOpen: false,
  qrResult: null,
  isMinimalMode: false,
  isToolbarCollapsed: false,
  isEditPanelOpen: true,
  isExportPanelOpen: true,
  isLayerPanelOpen: false,
  isUploadHistoryPanelOpen: false,
  editPanelPosition: 'bottom-right',
  exportPanelPosition: 'bottom-left',
  autoHidePanels: true,
  isDrawingActive: false,
  isOcrLoading: false,
  isOcrModalOpen: false,
  ocrResult: null,
  ocrError: null,
  ocrConfidence: null,
  ocrEngine: null,
  isTranslationModalOpen: false,
  translationSourceText: '',
  translationResult: null,
  translationError: null,
  isTranslating: false,
  detectedLanguage: null,
});

/** Stored panel flags laid over the current ones; a flag that is not a boolean keeps its value. */
export function mergeUiDocument<T extends UiFields>(stored: unknown, current: T): T {
  if (typeof stored !== 'object' || stored === null) return current;
  const out = { ...current };
  for (const k of PersistedUiFields) {
    const v = (stored as Record<string, unknown>)[k];
    if (typeof v === 'boolean') out[k] = v;
  }
  return out;
}

export const useUiStore = create<UiState>()(
  persist(
    (set, get) => ({
      ...initialUiFields,
      openWindowPicker: (continuation) => set({ isWindowPickerOpen: true, windowPickerContinuation: continuation }),
      closeWindowPicker: () => set({ isWindowPickerOpen: false, windowPickerContinuation: null }),
      openSettings: () => set({ isSettingsOpen: true }),
      closeSettings: () => set({ isSettingsOpen: false }),
      openMonitorPicker: (mode, continuation) =>
        set({ isMonitorPickerOpen: true, monitorPickerMode: mode, monitorPickerContinuation: continuation }),
      closeMonitorPicker: () => set({ isMonitorPickerOpen: false, monitorPickerContinuation: null }),
      openShortcutsModal: () => set({ isShortcutsModalOpen: true }),
      closeShortcutsModal: () => set({ isShortcutsModalOpen: false }),
      openAboutModal: () => set({ isAboutModalOpen: true }),
      closeAboutModal: () => set({ isAboutModalOpen: false }),
      openQrModal: (result) => set({ isQrModalOpen: true, qrResult: result }),
      closeQrModal: () => set({ isQrModalOpen: false, qrResult: null }),
      toggleMinimalMode: () => set({ isMinimalMode: !get().isMinimalMode }),
      setMinimalMode: (b) => set({ isMinimalMode: b }),
      toggleToolbarCollapsed: () => set({ isToolbarCollapsed: !get().isToolbarCollapsed }),
      toggleEditPanel: () => set({ isEditPanelOpen: !get().isEditPanelOpen }),
      toggleExportPanel: () => set({ isExportPanelOpen: !get().isExportPanelOpen }),
      toggleLayerPanel: () => set({ isLayerPanelOpen: !get().isLayerPanelOpen }),
      setEditPanelOpen: (b) => set({ isEditPanelOpen: b }),
      setExportPanelOpen: (b) => set({ isExportPanelOpen: b }),
      setLayerPanelOpen: (b) => set({ isLayerPanelOpen: b }),
      setAutoHidePanels: (b) => set({ autoHidePanels: b }),
      setDrawingActive: (b) => set({ isDrawingActive: b }),
      startOcrLoading: () => set({ isOcrLoading: true, ocrError: null }),
      setOcrResult: (text, confidence, engine) =>
        set({ ocrResult: text, ocrConfidence: confidence, ocrEngine: engine ?? null, ocrError: null, isOcrLoading: false }),
      setOcrError: (error) =>
        set({ ocrError: error, ocrResult: null, ocrConfidence: null, ocrEngine: null, isOcrLoading: false }),
      openOcrModal: () => set({ isOcrModalOpen: true }),
      closeOcrModal: () =>
        set({ isOcrModalOpen: false, ocrResult: null, ocrError: null, ocrConfidence: null, ocrEngine: null }),
      setTranslationSourceText: (text) => set({ translationSourceText: text }),
      setTranslationResult: (result) => set({ translationResult: result, isTranslating: false }),
      setTranslationError: (error) => set({ translationError: error }),
      setIsTranslating: (b) => set({ isTranslating: b }),
      setDetectedLanguage: (code) => set({ detectedLanguage: code }),
      openTranslationModal: () => set({ isTranslationModalOpen: true }),
      closeTranslationModal: () =>
        set({
          isTranslationModalOpen: false,
          translationSourceText: '',
          translationResult: null,
          translationError: null,
          detectedLanguage: null,
          isTranslating: false,
        }),
    }),
    {
      name: UI_KEY,
      version: UI_VERSION,
      storage: safeJsonStorage<PersistedUi>('UiStore'),
      partialize: (s): PersistedUi => {
        const out = {} as Record<string, boolean>;
        for (const k of PersistedUiFields) out[k] = s[k];
        return out as unknown as PersistedUi;
      },
      // The document has no migration: whatever version it carries, its flags are read as they are.
      migrate: (stored) => stored as PersistedUi,
      merge: (stored, current) => mergeUiDocument(stored, current),
    },
  ),
);
