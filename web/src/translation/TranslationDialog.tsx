// The main window's translation dialog: a source text, its translation in the chosen target
// language, retry and copy.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import i18n from '../i18n';
import { TranslationLanguages } from '../lib/languages';
import { CustomSelect } from '../ui/CustomSelect';
import { TitledDialog } from '../ui/Dialog';
import { useUiStore } from '../editor/stores/ui-store';
import { showToast } from '../ui/toast-store';
import { useSettingsStore } from '../stores/settings-store';
import { translationClient, writeClipboardText, type TranslationResult } from './translation-client';

const button = 'rounded-md px-3 py-1.5 text-sm border border-neutral-300 dark:border-neutral-600 disabled:opacity-50';

// The newest translation run and the target it translates into. A run that is no longer the
// newest, or whose target is no longer the chosen one, drops its answer: the dialog only ever
// shows a translation into the language named beside it.
let latestRun = 0;
let latestTarget: string | null = null;

/** The target language of the translation under way, or null when none runs. */
export function translationRunningFor(): string | null {
  return useUiStore.getState().isTranslating ? latestTarget : null;
}

/** Runs one translation of the dialog's source text; answers the elapsed seconds or null. */
export async function runDialogTranslation(now: () => number = () => performance.now()): Promise<number | null> {
  const d = useUiStore.getState();
  const source = d.translationSourceText;
  const run = ++latestRun;
  const target = useSettingsStore.getState().translationTargetLanguage;
  latestTarget = target;
  const current = () => run === latestRun && useSettingsStore.getState().translationTargetLanguage === target;
  if (!source.trim()) {
    d.setTranslationResult(null);
    d.setTranslationError(null);
    d.setIsTranslating(false);
    d.setDetectedLanguage(null);
    return null;
  }
  const start = now();
  d.setIsTranslating(true);
  d.setTranslationError(null);
  try {
    try {
      const detected = await translationClient.detectLanguage(source);
      if (detected && run === latestRun) d.setDetectedLanguage(detected);
    } catch {
      // Detection is a nicety; the translation goes on without it.
    }
    const result = await translationClient.translate(source, target);
    if (!current()) return null;
    d.setTranslationResult(result);
    const elapsed = (now() - start) / 1000;
    if (result.success) {
      d.setTranslationError(null);
      if (result.sourceLang) d.setDetectedLanguage(result.sourceLang);
    } else {
      d.setTranslationError(translationClient.classifyError(result));
    }
    return elapsed;
  } catch (e) {
    if (!current()) return null;
    console.error('Translation request failed:', e);
    d.setTranslationResult(null);
    d.setTranslationError(i18n.t('messages:translate.failedDesc', { defaultValue: 'Could not translate the captured text' }));
    return null;
  } finally {
    if (run === latestRun) useUiStore.getState().setIsTranslating(false);
  }
}

