import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPortal } from 'react-dom';
import { act, cleanup, fire, render } from '../../test/render';
import '../../i18n';
import { FloatingPanel } from './FloatingPanel';
import {
  PANEL_MINIMIZED_KEY,
  PANEL_PINS_KEY,
  PANEL_POSITIONS_KEY,
  readMinimized,
  readOffset,
  readPinned,
  writeOffset,
} from './panel-documents';
import { constrainOffset, translationOf } from './panel-geometry';
import { useUiStore } from '../stores/ui-store';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('panel documents', () => {
  it('drop offsets that are not finite numbers when read', () => {
    localStorage.setItem(
      PANEL_POSITIONS_KEY,
      JSON.stringify({ a: { x: 4, y: -2 }, b: { x: 'left', y: 0 }, c: { x: null, y: 1 }, d: 7 }),
    );
    expect(readOffset('a')).toEqual({ x: 4, y: -2 });
    expect(readOffset('b')).toBeNull();
    expect(JSON.parse(localStorage.getItem(PANEL_POSITIONS_KEY)!)).toEqual({ a: { x: 4, y: -2 } });
  });

  it.each(['{not json', '[true]', '"text"', 'null'])('read %s as an empty document', (raw) => {
    for (const key of [PANEL_PINS_KEY, PANEL_MINIMIZED_KEY, PANEL_POSITIONS_KEY]) localStorage.setItem(key, raw);
    expect(readPinned('p')).toBe(false);
    expect(readMinimized('p')).toBe(false);
    expect(readOffset('p')).toBeNull();
  });

  it('ignore a storage that refuses writes', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => writeOffset('p', { x: 1, y: 2 })).not.toThrow();
    spy.mockRestore();
  });
});

describe('panel geometry', () => {
  const win = { width: 1200, height: 800 };
  const base = { left: 900, top: 500, width: 288, height: 200 };
  it.each([
    [{ x: 0, y: 0 }, false, { x: 0, y: 0 }],
    [{ x: 100, y: 0 }, false, { x: 12, y: 0 }],
    [{ x: -1000, y: -600 }, false, { x: -900, y: -500 }],
    [{ x: 0, y: 150 }, false, { x: 0, y: 100 }],
    [{ x: 6, y: -495 }, true, { x: 12, y: -500 }],
    [{ x: 6, y: -495 }, false, { x: 6, y: -495 }],
  ])('offset %o (snap %s) → %o', (offset, snap, expected) =>
    expect(constrainOffset(offset, base, win, { snap })).toEqual(expected));

  it.each([
    ['translate(12px, -4.5px)', { x: 12, y: -4.5 }],
    ['matrix(1, 0, 0, 1, 30, 40)', { x: 30, y: 40 }],
    ['none', { x: 0, y: 0 }],
  ])('reads the translation of %s', (t, o) => expect(translationOf(t)).toEqual(o));
});

