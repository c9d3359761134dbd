import '../styles/app.css';
import { followStoredLanguage } from '../i18n';
import { applyStandaloneTheme } from '../lib/theme';
import { mountPage } from '../lib/mount';
import '../stores/settings-store';
import { TranslationPopup } from '../translation/TranslationPopup';

// This window can stay loaded between uses: it follows the language the user picks.
followStoredLanguage();

applyStandaloneTheme();

mountPage('root', <TranslationPopup />);
