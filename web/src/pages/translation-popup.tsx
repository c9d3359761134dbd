import '../styles/app.css';
import '../i18n';
import { applyStandaloneTheme } from '../lib/theme';
import { mountPage } from '../lib/mount';
import '../stores/settings-store';

applyStandaloneTheme();

function Page() {
  return null;
}

mountPage('root', <Page />);
