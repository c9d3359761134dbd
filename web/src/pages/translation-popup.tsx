import '../styles/app.css';
import '../i18n';
import { applyStandaloneTheme } from '../lib/theme';
import { mountPage } from '../lib/mount';
import '../stores/settings-store';
import { TranslationPopup } from '../translation/TranslationPopup';

applyStandaloneTheme();

mountPage('root', <TranslationPopup />);
