// Whether each capture picker is open and for which capture. The editor's UI store is the
// intended home of these fields; until it exists they live here under the same names.
import { create } from 'zustand';
import type { CaptureContinuation } from '../lib/events';

export interface PickerState {
  isWindowPickerOpen: boolean;
  windowPickerContinuation: CaptureContinuation | null;
  isMonitorPickerOpen: boolean;
  monitorPickerMode: 'fullscreen' | null;
  monitorPickerContinuation: CaptureContinuation | null;
  openWindowPicker(continuation: CaptureContinuation): void;
  closeWindowPicker(): void;
  openMonitorPicker(mode: 'fullscreen', continuation: CaptureContinuation): void;
  closeMonitorPicker(): void;
}

export const usePickerState = create<PickerState>((set) => ({
  isWindowPickerOpen: false,
  windowPickerContinuation: null,
  isMonitorPickerOpen: false,
  monitorPickerMode: null,
  monitorPickerContinuation: null,
  openWindowPicker: (continuation) =>
    set({ isWindowPickerOpen: true, windowPickerContinuation: continuation }),
  closeWindowPicker: () => set({ isWindowPickerOpen: false, windowPickerContinuation: null }),
  openMonitorPicker: (mode, continuation) =>
    set({ isMonitorPickerOpen: true, monitorPickerMode: mode, monitorPickerContinuation: continuation }),
  closeMonitorPicker: () =>
    set({ isMonitorPickerOpen: false, monitorPickerMode: null, monitorPickerContinuation: null }),
}));
