// Sharing: uploads an image to the image host through native code and gives the user the link.
// The history record is written as soon as the host answers, before the clipboard step, so the
// delete link is kept whatever happens afterwards; the toast says "Link copied!" only when the
// link really reached the clipboard.
import { useEffect } from 'react';
import { errorToText, listen } from '../lib/bridge';
import { NativeEvents } from '../lib/events';
import i18n from '../i18n';
import { showToast } from '../ui/toast-store';
import { writeClipboardText } from '../translation/translation-client';
import { useUploadStore } from './upload-store';
import type { UploadAnswer, UploadRecord } from '../lib/native-records';
import { add_upload_history, upload_to_cloud } from '../lib/commands';
export type { UploadAnswer, UploadRecord } from '../lib/native-records';

export const UPLOAD_TOAST_ID = 'cloud-upload';
export const UPLOAD_PROVIDER = 'imgbb';
// Fixed texts of the cases where the link did not reach the clipboard.
export const LINK_READY = 'Link ready';
export const LINK_COPY_FAILED = 'The link could not be copied to the clipboard';

export type UploadProgressPayload =
  | { status: 'uploading'; progress?: number }
  | { status: 'complete'; progress: number }
  | { status: 'error'; message: string };

const t = (key: string, fallback: string) => i18n.t(key, { defaultValue: fallback });

/** The record kept in the upload history for an answer of the host. */
export function historyRecord(answer: UploadAnswer): UploadRecord {
  return {
    url: answer.url,
    delete_hash: typeof answer.delete_hash === 'string' ? answer.delete_hash : null,
    provider: UPLOAD_PROVIDER,
    timestamp: answer.timestamp,
  };
}

/** The image to upload when the caller gives none; null when there is none. */
export type UploadImageSource = () => Promise<string | null>;

let imageSource: UploadImageSource = async () => null;

/** Sets where uploads without explicit data take their image from (the editor's). */
export function setUploadImageSource(source: UploadImageSource): void {
  imageSource = source;
}

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return errorToText(error);
  }
  return t('messages:unexpectedError', 'An unexpected error occurred');
}

export async function uploadToCloud(base64Data?: string): Promise<void> {
  const store = useUploadStore;
  // Read at the moment of the request, so a second click cannot start a second upload.
  if (store.getState().isUploading) return;
  if (!store.getState().enabled) {
    showToast.info(
      t('modals:settings.sharing.title', 'Sharing'),
      t('modals:settings.sharing.enableDescription', 'Upload screenshots to the cloud and get a shareable link'),
    );
    return;
  }
  store.getState().startUploading();
  const failed = t('messages:sharingFailed', 'Sharing failed');
  try {
    showToast.loading(t('messages:uploading', 'Uploading...'), { id: UPLOAD_TOAST_ID });
    let data: string | null | undefined = base64Data;
    if (!data) {
      try {
        data = await imageSource();
      } catch (e) {
        // A render that failed says why (a blur not ready yet, a stage that broke): that is
        // what the user needs to hear, not that there was no image.
        console.error('[useUpload:uploadToCloud]', e);
        showToast.dismiss(UPLOAD_TOAST_ID);
        showToast.error(failed, failureText(e));
        return;
      }
    }
    if (!data) {
      showToast.dismiss(UPLOAD_TOAST_ID);
      showToast.error(failed, t('messages:noImageToExport', 'No image to export'));
      return;
    }
    let answer: UploadAnswer;
    try {
      answer = await upload_to_cloud({ base64Data: data, provider: UPLOAD_PROVIDER });
    } catch (e) {
      console.error('[useUpload:uploadToCloud]', e);
      showToast.dismiss(UPLOAD_TOAST_ID);
      showToast.error(failed, failureText(e));
      return;
    }
    try {
      await add_upload_history({ record: historyRecord(answer) });
    } catch (e) {
      // The upload itself worked: the link is still handed over below.
      console.error('[useUpload:uploadToCloud]', e);
      showToast.error(failed, failureText(e));
    }
    let copied = false;
    if (store.getState().copyLinkAfterUpload) {
      try {
        await writeClipboardText(answer.url);
        copied = true;
      } catch (e) {
        console.error('[useUpload:uploadToCloud]', e);
        showToast.error(t('messages:copyFailed', 'Copy Failed'), LINK_COPY_FAILED);
      }
    }
    showToast.dismiss(UPLOAD_TOAST_ID);
    showToast.success(
      copied ? t('messages:linkCopied', 'Link copied!') : LINK_READY,
      answer.url,
      { linkUrl: answer.url, linkLabel: t('messages:openLink', 'Open link') },
    );
  } finally {
    store.getState().finishUploading();
  }
}

/** Shows the progress events of a running upload in the one upload toast. */
export function onUploadProgress(payload: UploadProgressPayload): void {
  const title = t('messages:uploading', 'Uploading...');
  if (payload?.status === 'uploading') {
    showToast.progress(title, undefined, typeof payload.progress === 'number' ? payload.progress : 0, UPLOAD_TOAST_ID);
  } else if (payload?.status === 'complete') {
    showToast.progress(title, undefined, 100, UPLOAD_TOAST_ID);
  }
  // Errors are reported by the command's own failure.
}

/** The upload controller of a component; listens to the progress events while mounted. */
export function useUpload() {
  const isUploading = useUploadStore((s) => s.isUploading);
  const enabled = useUploadStore((s) => s.enabled);
  useEffect(() => {
    const registration = listen<UploadProgressPayload>(NativeEvents.uploadProgress, (d) => onUploadProgress(d.payload)).catch(
      () => null,
    );
    return () => {
      void registration.then((fn) => fn?.());
    };
  }, []);
  return { uploadToCloud, isUploading, enabled };
}
