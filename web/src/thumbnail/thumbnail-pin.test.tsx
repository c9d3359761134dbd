import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import i18n from '../i18n';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { ThumbnailPage, uploadInThumbnail } from './ThumbnailPage';
import { PinPage } from '../pin/PinPage';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let bridge: FakeBridge;
let root: Root;
let container: HTMLDivElement;

async function render(node: React.ReactNode) {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root.render(node));
}
const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const ops = (op: string) => bridge.shellCalls.filter((c) => c.op === op);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  vi.useRealTimers();
  removeFakeBridge();
});

describe('thumbnail page', () => {
  const show = () => act(async () => bridge.deliver('show-thumbnail', { imageBase64: 'AAAA', width: 80, height: 56 }));
  const card = () => container.querySelector('.thumbnail-container');

  beforeEach(async () => {
    bridge = installFakeBridge('thumbnail');
  });

  it('listens before it announces itself, then shows the card and hides 5 s later', async () => {
    let listeningAtReady = -1;
    const emit = bridge.emit.bind(bridge);
    bridge.emit = async (event, payload) => {
      if (event === 'thumbnail-ready') listeningAtReady = bridge.listenerCount('show-thumbnail');
      return emit(event, payload);
    };
    await render(<ThumbnailPage />);
    await tick(0);
    expect(listeningAtReady).toBe(1);
    expect(bridge.emitted.find((e) => e.event === 'thumbnail-ready')?.payload).toBeUndefined();
    expect(card()).toBeNull();

    await show();
    expect(ops('window.show')).toHaveLength(1);
    expect(card()?.className).toBe('thumbnail-container thumbnail-entering');
    expect(container.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    expect(container.querySelector('.thumbnail-badge')?.textContent).toBe('Copied');
    await tick(4_999);
    expect(card()?.className).toContain('thumbnail-entering');
    await tick(1);
    expect(card()?.className).toContain('thumbnail-dismissing');
    expect(ops('window.hide')).toHaveLength(0);
    await tick(300);
    expect(card()).toBeNull();
    expect(ops('window.hide')).toHaveLength(1);
  });

  it('a resting pointer holds the card; leaving starts a full 5 s again', async () => {
    await render(<ThumbnailPage />);
    await tick(0);
    await show();
    await tick(2_000);
    await act(async () => card()!.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    expect(card()?.className).toContain('thumbnail-hovered');
    await tick(10_000);
    expect(card()?.className).not.toContain('thumbnail-dismissing');
    await act(async () => card()!.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body })));
    await tick(4_900);
    expect(card()?.className).toContain('thumbnail-entering');
    await tick(400);
    expect(card()).toBeNull();
  });

  it('Copy sends one action and dismisses; Upload exists only when enabled for the thumbnail and keeps the card', async () => {
    localStorage.setItem('pixmaron-upload', JSON.stringify({ state: { enabled: true, showInThumbnail: true }, version: 1 }));
    await render(<ThumbnailPage />);
    await tick(0);
    await show();
    const button = (a: string) => container.querySelector<HTMLButtonElement>(`[data-action=${a}]`)!;
    expect([...container.querySelectorAll('[data-action]')].map((b) => b.getAttribute('data-action'))).toEqual([
      'edit', 'copy', 'ocr', 'translate', 'upload', 'save', 'dismiss',
    ]);
    await act(async () => button('upload').click());
    expect(card()?.className).toContain('thumbnail-entering');
    await act(async () => button('copy').click());
    const actions = bridge.emitted.filter((e) => e.event === 'thumbnail-action').map((e) => e.payload);
    expect(actions).toEqual([{ action: 'upload' }, { action: 'copy' }]);
    expect(card()?.className).toContain('thumbnail-dismissing');
    await tick(300);
    expect(ops('window.hide')).toHaveLength(1);
  });

  it.each([
    [null, false],
    [{ state: { enabled: true, showInThumbnail: false } }, false],
    [{ state: { enabled: false, showInThumbnail: true } }, false],
    [{ state: { enabled: true, showInThumbnail: true } }, true],
  ])('upload settings %j → upload button %s', (doc, shown) => {
    const storage = { getItem: () => (doc ? JSON.stringify(doc) : null) };
    expect(uploadInThumbnail(storage)).toBe(shown);
  });

  it('a window whose card never comes hides itself after 5 s', async () => {
    await render(<ThumbnailPage />);
    await tick(4_999);
    expect(ops('window.hide')).toHaveLength(0);
    await tick(1);
    expect(ops('window.hide')).toHaveLength(1);
    expect(card()).toBeNull();
  });
});