describe('FloatingPanel', () => {
  const panel = (props: Partial<Parameters<typeof FloatingPanel>[0]> = {}) => (
    <FloatingPanel isOpen onClose={() => {}} position="bottom-right" title="Edit" panelId="edit-panel" minimizable {...props}>
      <p>body</p>
    </FloatingPanel>
  );
  const button = (label: string) => document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
  const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));

  it('writes pin and minimise flips at once and starts from them', () => {
    const { unmount } = render(panel());
    click(button('Pin panel'));
    click(button('Minimize panel'));
    expect(document.querySelector('[data-panel-body]')).toBeNull();
    expect(JSON.parse(localStorage.getItem(PANEL_PINS_KEY)!)).toEqual({ 'edit-panel': true });
    expect(JSON.parse(localStorage.getItem(PANEL_MINIMIZED_KEY)!)).toEqual({ 'edit-panel': true });
    unmount();
    render(panel());
    expect(button('Unpin panel').title).toBe('Unpin panel (allow auto-hide)');
    expect(button('Expand panel')).toBeTruthy();
  });

  it('hides itself 5 s after it is left alone, fading from 3 s; pinned it stays', () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    const { unmount } = render(panel({ onClose }));
    act(() => vi.advanceTimersByTime(2_999));
    expect(document.querySelector('[data-testid="panel-fade-bar"]')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(document.querySelector('[data-testid="panel-fade-bar"]')).not.toBeNull();
    // Hovering clears both timers and the fading.
    fire(document.querySelector('[role="dialog"]')!, new MouseEvent('mouseover', { bubbles: true }));
    act(() => vi.advanceTimersByTime(10_000));
    expect(onClose).not.toHaveBeenCalled();
    expect(document.querySelector('[data-testid="panel-fade-bar"]')).toBeNull();
    fire(document.querySelector('[role="dialog"]')!, new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body }));
    act(() => vi.advanceTimersByTime(5_000));
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();

    const onClosePinned = vi.fn();
    render(panel({ onClose: onClosePinned }));
    click(button('Pin panel'));
    act(() => vi.advanceTimersByTime(20_000));
    expect(onClosePinned).not.toHaveBeenCalled();
  });

  it('closes on a press outside unless it lands on a toggle or a portal; Escape closes even pinned', () => {
    const onClose = vi.fn();
    render(
      <>
        {panel({ onClose })}
        <button data-panel-toggle>toggle</button>
        <ul data-panel-portal>
          <li id="opt">option</li>
        </ul>
        <div id="elsewhere" />
      </>,
    );
    fire(document.querySelector('[data-panel-toggle]')!, new MouseEvent('mousedown', { bubbles: true }));
    fire(document.getElementById('opt')!, new MouseEvent('mousedown', { bubbles: true }));
    fire(document.querySelector('[data-panel-body] p')!, new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    fire(document.getElementById('elsewhere')!, new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
    click(button('Pin panel'));
    fire(document.getElementById('elsewhere')!, new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
    fire(document, new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('stays open on a press inside a dialog it rendered elsewhere on the page', () => {
    const onClose = vi.fn();
    const portal = (
      <FloatingPanel isOpen onClose={onClose} position="bottom-left" title="Export" panelId="export-panel">
        {createPortal(<div role="dialog" aria-modal="true"><input id="name" /></div>, document.body)}
      </FloatingPanel>
    );
    render(
      <>
        {portal}
        <div id="elsewhere" />
      </>,
    );
    fire(document.getElementById('name')!, new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    fire(document.getElementById('elsewhere')!, new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('opens inside the window after the window shrank while it was closed', () => {
    // Laid out at the bottom-right placement of a 1200 px wide window; a hidden element has no box.
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (!this.matches('[data-panel-id]') || this.style.display === 'none') return new DOMRect(0, 0, 0, 0);
      const t = translationOf(this.style.transform);
      return new DOMRect(innerWidth - 16 - 288 + t.x, innerHeight - 96 - 300 + t.y, 288, 300);
    });
    const size = (w: number, h: number) => {
      Object.defineProperty(window, 'innerWidth', { configurable: true, value: w });
      Object.defineProperty(window, 'innerHeight', { configurable: true, value: h });
    };
    try {
      size(800, 600);
      // Stored when the panel sat at the far left of a 2000 px window.
      writeOffset('edit-panel', { x: -1500, y: 0 });
      const { rerender } = render(panel({ isOpen: false }));
      rerender(panel({ isOpen: true }));
      const box = document.querySelector<HTMLElement>('[data-panel-id]')!.getBoundingClientRect();
      expect(box.left).toBeGreaterThanOrEqual(0);
      expect(box.right).toBeLessThanOrEqual(800);
      expect(readOffset('edit-panel')).toEqual({ x: 0, y: 0 });
    } finally {
      rect.mockRestore();
      size(1024, 768);
    }
  });

  it('keeps its contents mounted while closed', () => {
    vi.useFakeTimers();
    const { rerender } = render(panel());
    rerender(panel({ isOpen: false }));
    act(() => vi.advanceTimersByTime(200));
    const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(dialog.style.display).toBe('none');
    expect(dialog.textContent).toContain('body');
  });

  it('closes while a drawing gesture runs, unless pinned or auto-hide is off', () => {
    const onClose = vi.fn();
    const { rerender } = render(panel({ onClose }));
    act(() => useUiStore.setState({ isDrawingActive: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => useUiStore.setState({ isDrawingActive: false, autoHidePanels: false }));
    rerender(panel({ onClose }));
    act(() => useUiStore.setState({ isDrawingActive: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => useUiStore.setState({ isDrawingActive: false, autoHidePanels: true }));
  });
});
