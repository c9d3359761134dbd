import { createContext, useContext, type ReactNode } from 'react';
import type { StartCaptureResult } from '../lib/capture-session-api';
import type { CaptureAction } from '../lib/events';

export type RequestCapture = (action: CaptureAction) => Promise<StartCaptureResult>;

const CaptureRequestContext = createContext<RequestCapture | null>(null);

export function CaptureRequestProvider({ value, children }: { value: RequestCapture; children: ReactNode }) {
  return <CaptureRequestContext.Provider value={value}>{children}</CaptureRequestContext.Provider>;
}

export function useCaptureRequest(): RequestCapture {
  const fn = useContext(CaptureRequestContext);
  if (!fn) throw new Error('useCaptureRequest must be used within CaptureRequestProvider');
  return fn;
}
