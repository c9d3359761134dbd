// The editor's OCR and QR result dialogs.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useUiStore } from '../editor/stores/ui-store';
import { TitledDialog } from '../ui/Dialog';
import { openExternalUrl } from '../ui/Toasts';
import { showToast } from '../ui/toast-store';
import { useSettingsStore } from '../stores/settings-store';
import { translationClient, writeClipboardText } from '../translation/translation-client';

const button = 'rounded-md px-3 py-1.5 text-sm border border-neutral-300 dark:border-neutral-600 disabled:opacity-50';

export function OcrDialog() {
  const { t } = useTranslation();
  const open = useUiStore((s) => s.isOcrModalOpen);
  const result = useUiStore((s) => s.ocrResult);
  const error = useUiStore((s) => s.ocrError);
  const close = useUiStore((s) => s.closeOcrModal);
  const [copied, setCopied] = useState(false);
  const [translating, setTranslating] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2_000);
    return () => clearTimeout(timer);
  }, [copied]);
  if (!open) return null;
  const text = result ?? '';

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
    } catch (e) {
      console.error('Failed to copy text:', e);
    }
  };

  const translate = async () => {
    if (!text.trim()) return;
    const d = useUiStore.getState();
    d.setTranslationSourceText(text);
    d.setTranslationError(null);
    d.setIsTranslating(true);
    setTranslating(true);
    try {
      const r = await translationClient.translate(text, useSettingsStore.getState().translationTargetLanguage);
      d.setTranslationResult(r);
      if (r.success) {
        d.setTranslationError(null);
        d.setDetectedLanguage(r.sourceLang || null);
      } else {
        d.setTranslationError(translationClient.classifyError(r));
      }
    } catch (e) {
      console.error('Failed to translate OCR text:', e);
      d.setTranslationResult(null);
      d.setTranslationError(t('messages:translate.failedDesc'));
    } finally {
      d.setIsTranslating(false);
      setTranslating(false);
      d.closeOcrModal();
      d.openTranslationModal();
    }
  };

  return (
    <TitledDialog title={t('modals:ocr.title')} onClose={close} testId="ocr-dialog">
      {error ? (
        <div role="alert">
          <strong>{t('modals:ocr.failed')}</strong>
          <p className="text-sm">{error}</p>
        </div>
      ) : text ? (
        <>
          <p className="text-sm opacity-70">{t('modals:ocr.extractedFromImage')}</p>
          <textarea
            readOnly
            aria-label={t('modals:ocr.extractedTextAria')}
            value={text}
            rows={8}
            className="w-full rounded-md border border-neutral-300 bg-transparent p-2 font-mono text-sm dark:border-neutral-600"
          />
          <div className="flex justify-end gap-2">
            <button type="button" className={button} disabled={translating} onClick={() => void translate()}>
              {translating ? t('messages:translate.translating') : t('messages:translate.translateBtn')}
            </button>
            <button type="button" className={button} onClick={close}>
              {t('common:close')}
            </button>
            <button type="button" className={button} onClick={() => void copy()}>
              {copied ? `✓ ${t('messages:copied')}` : t('modals:ocr.copyText')}
            </button>
          </div>
        </>
      ) : (
        <div>
          <strong>{t('modals:ocr.noTextFound')}</strong>
          <p className="text-sm">{t('modals:ocr.noTextDetected')}</p>
        </div>
      )}
    </TitledDialog>
  );
}

export function QrDialog() {
  const { t } = useTranslation();
  const open = useUiStore((s) => s.isQrModalOpen);
  const qr = useUiStore((s) => s.qrResult);
  const content = typeof qr === 'string' ? qr : '';
  const close = useUiStore((s) => s.closeQrModal);
  if (!open || !content) return null;
  const copy = async () => {
    try {
      await writeClipboardText(content);
      showToast.success(t('messages:copied'), t('messages:qrContentCopied'));
    } catch (e) {
      console.error('Failed to copy QR content:', e);
      showToast.error(t('messages:error'), t('messages:copyFailed'));
    }
  };
  const isUrl = content.startsWith('http://') || content.startsWith('https://');
  return (
    <TitledDialog title={t('modals:qr.title')} onClose={close} closeOnEscape={false} testId="qr-dialog">
      <pre data-testid="qr-content" className="whitespace-pre-wrap break-all font-mono text-sm">{content}</pre>
      <div className="flex justify-end gap-2">
        {isUrl && (
          <button type="button" className={button} onClick={() => openExternalUrl(content).catch((e) => console.error('Failed to open URL:', e))}>
            {t('modals:qr.openUrl')}
          </button>
        )}
        <button type="button" className={button} onClick={close}>
          {t('common:close')}
        </button>
        <button type="button" className={button} onClick={() => void copy()}>
          {t('common:copy')}
        </button>
      </div>
    </TitledDialog>
  );
}
