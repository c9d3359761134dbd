// The sharing settings of the pages, persisted under "pixmaron-upload" as {state, version}.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

export const UPLOAD_KEY = 'pixmaron-upload';
export const UPLOAD_VERSION = 2;

export interface UploadSettingsData {
  enabled: boolean;
  copyLinkAfterUpload: boolean;
  autoUpload: boolean;
  showInThumbnail: boolean;
}

export interface UploadSettings extends UploadSettingsData {
  /** An upload is running (never stored). */
  isUploading: boolean;
  setEnabled(value: boolean): void;
  setCopyLinkAfterUpload(value: boolean): void;
  setAutoUpload(value: boolean): void;
  setShowInThumbnail(value: boolean): void;
  startUploading(): void;
  finishUploading(): void;
}

export const uploadDefaults: UploadSettingsData = {
  enabled: false,
  copyLinkAfterUpload: true,
  autoUpload: false,
  showInThumbnail: true,
};

const bool = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);

/** A stored state of any version as the current fields (missing ones take their defaults). */
export function migrateUploadState(stored: unknown, version: number): UploadSettingsData {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  const out: UploadSettingsData = {
    enabled: bool(s.enabled, uploadDefaults.enabled),
    copyLinkAfterUpload: bool(s.copyLinkAfterUpload, uploadDefaults.copyLinkAfterUpload),
    autoUpload: bool(s.autoUpload, uploadDefaults.autoUpload),
    showInThumbnail: bool(s.showInThumbnail, uploadDefaults.showInThumbnail),
  };
  // Automatic upload came with version 2: an older document never turns it on.
  if (version < 2) out.autoUpload = false;
  return out;
}

export const useUploadStore = create<UploadSettings>()(
  persist(
    (set) => ({
      ...uploadDefaults,
      isUploading: false,
      setEnabled: (enabled) => set({ enabled }),
      setCopyLinkAfterUpload: (copyLinkAfterUpload) => set({ copyLinkAfterUpload }),
      setAutoUpload: (autoUpload) => set({ autoUpload }),
      setShowInThumbnail: (showInThumbnail) => set({ showInThumbnail }),
      startUploading: () => set({ isUploading: true }),
      finishUploading: () => set({ isUploading: false }),
    }),
    {
      name: UPLOAD_KEY,
      version: UPLOAD_VERSION,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({
        enabled: s.enabled,
        copyLinkAfterUpload: s.copyLinkAfterUpload,
        autoUpload: s.autoUpload,
        showInThumbnail: s.showInThumbnail,
      }),
      migrate: (stored, version) => migrateUploadState(stored, version),
      merge: (stored, current) => ({
        ...current,
        ...migrateUploadState(stored, UPLOAD_VERSION),
        isUploading: current.isUploading,
      }),
    },
  ),
);
