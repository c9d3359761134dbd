import '../styles/app.css';
import { followStoredLanguage } from '../i18n';
import { NativeEvents, PageEvents } from '../lib/events';
import { mountPage } from '../lib/mount';
import { detectPlatform, toolbarLookClass } from '../lib/platform';
import { flushPendingTraces, traceUiEvent } from '../lib/support-trace';
import { RecordingToolbar, type ToolbarVariant } from '../recording/RecordingToolbar';

// This window can stay loaded between uses: it follows the language the user picks.
followStoredLanguage();

detectPlatform();
flushPendingTraces();
traceUiEvent('gif.toolbar.started');

const variant: ToolbarVariant = {
  tickEvent: NativeEvents.recordingTick,
  stopEvent: PageEvents.recordingToolbarStopRequest,
  cancelEvent: PageEvents.recordingToolbarCancelRequest,
  encodingEvent: PageEvents.recordingEncoding,
  encodingShownEvent: PageEvents.recordingToolbarEncodingShown,
  traced: true,
  showFrames: false,
  busyKey: 'recordingToolbarEncoding',
  padding: 12,
  gap: 8,
  lookClass: toolbarLookClass(),
};

mountPage('root', <RecordingToolbar variant={variant} />);
