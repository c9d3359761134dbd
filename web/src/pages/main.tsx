import '../styles/app.css';
import 'virtual:bundled-fonts.css';
import '../i18n';
import { isDesktopShell } from '../lib/bridge';
import { mountPage } from '../lib/mount';
import { flushPendingTraces, startHeartbeat, traceUiEvent } from '../lib/support-trace';
import { MainApp } from '../main/MainApp';
import '../stores/settings-store';

if (isDesktopShell()) {
  flushPendingTraces();
  traceUiEvent('app.main.started');
  startHeartbeat();
}

mountPage('root', <MainApp />);
