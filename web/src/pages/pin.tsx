import '../styles/app.css';
import 'virtual:bundled-fonts.css';
import { followStoredLanguage } from '../i18n';
import { mountPage } from '../lib/mount';
import { PinPage } from '../pin/PinPage';

// A pin window stays open while the user works on: it follows the language the user picks.
followStoredLanguage();

mountPage('root', <PinPage />);
