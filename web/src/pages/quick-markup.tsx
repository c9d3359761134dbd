import '../styles/app.css';
import 'virtual:bundled-fonts.css';
import { followStoredLanguage } from '../i18n';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { currentLabel } from '../lib/bridge';
import { requireQuickMarkupSession, type QuickMarkupSessionView } from '../lib/capture-session-api';
import { mountPage } from '../lib/mount';
import { Centered } from '../quick-markup/Centered';
import { QuickMarkupView } from '../quick-markup/QuickMarkupView';
import '../stores/settings-store';

// This window can stay loaded between uses: it follows the language the user picks.
followStoredLanguage();

function Page() {
  const { t } = useTranslation('toolbar');
  const [state, setState] = useState<'starting' | 'unavailable' | QuickMarkupSessionView>('starting');
  useEffect(() => {
    let gone = false;
    requireQuickMarkupSession(currentLabel()).then(
      (view) => !gone && setState(view),
      (e) => {
        console.error('[QuickMarkup:start]', e);
        if (!gone) setState('unavailable');
      },
    );
    return () => {
      gone = true;
    };
  }, []);
  if (state === 'starting') return <Centered role="status">{t('markupProgress.starting')}</Centered>;
  if (state === 'unavailable') return <Centered role="alert">{t('markupUnavailable')}</Centered>;
  return <QuickMarkupView session={state} />;
}

mountPage('root', <Page />);
