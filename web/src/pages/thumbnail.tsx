import '../styles/app.css';
import '../i18n';
import { mountPage } from '../lib/mount';

function Page() {
  return null;
}

mountPage('thumbnail-root', <Page />);
