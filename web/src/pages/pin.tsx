import '../styles/app.css';
import { mountPage } from '../lib/mount';

function Page() {
  return null;
}

mountPage('root', <Page />);
