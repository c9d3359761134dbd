import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { useSettingsStore } from '../stores/settings-store';
import { CaptureController, type ControllerHost } from './capture-controller';
import type { CaptureContinuation } from '../lib/events';
import type { OcrScanResult } from '../ocr/ocr-service';

// The OCR and translate roads of the capture controller: a region arrives from the overlay, its
// text is read and goes to the clipboard or, translated, to the translation popup.

function setup(bridge: FakeBridge, scan: OcrScanResult) {
  let lease: Record<string, unknown> | null = null;
  bridge
    .on('acquire_capture', (a) => {
      lease = { requestId: a.requestId, sessionId: 's', action: a.action, phase: 'delayed', activeWindowLabel: 'main' };
      return { status: 'acquired', lease };
    })
    .on('transition_capture', () => lease)
    .on('acknowledge_legacy_consumer', () => ({ status: 'released' }))
    .on('show_overlay_window_all_monitors', (a) => {
      queueMicrotask(() => bridge.deliver('overlay-window-ready', { windowLabel: 'region-overlay-0', continuation: a.continuation }));
      return null;
    })
    .on('hide_window', () => null)
    .on('show_window', () => null)
    .on('clear_screenshot_data', () => null)
    .on('show_translation_popup', () => {
      queueMicrotask(() => bridge.deliver('translation-popup-ready', {}));
      return null;
    });
  bridge.shellOps.set('clipboard.write_text', () => null);
  const host = {
    settings: () => ({ captureDelay: 0, fullscreenCaptureMode: 'cursor', printScreenAction: 'capture', autoCopyScreen: false, autoCopyRegion: false }),
    toast: vi.fn(),
    notify: vi.fn(),
    text: (_k: string, fallback: string) => fallback,
    showImage: vi.fn(),
    fitToView: vi.fn(),
    cropToPng: vi.fn(async () => new Uint8Array([137, 80, 78, 71])),
    copyPng: vi.fn(async () => {}),
    recognise: vi.fn(async () => scan),
  } satisfies ControllerHost;
  return host;
}

async function select(ctl: CaptureController, action: 'ocr' | 'translate') {
  const r = (await ctl.requestCapture(action)) as { continuation: CaptureContinuation };
  await ctl.onRegionSelected({
    x: 10, y: 20, width: 200, height: 100, monitorId: 0,
    windowLabel: 'region-overlay-0', screenshotBase64: 'AAAA', continuation: r.continuation,
  } as never);
}

const found = (text: string): OcrScanResult => ({ success: true, text, confidence: 90, engine: 'fallback' });
const acks = (b: FakeBridge) => b.calls.filter((c) => c.name === 'acknowledge_legacy_consumer').map((c) => c.args.outcome);

describe('text roads of the capture controller', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge('main');
    useSettingsStore.setState({ translationProvider: 'free', translationTargetLanguage: 'de' });
    localStorage.clear();
  });
  afterEach(() => removeFakeBridge());

  it.each([
    ['text found', found('Hello'), ['success', 'Text Copied', 'OCR result copied to clipboard'], true],
    ['no text', found(''), ['error', 'No Text Detected', 'OCR did not find any text'], false],
    ['an engine error', { success: false, text: '', confidence: 0, engine: 'fallback', error: 'OCR timed out. Try with a smaller or clearer image.' } as OcrScanResult,
      ['error', 'OCR Error', 'OCR Error: OCR timed out. Try with a smaller or clearer image.'], false],
  ])('ocr, %s', async (_n, scan, notification, copied) => {
    const host = setup(bridge, scan);
    const ctl = new CaptureController(host);
    await select(ctl, 'ocr');
    expect(host.recognise).toHaveBeenCalledWith('data:image/png;base64,iVBORw==');
    expect(host.notify).toHaveBeenCalledWith(...notification);
    expect(bridge.shellCalls.filter((c) => c.op === 'clipboard.write_text').map((c) => c.args.text)).toEqual(copied ? ['Hello'] : []);
    expect(acks(bridge)).toEqual(['delivered']);
  });

  it('translate: opens the popup at the region, waits for it, and sends the translation of the trimmed text', async () => {
    bridge.on('translate_text', (a) => ({ success: true, translatedText: `Hallo (${a.targetLang})`, sourceLang: 'en', provider: 'google' }));
    const host = setup(bridge, found('  Hello \n'));
    await select(new CaptureController(host), 'translate');
    expect(bridge.calls.find((c) => c.name === 'show_translation_popup')?.args).toEqual({
      regionX: 10, regionY: 20, regionWidth: 200, regionHeight: 100, loading: true,
    });
    expect(bridge.emitted.filter((e) => e.event === 'translation-result').map((e) => e.payload)).toEqual([
      { sourceText: 'Hello', translatedText: 'Hallo (de)', targetLang: 'de', detectedLang: 'en', provider: 'google' },
    ]);
    expect(acks(bridge)).toEqual(['delivered']);
  });

  it.each([
    ['a failed translation carries the source for Retry', found('Hello'), () => ({ success: false, errorType: 'RATE_LIMIT' }),
      { sourceText: 'Hello', targetLang: 'de', detectedLang: 'auto', provider: 'unknown', error: 'Rate limit reached. Please wait a moment.' }],
    ['no text', found(' '), () => ({ success: true, translatedText: 'x' }), { error: 'Could not extract text from the selected region' }],
    ['a rejected call', found('Hello'), () => { throw 'transport'; }, { error: 'Could not translate the captured text' }],
  ])('translate, %s', async (_n, scan, answer, payload) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.on('translate_text', answer);
    await select(new CaptureController(setup(bridge, scan)), 'translate');
    expect(bridge.emitted.filter((e) => e.event === 'translation-result').map((e) => e.payload)).toEqual([payload]);
  });

  it('tray upload without a capture says so; with sharing off shows the sharing hint', async () => {
    const host = setup(bridge, found(''));
    const upload = vi.fn(async () => {});
    const ctl = new CaptureController({ ...host, upload, uploadEnabled: () => false });
    await ctl.onTrayUploadLast();
    expect(host.toast).toHaveBeenLastCalledWith('info', 'Share link', 'No screenshot to upload. Take a screenshot first.');
    ctl.lastCaptureImage = 'iVBORw==';
    await ctl.onTrayUploadLast();
    expect(host.toast).toHaveBeenLastCalledWith('info', 'Sharing', 'Upload screenshots to the cloud and get a shareable link');
    expect(upload).not.toHaveBeenCalled();
  });
});
