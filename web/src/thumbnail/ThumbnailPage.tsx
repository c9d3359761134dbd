// The card that the thumbnail window shows after "Capture & Beautify": a preview, a "Copied"
// badge and quick actions that the main page carries out. The card slides out and the window
// hides itself 5 s after it was shown (the pointer resting on the card holds it). A window that
// never receives its card hides itself too, so it never stays on screen as an empty box.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { emit, emitWithoutPayload, listen, type UnlistenFn } from '../lib/bridge';
import { getCurrentWindow } from '../lib/shell-ops';
import { PageEvents, type ShowThumbnailPayload } from '../lib/events';

export const AUTO_DISMISS_MS = 5_000;
export const SLIDE_OUT_MS = 300;
/** How long a window waits for its card before it hides itself. */
export const NO_CARD_HIDE_MS = 5_000;

export type ThumbnailAction = 'edit' | 'copy' | 'ocr' | 'translate' | 'upload' | 'save';

/** The upload settings that decide the upload button, read from their stored document. */
export function uploadInThumbnail(storage: Pick<Storage, 'getItem'> = localStorage): boolean {
  try {
    const doc = JSON.parse(storage.getItem('pixmaron-upload') ?? 'null');
    const state = doc && typeof doc === 'object' ? doc.state : null;
    return !!state && state.enabled === true && state.showInThumbnail === true;
  } catch {
    return false;
  }
}

const svg = (size: number, children: ReactNode) => (
  <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    {children}
  </svg>
);
const Icons = {
  edit: svg(14, <><path d="M11 4H4a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h14a2 2 0 0 0 2-2v-7" /><path d="M18.5 2.5a2.12 2.12 0 0 1 3 3L12 15l-4 1 1-4 9.5-9.5z" /></>),
  copy: svg(14, <><rect x="9" y="9" width="13" height="13" rx="2" /><path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1" /></>),
  ocr: svg(14, <><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z" /><path d="M14 2v6h6" /><path d="M8 13h8M8 17h8M8 9h2" /></>),
  globe: svg(16, <><circle cx="12" cy="12" r="10" /><path d="M2 12h20" /><path d="M12 2a15 15 0 0 1 0 20a15 15 0 0 1 0-20z" /></>),
  upload: svg(14, <><path d="M16 16l-4-4-4 4" /><path d="M12 12v9" /><path d="M20.4 18.4A5 5 0 0 0 18 9h-1.3A8 8 0 1 0 3 16.3" /></>),
  save: svg(14, <><path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" /><path d="M7 10l5 5 5-5" /><path d="M12 15V3" /></>),
  close: svg(14, <><path d="M18 6L6 18M6 6l12 12" /></>),
  check: svg(14, <path d="M20 6L9 17l-5-5" />),
};

export function ThumbnailPage() {
  const { t } = useTranslation();
  const [data, setData] = useState<ShowThumbnailPayload | null>(null);
  const [visible, setVisible] = useState(false);
  const [dismissing, setDismissing] = useState(false);
  const [hovered, setHovered] = useState(false);
  const mounted = useRef(true);
  const [showUpload] = useState(() => uploadInThumbnail());

  useEffect(() => {
    mounted.current = true;
    let unlisten: UnlistenFn | null = null;
    let gone = false;
    let received = false;
    // The window was shown by native code before the page loaded: without a card it goes away.
    const noCard = setTimeout(() => {
      if (!received) void getCurrentWindow().hide().catch(() => {});
    }, NO_CARD_HIDE_MS);
    // The listener is in place before the page announces itself, so the card cannot be missed.
    listen<ShowThumbnailPayload>(PageEvents.showThumbnail, async ({ payload }) => {
      if (!payload || typeof payload.imageBase64 !== 'string') return;
      received = true;
      clearTimeout(noCard);
      await getCurrentWindow().show().catch(() => {});
      if (!mounted.current) return;
      setData(payload);
      setVisible(true);
      setDismissing(false);
    })
      .then((fn) => {
        if (gone) fn();
        else unlisten = fn;
      })
      .catch((e) => console.error('[thumbnail:listen]', e))
      .then(() => {
        if (!gone) void emitWithoutPayload(PageEvents.thumbnailReady).catch(() => {});
      });
    return () => {
      gone = true;
      mounted.current = false;
      clearTimeout(noCard);
      unlisten?.();
    };
  }, []);

  const dismiss = () => {
    setDismissing(true);
    setTimeout(() => {
      if (!mounted.current) return;
      setVisible(false);
      setData(null);
      void getCurrentWindow().hide().catch(() => {});
    }, SLIDE_OUT_MS);
  };

  useEffect(() => {
    if (!visible || hovered) return;
    const timer = setTimeout(dismiss, AUTO_DISMISS_MS);
    return () => clearTimeout(timer);
    // The timer restarts whenever the card, its image or the pointer changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible, data, hovered]);

  if (!visible || !data) return null;

  const act = async (action: ThumbnailAction) => {
    await emit(PageEvents.thumbnailAction, { action }).catch(() => {});
    dismiss();
  };
  const button = (
    key: string,
    title: string,
    icon: ReactNode,
    label: string | null,
    onClick: () => void,
    extra = '',
  ) => (
    <button
      key={key}
      type="button"
      className={`thumbnail-btn${extra ? ' ' + extra : ''}`}
      title={title}
      aria-label={label ?? title}
      data-action={key}
      onClick={onClick}
    >
      {icon}
      {label && <span>{label}</span>}
    </button>
  );

  const classes = [
    'thumbnail-container',
    dismissing ? 'thumbnail-dismissing' : 'thumbnail-entering',
    hovered ? 'thumbnail-hovered' : '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div className={classes} onMouseEnter={() => setHovered(true)} onMouseLeave={() => setHovered(false)}>
      <div className="thumbnail-preview">
        <img
          className="thumbnail-image"
          src={'data:image/png;base64,' + data.imageBase64}
          alt={t('messages:screenshotPreviewAlt')}
          draggable={false}
        />
        <div className="thumbnail-badge">
          {Icons.check}
          <span>{t('messages:copied')}</span>
        </div>
      </div>
      <div className="thumbnail-actions">
        {button('edit', t('messages:editInEditor'), Icons.edit, t('messages:edit'), () => void act('edit'), 'thumbnail-btn-primary')}
        {button('copy', t('messages:copyImageToClipboard'), Icons.copy, t('common:copy'), () => void act('copy'))}
        {button('ocr', t('messages:extractTextOcr'), Icons.ocr, 'OCR', () => void act('ocr'))}
        {button('translate', t('messages:translate.tooltipTranslate', { defaultValue: 'Translate' }), Icons.globe, null, () => void act('translate'))}
        {showUpload &&
          button('upload', t('messages:shareLink'), Icons.upload, null, () => {
            void emit(PageEvents.thumbnailAction, { action: 'upload' }).catch(() => {});
          })}
        {button('save', t('messages:saveToFile'), Icons.save, t('common:save'), () => void act('save'))}
        {button('dismiss', t('messages:dismiss'), Icons.close, null, dismiss, 'thumbnail-btn-close')}
      </div>
    </div>
  );
}
