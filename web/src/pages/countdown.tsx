import '../styles/app.css';
import { followStoredLanguage } from '../i18n';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { CountdownRun, parseContinuation, parseSeconds, type CountdownView } from '../countdown/countdown-run';
import { mountPage } from '../lib/mount';

// This window can stay loaded between uses: it follows the language the user picks.
followStoredLanguage();

const params = new URLSearchParams(window.location.search);
const seconds = parseSeconds(params.get('seconds'));
const continuation = parseContinuation(params);

function Countdown() {
  const { t } = useTranslation();
  const [view, setView] = useState<CountdownView>({ count: seconds, done: false, pulse: true });
  useEffect(() => {
    const run = new CountdownRun(seconds, continuation, setView);
    const onKey = (e: KeyboardEvent) => {
      if (run.key(e.key, e.code)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('keydown', onKey, true);
    run.start();
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('keydown', onKey, true);
      run.dispose();
    };
  }, []);

  return (
    <div
      style={{
        width: '100%',
        height: '100%',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'transparent',
        userSelect: 'none',
      }}
    >
      <div
        style={{
          width: 188,
          height: 188,
          maxWidth: '100%',
          maxHeight: '100%',
          borderRadius: 24,
          background: 'rgba(0, 0, 0, 0.35)',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          color: 'white',
          fontWeight: 700,
          lineHeight: 1,
          boxShadow: '0 25px 25px rgba(0, 0, 0, 0.15)',
          transition: 'transform 200ms cubic-bezier(0.4, 0, 0.2, 1)',
          transform: view.pulse ? 'scale(1.05)' : 'scale(1)',
        }}
      >
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 4 }}>
          {view.done ? (
            <span style={{ fontSize: 68, textAlign: 'center', lineHeight: 1 }}>📸</span>
          ) : (
            <span
              style={{ fontSize: 'clamp(60px, 40vw, 100px)', textAlign: 'center', lineHeight: 1 }}
            >
              {String(view.count)}
            </span>
          )}
          {!view.done && (
            <span
              style={{
                fontSize: 11,
                fontWeight: 500,
                color: 'rgba(255, 255, 255, 0.85)',
                letterSpacing: '0.025em',
              }}
            >
              {t('canvas:overlayHints.escToCancel')}
            </span>
          )}
        </div>
      </div>
    </div>
  );
}

mountPage('countdown-root', <Countdown />);
