import '../styles/app.css';
import 'virtual:bundled-fonts.css';
import '../i18n';
import { mountPage } from '../lib/mount';
import { ThumbnailPage } from '../thumbnail/ThumbnailPage';

mountPage('thumbnail-root', <ThumbnailPage />);
