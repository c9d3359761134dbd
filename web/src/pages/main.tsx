import '../styles/app.css';
import '../i18n';
import { useEffect } from 'react';
import { invoke, isDesktopShell } from '../lib/bridge';
import { mountPage } from '../lib/mount';
import { flushPendingTraces, startHeartbeat, traceUiEvent } from '../lib/support-trace';
import { nextFrame } from '../lib/util';
import '../stores/settings-store';

if (isDesktopShell()) {
  flushPendingTraces();
  traceUiEvent('app.main.started');
  startHeartbeat();
}

let readyReported = false;

function MainApp() {
  useEffect(() => {
    // Two frames after the first render the page has painted; the window starts hidden, where
    // no frames run, so each wait also ends on a short timer.
    if (readyReported || !isDesktopShell()) return;
    readyReported = true;
    void (async () => {
      await nextFrame();
      await nextFrame();
      traceUiEvent('app.ui.ready');
      invoke('mark_main_window_ready').catch((e) =>
        console.error('[MainApp:markMainWindowReady]', e),
      );
    })();
  }, []);
  return <div className="app-container" />;
}

mountPage('root', <MainApp />);