describe('pin page', () => {
  beforeEach(() => {
    bridge = installFakeBridge('pin-0');
  });
  const panel = () => container.querySelector('[data-pin]')?.getAttribute('data-pin');
  const buttons = () => [...container.querySelectorAll('button')].map((b) => b.textContent);

  it.each([
    ['', null, 'Missing pin label', true, ['Close']],
    ['?label=pin-0', null, 'Pin data not found', true, ['Retry', 'Close']],
    ['?label=pin-0', { image_base64: '' }, 'Pin data not found', true, ['Retry', 'Close']],
    ['?label=pin-0', 'reject', 'Failed to load pin data', false, ['Retry', 'Close']],
  ] as const)('address "%s" with %j shows "%s" (closes itself: %s)', async (search, data, text, closes, labels) => {
    bridge.on('get_pin_data', () => {
      if (data === 'reject') throw 'Failed to read pin';
      return data;
    });
    await render(<PinPage search={search} />);
    await tick(0);
    expect(panel()).toBe('error');
    expect(container.textContent).toContain(text);
    expect(buttons()).toEqual(labels);
    await tick(1_199);
    expect(ops('window.close')).toHaveLength(0);
    await tick(1);
    expect(ops('window.close')).toHaveLength(closes ? 1 : 0);
  });

  it('shows the image with its bar; the slider fades it, the handle drags, the cross closes by label', async () => {
    let answer: unknown = null;
    bridge.on('get_pin_data', () => answer).on('close_pin_window', () => null);
    await render(<PinPage search="?label=pin-3" />);
    await tick(0);
    expect(panel()).toBe('error');
    answer = { image_base64: 'QUJD', width: 10, height: 10 };
    await act(async () => [...container.querySelectorAll('button')].find((b) => b.textContent === 'Retry')!.click());
    await tick(0);
    expect(panel()).toBe('shown');
    const img = container.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('data:image/png;base64,QUJD');
    expect(img.style.opacity).toBe('1');
    const slider = container.querySelector<HTMLInputElement>('input[type=range]')!;
    expect([slider.min, slider.max, slider.value]).toEqual(['20', '100', '100']);
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(slider, '20');
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(img.style.opacity).toBe('0.2');
    expect(slider.title).toBe('Opacity: 20%');
    const bar = container.querySelector('.pin-bar')!;
    expect(bar.className).toBe('pin-bar');
    await act(async () => container.querySelector('[data-pin]')!.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    expect(bar.className).toContain('pin-bar-shown');
    await act(async () => container.querySelector('.pin-handle')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, screenX: 420, screenY: 310 })));
    // The move is anchored where the button went down, not where the pointer is when it starts.
    expect(ops('window.start_dragging').map((c) => c.args)).toEqual([expect.objectContaining({ x: 420, y: 310 })]);
    await act(async () => container.querySelector<HTMLButtonElement>('.pin-close')!.click());
    expect(bridge.calls.filter((c) => c.name === 'close_pin_window').map((c) => c.args)).toEqual([{ label: 'pin-3' }]);
  });

  it('speaks the interface language: notice, buttons and the bar tooltips', async () => {
    await act(async () => void (await i18n.changeLanguage('de')));
    try {
      let answer: unknown = null;
      bridge.on('get_pin_data', () => answer);
      await render(<PinPage search="?label=pin-1" />);
      await tick(0);
      expect(container.textContent).toContain('Daten des angehefteten Bildes nicht gefunden');
      expect(buttons()).toEqual(['Wiederholen', 'Schließen']);
      answer = { image_base64: 'QUJD', width: 10, height: 10 };
      await act(async () => [...container.querySelectorAll('button')].find((b) => b.textContent === 'Wiederholen')!.click());
      await tick(0);
      expect(panel()).toBe('shown');
      const tips = [...container.querySelectorAll('.pin-bar [title]')].map((e) => e.getAttribute('title'));
      expect(tips).toEqual(['Zum Verschieben ziehen', 'Deckkraft: 100 %', 'Schließen']);
      expect(container.querySelector('img')!.alt).toBe('Angehefteter Screenshot');
    } finally {
      await act(async () => void (await i18n.changeLanguage('en')));
    }
  });
});
