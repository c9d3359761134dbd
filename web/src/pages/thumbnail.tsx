import '../styles/app.css';
import 'virtual:bundled-fonts.css';
import { followStoredLanguage } from '../i18n';
import { mountPage } from '../lib/mount';
import { ThumbnailPage } from '../thumbnail/ThumbnailPage';

// This window can stay loaded between uses: it follows the language the user picks.
followStoredLanguage();

mountPage('thumbnail-root', <ThumbnailPage />);
