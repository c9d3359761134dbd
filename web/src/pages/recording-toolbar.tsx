import '../styles/app.css';
import '../i18n';
import { mountPage } from '../lib/mount';
import { detectPlatform } from '../lib/platform';
import { flushPendingTraces, traceUiEvent } from '../lib/support-trace';

detectPlatform();
flushPendingTraces();
traceUiEvent('gif.toolbar.started');

function Page() {
  return null;
}

mountPage('root', <Page />);
