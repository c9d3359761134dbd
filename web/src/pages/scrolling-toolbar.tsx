import '../styles/app.css';
import { followStoredLanguage } from '../i18n';
import { PageEvents } from '../lib/events';
import { mountPage } from '../lib/mount';
import { detectPlatform, toolbarLookClass } from '../lib/platform';
import { applyStandaloneTheme } from '../lib/theme';
import { RecordingToolbar, type ToolbarVariant } from '../recording/RecordingToolbar';

// This window can stay loaded between uses: it follows the language the user picks.
followStoredLanguage();

applyStandaloneTheme();
detectPlatform();

const variant: ToolbarVariant = {
  tickEvent: PageEvents.scrollCaptureTick,
  stopEvent: PageEvents.scrollingToolbarStopRequest,
  cancelEvent: PageEvents.scrollingToolbarCancelRequest,
  traced: false,
  showFrames: true,
  busyKey: 'recordingToolbarStitching',
  padding: 16,
  gap: 10,
  lookClass: toolbarLookClass(),
};

mountPage('root', <RecordingToolbar variant={variant} />);
