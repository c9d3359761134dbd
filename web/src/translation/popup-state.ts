// What the translation popup shows, as a function of the results it receives.

export interface PopupData {
  sourceText: string;
  translatedText: string;
  targetLang: string;
  detectedLang: string;
  provider: string;
}

export type PopupView = 'loading' | 'error' | 'ready';

export interface PopupState {
  view: PopupView;
  data: PopupData | null;
  error: string | null;
  expanded: boolean;
}

export const initialPopupState: PopupState = { view: 'loading', data: null, error: null, expanded: false };

/** Source texts longer than this get the "Show all" toggle. */
export const SOURCE_COLLAPSE_CHARS = 150;
export const USER_FOCUS_AFTER_MS = 600;
export const BLUR_CLOSE_MS = 200;
export const COPY_CLOSE_MS = 500;

const text = (v: unknown): v is string => typeof v === 'string' && v.length > 0;

/** The next state for a "translation-result" payload (null: the payload is ignored). */
export function applyTranslationResult(
  state: PopupState,
  payload: unknown,
  currentTarget: string,
): PopupState | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.error === 'string') {
    let data = state.data;
    if (text(p.sourceText) && text(p.targetLang)) {
      data = {
        sourceText: p.sourceText,
        targetLang: p.targetLang,
        translatedText: state.data?.translatedText ?? '',
        detectedLang: text(p.detectedLang) ? p.detectedLang : (state.data?.detectedLang ?? 'auto'),
        provider: text(p.provider) ? p.provider : (state.data?.provider ?? 'unknown'),
      };
    }
    return { ...state, view: 'error', error: p.error, data };
  }
  if (text(p.sourceText) && text(p.translatedText)) {
    return {
      view: 'ready',
      error: null,
      expanded: false,
      data: {
        sourceText: p.sourceText,
        translatedText: p.translatedText,
        targetLang: text(p.targetLang) ? p.targetLang : currentTarget,
        detectedLang: text(p.detectedLang) ? p.detectedLang : 'auto',
        provider: text(p.provider) ? p.provider : 'unknown',
      },
    };
  }
  return null;
}

export function providerLabel(provider: string | undefined): string {
  if (!provider) return 'Unknown';
  if (provider === 'ai') return 'AI';
  if (provider === 'google') return 'Google';
  return provider;
}

/** The two upper-case letters a language code is shown as ("zh-Hans" reads "ZH"). */
export function languageBadge(code: string | undefined | null): string {
  return (code || 'en').slice(0, 2).toUpperCase();
}
