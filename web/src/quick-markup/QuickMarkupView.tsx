// The Quick Markup view: one captured region to annotate with six tools, a movable crop frame,
// and the actions Cancel, Undo, Redo, Save and "Copy and Close". It runs in the promoted overlay
// window and in the quick-markup page; the native coordinator owns the session throughout. This
// file makes the session's document; MarkupScreen.tsx is the screen drawn over it.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { QuickMarkupSessionView as NativeSessionView } from '../lib/capture-session-api';
import { AnnotationDocumentProvider } from '../editor/stores/annotation-document';
import { createQuickMarkupDocument, type QuickMarkupDocumentOwner } from '../editor/stores/quick-markup-document';
import type { FinalizationController } from './finalize';
import { Centered } from './Centered';
import { MarkupScreen } from './MarkupScreen';

export function QuickMarkupView({ session, finalizer }: { session: NativeSessionView; finalizer?: FinalizationController }) {
  const [owner, setOwner] = useState<QuickMarkupDocumentOwner | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let made: QuickMarkupDocumentOwner | null = null;
    try {
      made = createQuickMarkupDocument(session);
      setOwner(made);
    } catch (e) {
      console.error('[QuickMarkup:document]', e);
      setFailed(true);
    }
    return () => {
      setOwner(null);
      if (made && !made.disposed) made.dispose();
    };
  }, [session]);
  const { t } = useTranslation('toolbar');
  if (failed) return <Centered role="alert">{t('markupUnavailable')}</Centered>;
  if (!owner || owner.sessionId !== session.sessionId) {
    return <span role="status" style={{ position: 'fixed', opacity: 0 }}>{t('markupProgress.starting')}</span>;
  }
  return (
    <AnnotationDocumentProvider store={owner.store}>
      <AutomationHandle owner={owner} />
      <MarkupScreen owner={owner} sessionId={session.sessionId} finalizer={finalizer} />
    </AnnotationDocumentProvider>
  );
}

/**
 * Under WebDriver automation only, the session's document is reachable from the page so that
 * end-to-end tests can read what real pointer input created. A normal start never sets it.
 */
function AutomationHandle({ owner }: { owner: QuickMarkupDocumentOwner }) {
  useEffect(() => {
    if (typeof navigator === 'undefined' || !navigator.webdriver) return;
    const g = globalThis as { __pixmaronQuickMarkup?: unknown };
    g.__pixmaronQuickMarkup = owner.store;
    return () => {
      if (g.__pixmaronQuickMarkup === owner.store) delete g.__pixmaronQuickMarkup;
    };
  }, [owner]);
  return null;
}