export function TranslationDialog() {
  const { t } = useTranslation();
  const open = useUiStore((s) => s.isTranslationModalOpen);
  const source = useUiStore((s) => s.translationSourceText);
  const result = useUiStore((s) => s.translationResult) as TranslationResult | null;
  const error = useUiStore((s) => s.translationError);
  const translating = useUiStore((s) => s.isTranslating);
  const detected = useUiStore((s) => s.detectedLanguage);
  const close = useUiStore((s) => s.closeTranslationModal);
  const target = useSettingsStore((s) => s.translationTargetLanguage);
  const [elapsed, setElapsed] = useState<number | null>(null);
  const [copied, setCopied] = useState<{ original: boolean; translation: boolean }>({ original: false, translation: false });
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  const run = useCallback(async () => {
    setElapsed(null);
    const seconds = await runDialogTranslation();
    // A dropped answer leaves the time of the run that replaced it.
    if (seconds !== null) setElapsed(seconds);
  }, []);

  useEffect(() => {
    if (!open) return;
    setCopied({ original: false, translation: false });
  }, [open]);

  // Translate whenever the dialog is open without a successful result (on opening and after a
  // change of the target language). A translation under way into another target does not hold
  // the new one back: its answer is dropped when it comes.
  useEffect(() => {
    if (!open || (translating && translationRunningFor() === target)) return;
    if ((useUiStore.getState().translationResult as TranslationResult | null)?.success) return;
    if (useUiStore.getState().translationError) return;
    void run();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, target, result]);

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  if (!open) return null;

  const chooseTarget = (code: string) => {
    useSettingsStore.getState().setTranslationTargetLanguage(code);
    const d = useUiStore.getState();
    d.setTranslationResult(null);
    d.setTranslationError(null);
  };

  const copy = async (which: 'original' | 'translation') => {
    const text = which === 'original' ? source : (result?.translatedText ?? '');
    try {
      await writeClipboardText(text);
      setCopied((c) => ({ ...c, [which]: true }));
      timers.current.push(setTimeout(() => setCopied((c) => ({ ...c, [which]: false })), 1_500));
      showToast.success(t('messages:copied'), t(which === 'original' ? 'modals:translation.originalCopied' : 'modals:translation.translationCopied'));
    } catch (e) {
      console.error('Copy failed:', e);
      showToast.error(t('messages:copyFailed'), t(which === 'original' ? 'modals:translation.originalCopyFailed' : 'modals:translation.translationCopyFailed'));
    }
  };

  const providerLabel =
    result?.provider === 'ai' ? t('modals:translation.providerAi') : result?.provider === 'google' ? t('modals:translation.providerGoogle') : null;
  const translated = result?.success ? (result.translatedText ?? '') : '';

  let body;
  if (!source.trim()) {
    body = (
      <div>
        <strong>{t('messages:translate.noText')}</strong>
        <p className="text-sm">{t('modals:translation.noTextDetected')}</p>
      </div>
    );
  } else if (result?.errorType === 'NO_PROVIDER') {
    body = (
      <div>
        <strong>{t('modals:translation.noProvider')}</strong>
        <p className="text-sm">{t('modals:translation.noProviderDesc')}</p>
        <button
          type="button"
          className={button}
          onClick={() => {
            close();
            useUiStore.getState().openSettings();
          }}
        >
          {t('modals:translation.goToSettings')}
        </button>
      </div>
    );
  } else {
    body = (
      <>
        <div className="flex items-center gap-2 text-sm">
          <span className="font-semibold">{t('modals:translation.source')}</span>
          <span className="rounded bg-neutral-200 px-1.5 text-xs dark:bg-neutral-700">
            {t('modals:translation.detectedLanguage', { language: detected || t('modals:translation.auto') })}
          </span>
        </div>
        <div dir="auto" className="max-h-32 overflow-auto whitespace-pre-wrap text-sm">{source}</div>
        <div className="text-sm font-semibold">{t('modals:translation.translationLabel')}</div>
        <div data-testid="translation-output" className="min-h-16 rounded-md border border-neutral-300 p-2 text-sm dark:border-neutral-600">
          {translating ? (
            <div className="flex flex-col gap-1.5" aria-busy="true">
              {[90, 75, 60].map((w) => (
                <div key={w} className="h-3 animate-pulse rounded bg-neutral-300 dark:bg-neutral-700" style={{ width: `${w}%` }} />
              ))}
            </div>
          ) : error ? (
            <div role="alert">
              <p>{error}</p>
              <button type="button" className={button} onClick={() => void run()}>
                {t('modals:translation.retryTranslation')}
              </button>
            </div>
          ) : translated ? (
            <div dir="auto" className="whitespace-pre-wrap">{translated}</div>
          ) : (
            <span className="opacity-60">{t('messages:translate.translating')}</span>
          )}
        </div>
        {result?.success && providerLabel && elapsed !== null && (
          <div className="text-xs opacity-60">
            {t('modals:translation.viaFootnote', { provider: providerLabel, seconds: elapsed.toFixed(1) })}
          </div>
        )}
      </>
    );
  }

  return (
    <TitledDialog
      title={
        <span className="flex items-center gap-2">
          {t('modals:translation.title')}
          <label className="ml-auto flex items-center gap-1 text-sm font-normal">
            {t('modals:translation.target')}
            <CustomSelect
              ariaLabel={t('modals:translation.target')}
              value={target}
              onChange={chooseTarget}
              options={TranslationLanguages.map((l) => ({ value: l.code, label: l.name }))}
            />
          </label>
          <button type="button" aria-label={t('modals:translation.close')} onClick={close} className="px-1">
            ×
          </button>
        </span>
      }
      onClose={close}
      testId="translation-dialog"
    >
      {body}
      <div className="flex justify-end gap-2">
        <button type="button" className={button} onClick={close}>
          {t('modals:translation.close')}
        </button>
        <button type="button" className={button} disabled={!source.trim()} onClick={() => void copy('original')}>
          {copied.original ? t('modals:translation.copiedExclamation') : t('modals:translation.copyOriginal')}
        </button>
        <button type="button" className={button} disabled={!(result?.success && translated)} onClick={() => void copy('translation')}>
          {copied.translation ? t('modals:translation.copiedExclamation') : t('modals:translation.copyTranslation')}
        </button>
      </div>
    </TitledDialog>
  );
}
