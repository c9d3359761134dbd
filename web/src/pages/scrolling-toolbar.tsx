import '../styles/app.css';
import '../i18n';
import { mountPage } from '../lib/mount';
import { detectPlatform } from '../lib/platform';
import { applyStandaloneTheme } from '../lib/theme';

applyStandaloneTheme();
detectPlatform();

function Page() {
  return null;
}

mountPage('root', <Page />);
