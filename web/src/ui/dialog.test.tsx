import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { act, cleanup, fire, render } from '../test/render';
import { Dialog } from './Dialog';
import { isDialogOpen } from './dialog-stack';

afterEach(cleanup);

const key = (k: string, init: KeyboardEventInit = {}) => new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
const panelOf = (name: string) => document.querySelector<HTMLElement>(`[role=dialog][aria-label="${name}"]`);

/** Two dialogs, the second opened over the first, each closing on Escape. */
function Stack({ onKeyOfLower }: { onKeyOfLower?: (e: KeyboardEvent) => boolean }) {
  const [lower, setLower] = useState(true);
  const [upper, setUpper] = useState(true);
  return (
    <>
      <button type="button" data-testid="behind">
        behind
      </button>
      {lower && (
        <Dialog label="lower" onEscape={() => setLower(false)} onKey={onKeyOfLower}>
          <button type="button">lower button</button>
          <input aria-label="lower field" />
        </Dialog>
      )}
      {upper && (
        <Dialog label="upper" onEscape={() => setUpper(false)}>
          <button type="button">first</button>
          <select aria-label="list" onKeyDown={(e) => e.key === 'Escape' && e.preventDefault()} />
          <button type="button">last</button>
        </Dialog>
      )}
    </>
  );
}

describe('the dialog frame', () => {
  const pageKeys = vi.fn();
  beforeEach(() => {
    pageKeys.mockReset();
    window.addEventListener('keydown', pageKeys);
    document.addEventListener('keydown', pageKeys);
  });
  afterEach(() => {
    window.removeEventListener('keydown', pageKeys);
    document.removeEventListener('keydown', pageKeys);
  });

  it('closes the top dialog only on Escape, wherever the focus is, and hands the focus back', () => {
    render(<Stack />);
    expect(document.activeElement?.textContent).toBe('first');
    fire(document.activeElement!, key('Escape'));
    expect(panelOf('upper')).toBeNull();
    expect(panelOf('lower')).not.toBeNull();
    // The focus went back to where it was when the upper dialog opened: inside the lower one.
    expect(panelOf('lower')!.contains(document.activeElement)).toBe(true);
    fire(document.body, key('Escape'));
    expect(panelOf('lower')).toBeNull();
    expect(isDialogOpen()).toBe(false);
    expect(pageKeys).not.toHaveBeenCalled();
  });

  it.each([
    ['a key in the top dialog', () => panelOf('upper')!.querySelector('button')!],
    ['a key on the page behind', () => document.querySelector<HTMLElement>('[data-testid=behind]')!],
    ['a key in the lower dialog', () => panelOf('lower')!.querySelector('input')!],
    ['a key on the body', () => document.body],
  ])('%s never reaches the page’s own key handlers', (_, target) => {
    render(<Stack />);
    for (const k of ['Delete', 'z', '?', 'Enter', ' ']) fire(target(), key(k, { ctrlKey: k === 'z' }));
    expect(pageKeys).not.toHaveBeenCalled();
    expect(panelOf('upper')).not.toBeNull();
  });

  it('leaves Escape to a control inside that handles it, and keeps Tab in the top dialog', () => {
    render(<Stack />);
    const select = panelOf('upper')!.querySelector('select')!;
    select.focus();
    fire(select, key('Escape'));
    expect(panelOf('upper')).not.toBeNull();
    const last = [...panelOf('upper')!.querySelectorAll('button')].at(-1)!;
    last.focus();
    fire(last, key('Tab'));
    expect(document.activeElement?.textContent).toBe('first');
    fire(document.activeElement!, key('Tab', { shiftKey: true }));
    expect(document.activeElement).toBe(last);
  });

  it('gives every key first to the top dialog’s own hook only', () => {
    const hook = vi.fn(() => true);
    render(<Stack onKeyOfLower={hook} />);
    fire(document.activeElement!, key('a'));
    expect(hook).not.toHaveBeenCalled(); // the lower dialog is not on top
    fire(document.activeElement!, key('Escape'));
    act(() => {});
    fire(document.activeElement!, key('Escape'));
    expect(hook).toHaveBeenCalledTimes(1); // it took Escape: the lower dialog stays
    expect(panelOf('lower')).not.toBeNull();
  });
});
