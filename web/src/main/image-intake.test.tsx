import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fire, render } from '../test/render';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';
import { useToastStore } from '../ui/toast-store';
import { NO_IMAGE_ON_CLIPBOARD, isImageFile, pastedImage, useImagePasteAndDrop } from './image-intake';

function Probe({ load }: { load: (f: File) => void }) {
  const dragging = useImagePasteAndDrop(load);
  return <span data-testid="state">{dragging ? 'dragging' : 'idle'}</span>;
}

/** A drag event carrying files (or the given types) the way the webview delivers them. */
function dragEvent(type: string, files: File[] = [], types = ['Files']): Event {
  const e = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(e, 'dataTransfer', { value: { types, files } });
  return e;
}

afterEach(cleanup);

describe('pasted and dropped images', () => {
  it.each([
    ['image/png', 'a.png', true],
    ['', 'SCAN.TIFF', true],
    ['', 'photo.JPeG', true],
    ['', 'favicon.ico', true],
    ['text/plain', 'notes.txt', false],
    ['', 'archive.png.zip', false],
    ['image/webp', 'no-extension', true],
  ])('type %j name %j is an image: %s', (type, name, expected) => {
    expect(isImageFile({ type, name })).toBe(expected);
  });

  it('paste takes the first image item and leaves text alone', () => {
    const png = new File([new Uint8Array([1])], 'x.png', { type: 'image/png' });
    const items = [
      { kind: 'string', type: 'text/plain', getAsFile: () => null },
      { kind: 'file', type: 'image/png', getAsFile: () => png },
    ];
    expect(pastedImage({ items } as unknown as DataTransfer)).toBe(png);
    expect(pastedImage({ items: items.slice(0, 1) } as unknown as DataTransfer)).toBeNull();
  });

  it('keeps the overlay while the pointer crosses child elements, and loads a dropped image', () => {
    const load = vi.fn();
    const { container } = render(<Probe load={load} />);
    const state = () => container.querySelector('[data-testid="state"]')!.textContent;
    fire(document, dragEvent('dragenter'));
    expect(state()).toBe('dragging');
    // Into a child and out of the parent: enter before leave, the count stays above 0.
    fire(document, dragEvent('dragenter'));
    fire(document, dragEvent('dragleave'));
    expect(state()).toBe('dragging');
    fire(document, dragEvent('dragleave'));
    expect(state()).toBe('idle');

    const text = new File(['hello'], 'notes.txt', { type: 'text/plain' });
    fire(document, dragEvent('dragenter'));
    const drop = dragEvent('drop', [text]);
    fire(document, drop);
    expect(drop.defaultPrevented).toBe(true);
    expect(state()).toBe('idle');
    expect(load).not.toHaveBeenCalled();

    const tiff = new File([new Uint8Array([0])], 'SCAN.TIFF', { type: '' });
    fire(document, dragEvent('dragenter'));
    fire(document, dragEvent('drop', [tiff]));
    expect(load).toHaveBeenCalledWith(tiff);
  });

  it('dragging text (no files) shows no overlay', () => {
    const { container } = render(<Probe load={vi.fn()} />);
    fire(document, dragEvent('dragenter', [], ['text/plain']));
    expect(container.querySelector('[data-testid="state"]')!.textContent).toBe('idle');
  });
});

describe('a paste without image data reads the clipboard natively', () => {
  afterEach(() => {
    removeFakeBridge();
    useToastStore.getState().clearToasts();
  });

  /** A paste event as the webview delivers it: no items, whatever the clipboard holds. */
  function paste(target: EventTarget): Event {
    const e = new Event('paste', { bubbles: true, cancelable: true });
    Object.defineProperty(e, 'clipboardData', { value: { items: [] } });
    fire(target, e);
    return e;
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it.each([
    ['an image is loaded', { mime: 'image/png', base64: 'iVBORw==' }, 1, []],
    ['a JPEG keeps its type', { mime: 'image/jpeg', base64: '/9j/' }, 1, []],
    ['no image is said plainly', null, 0, [['info', 'Paste', NO_IMAGE_ON_CLIPBOARD]]],
  ])('%s', async (_n, answer, loads, toasts) => {
    const bridge = installFakeBridge('main');
    bridge.on('read_clipboard_image', () => answer);
    const load = vi.fn();
    render(<Probe load={load} />);
    const e = paste(document.body);
    await settle();
    await settle();
    expect(e.defaultPrevented).toBe(true);
    expect(load).toHaveBeenCalledTimes(loads);
    if (answer) {
      const file = load.mock.calls[0][0] as File;
      expect(file.type).toBe(answer.mime);
      expect(new Uint8Array(await file.arrayBuffer())).toEqual(Uint8Array.from(atob(answer.base64), (c) => c.charCodeAt(0)));
    }
    expect(useToastStore.getState().toasts.map((t) => [t.type, t.title, t.message])).toEqual(toasts);
  });

  it('a paste into a text field is left to the field', async () => {
    const bridge = installFakeBridge('main');
    bridge.on('read_clipboard_image', () => ({ mime: 'image/png', base64: 'iVBORw==' }));
    const load = vi.fn();
    render(<Probe load={load} />);
    const input = document.createElement('input');
    document.body.appendChild(input);
    const e = paste(input);
    await settle();
    expect(e.defaultPrevented).toBe(false);
    expect(bridge.calls.map((c) => c.name)).toEqual([]);
    expect(load).not.toHaveBeenCalled();
    input.remove();
  });
});
