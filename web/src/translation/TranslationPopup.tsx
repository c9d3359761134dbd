// The translation popup next to a captured region: loading, then the source text and its
// translation, with target-language choice, retry and copy. Its texts are fixed English.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from '../i18n';
import { emit, listen } from '../lib/bridge';
import { getCurrentWindow } from '../lib/shell-ops';
import { PageEvents } from '../lib/events';
import { beginDragGesture } from '../ui/window-drag';
import { TranslationLanguages } from '../lib/languages';
import { useSettingsStore } from '../stores/settings-store';
import { translationClient, writeClipboardText } from './translation-client';
import {
  applyTranslationResult,
  BLUR_CLOSE_MS,
  COPY_CLOSE_MS,
  initialPopupState,
  languageBadge,
  providerLabel,
  SOURCE_COLLAPSE_CHARS,
  USER_FOCUS_AFTER_MS,
  type PopupState,
} from './popup-state';
import { close_translation_popup } from '../lib/commands';

let readySent = false;

function closePopup(): void {
  close_translation_popup().catch(() => {});
}

const button =
  'rounded-md border border-neutral-300 px-3 py-1 text-sm disabled:opacity-50 dark:border-neutral-600';

export function TranslationPopup() {
  const { t } = useTranslation();
  const [state, setState] = useState<PopupState>(initialPopupState);
  const [copied, setCopied] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const target = useSettingsStore((s) => s.translationTargetLanguage);
  const stateRef = useRef(state);
  stateRef.current = state;
  const tornDown = useRef(false);
  const moving = useRef(false);
  const header = useRef<HTMLDivElement>(null);
  // The header is the window's drag region: a press there that moves starts a window move.
  const onHeaderMouseDown = (e: React.MouseEvent) => {
    if (!header.current) return;
    beginDragGesture(e, header.current, () => {
      moving.current = true;
      getCurrentWindow()
        .startDragging()
        .catch(() => {
          moving.current = false;
        });
    });
  };

  useEffect(() => {
    tornDown.current = false;
    let unlisten: (() => void) | null = null;
    listen(PageEvents.translationResult, (d) => {
      if (tornDown.current) return;
      const next = applyTranslationResult(stateRef.current, d.payload, useSettingsStore.getState().translationTargetLanguage);
      if (next) setState(next);
    })
      .then((fn) => {
        if (tornDown.current) return fn();
        unlisten = fn;
        if (!readySent) {
          readySent = true;
          void emit(PageEvents.translationPopupReady, {}).catch(() => {});
        }
      })
      .catch((e) => console.error('[TranslationPopup] listen failed', e));
    return () => {
      tornDown.current = true;
      unlisten?.();
    };
  }, []);

  // Escape closes; losing the focus closes once the user has focused the popup. A window move
  // started from the header takes the focus away for as long as it runs: that loss closes nothing.
  useEffect(() => {
    const opened = Date.now();
    let userFocused = false;
    let blurTimer: ReturnType<typeof setTimeout> | null = null;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closePopup();
    };
    const onFocus = () => {
      moving.current = false;
      if (Date.now() - opened < USER_FOCUS_AFTER_MS) return;
      userFocused = true;
      if (blurTimer) clearTimeout(blurTimer);
      blurTimer = null;
    };
    const onBlur = () => {
      if (blurTimer) clearTimeout(blurTimer);
      if (moving.current) return;
      blurTimer = setTimeout(() => {
        blurTimer = null;
        if (userFocused && !moving.current && !document.hasFocus()) closePopup();
      }, BLUR_CLOSE_MS);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      if (blurTimer) clearTimeout(blurTimer);
    };
  }, []);

  const translateAgain = useCallback(async (lang: string) => {
    const data = stateRef.current.data;
    if (!data?.sourceText || !lang) return;
    setRetrying(true);
    setState((s) => ({ ...s, view: 'loading', error: null }));
    try {
      const r = await translationClient.translate(data.sourceText, lang);
      if (r.success && r.translatedText) {
        setState((s) => ({
          ...s,
          view: 'ready',
          data: {
            ...data,
            targetLang: lang,
            translatedText: r.translatedText!,
            detectedLang: r.sourceLang || data.detectedLang,
            provider: r.provider || data.provider,
          },
        }));
      } else {
        setState((s) => ({ ...s, view: 'error', error: translationClient.classifyError(r) }));
      }
    } catch {
      setState((s) => ({ ...s, view: 'error', error: i18n.t('messages:translate.failedDesc') }));
    } finally {
      setRetrying(false);
    }
  }, []);

  const retry = () => void translateAgain(useSettingsStore.getState().translationTargetLanguage || state.data?.targetLang || '');

  const chooseLanguage = (code: string) => {
    useSettingsStore.getState().setTranslationTargetLanguage(code);
    void emit(PageEvents.syncTranslationTargetLanguage, { targetLang: code }).catch(() => {});
    void translateAgain(code);
  };

  const copy = async () => {
    const text = state.data?.translatedText;
    if (!text) return;
    try {
      await writeClipboardText(text, getCurrentWindow().label);
    } catch {
      return;
    }
    setCopied(true);
    setTimeout(() => {
      setCopied(false);
      closePopup();
    }, COPY_CLOSE_MS);
  };

  const { view, data, error, expanded } = state;
  const canRetry = !retrying && !!data?.sourceText && !!(target || data?.targetLang);
  const longSource = (data?.sourceText.length ?? 0) > SOURCE_COLLAPSE_CHARS;

  return (
    <div className="translation-popup-solid flex h-screen flex-col overflow-hidden rounded-xl border border-neutral-300 bg-white text-neutral-900 dark:border-neutral-700 dark:bg-neutral-900 dark:text-neutral-100">
      <div
        ref={header}
        data-drag-region
        data-testid="translation-popup-header"
        onMouseDown={onHeaderMouseDown}
        className="flex h-11 shrink-0 cursor-grab select-none items-center gap-2 border-b border-neutral-200 px-3 dark:border-neutral-700"
      >
        <span data-drag-region aria-hidden="true" className="grid grid-cols-2 gap-0.5 opacity-50">
          {Array.from({ length: 6 }, (_, i) => (
            <span key={i} className="block h-1 w-1 rounded-full bg-current" />
          ))}
        </span>
        <span data-drag-region>🌐</span>
        <span data-drag-region className="text-sm font-semibold">{t('modals:translation.title')}</span>
        <select
          id="translation-popup-target-language"
          aria-label={t('modals:translationPopup.targetLanguage')}
          className="ml-auto rounded border bg-white px-1 text-xs text-neutral-900"
          style={{ colorScheme: 'light' }}
          value={target}
          onChange={(e) => chooseLanguage(e.target.value)}
        >
          {TranslationLanguages.map((l) => (
            <option key={l.code} value={l.code}>
              {languageBadge(l.code)}
            </option>
          ))}
        </select>
        <span data-testid="popup-target" className="text-xs font-semibold">{languageBadge(target)}</span>
        <button type="button" aria-label={t('common:close')} onClick={closePopup} className="px-1">
          ×
        </button>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-auto p-3 select-text">
        {view === 'loading' && (
          <div data-testid="popup-loading">
            <div className="text-sm"><span className="text-green-500">●</span> {t('messages:translate.translating')}</div>
            <div className="translation-popup-skeleton shimmer-skeleton mt-2 h-3 rounded" style={{ maxWidth: 260 }} />
            <div className="translation-popup-skeleton shimmer-skeleton mt-2 h-3 rounded" style={{ maxWidth: 220 }} />
          </div>
        )}
        {view === 'error' && (
          <>
            <div role="alert" className="rounded-md border border-red-500 p-2 text-sm text-red-600 dark:text-red-400">
              {error || t('modals:translationPopup.failed')}
            </div>
            <div className="flex justify-end gap-2">
              <button type="button" className={button} onClick={closePopup}>{t('common:close')}</button>
              <button type="button" className={button} disabled={!canRetry} onClick={retry}>
                {retrying ? t('modals:translationPopup.retrying') : t('modals:translation.retry')}
              </button>
            </div>
          </>
        )}
        {view === 'ready' && data && (
          <>
            <div className="rounded-md border border-neutral-200 p-2 dark:border-neutral-700">
              <div className="flex items-center gap-2 text-xs opacity-70">
                {t('modals:translation.sourceText')} <span className="rounded bg-neutral-200 px-1 dark:bg-neutral-700">{data.detectedLang || 'auto'}</span>
              </div>
              <div dir="auto" data-testid="popup-source" className={`text-sm whitespace-pre-wrap ${expanded ? '' : 'line-clamp-3'}`}>
                {data.sourceText}
              </div>
              {longSource && (
                <button type="button" className="text-xs underline" onClick={() => setState((s) => ({ ...s, expanded: !s.expanded }))}>
                  {expanded ? t('modals:translationPopup.collapse') : t('modals:translationPopup.showAll')}
                </button>
              )}
            </div>
            <div className="min-h-0 flex-1 overflow-auto rounded-md border border-neutral-200 p-2 dark:border-neutral-700">
              <div className="text-xs opacity-70">{t('modals:translation.translationLabel')}</div>
              <div dir="auto" data-testid="popup-translation" className="text-sm whitespace-pre-wrap">{data.translatedText}</div>
            </div>
            <div className="flex items-center gap-2 text-xs">
              <span data-testid="popup-provider" className="opacity-70">{t('modals:translationPopup.via', { provider: providerLabel(data.provider) })}</span>
              <button type="button" className={`${button} ml-auto`} disabled={retrying} onClick={retry}>
                {retrying ? t('modals:translationPopup.retrying') : t('modals:translation.retry')}
              </button>
              <button type="button" className={button} onClick={() => void copy()}>
                {copied ? t('modals:translationPopup.copied') : t('common:copy')}
              </button>
            </div>
          </>
        )}
      </div>
      <div aria-hidden="true" className="pointer-events-none absolute right-1 bottom-1 h-3 w-3 border-r-2 border-b-2 border-neutral-400" />
    </div>
  );
}
