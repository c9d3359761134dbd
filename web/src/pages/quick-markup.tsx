import '../styles/app.css';
import '../i18n';

import { mountPage } from '../lib/mount';
import '../stores/settings-store';


function Page() {
  return null;
}

mountPage('root', <Page />);
