import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import '../../i18n';
import { cleanup, render } from '../../test/render';
import { useSettingsStore } from '../../stores/settings-store';
import { CanvasContextMenu } from './CanvasContextMenu';
import { EmptyState } from './EmptyState';

afterEach(() => cleanup());

const tick = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));

describe('canvas menu', () => {
  const open = () => {
    const onChoose = vi.fn();
    const onClose = vi.fn();
    const { container } = render(<CanvasContextMenu at={{ x: 10, y: 10 }} onChoose={onChoose} onClose={onClose} />);
    return { container, onChoose, onClose };
  };

  it('offers copy, quick save and save as, in that order, and a choice closes it', () => {
    const { container, onChoose, onClose } = open();
    const items = [...container.querySelectorAll('[role=menuitem]')];
    expect(items.map((b) => b.textContent)).toEqual(['📋Copy Image', '💾Quick Save', '📁Save As...']);
    act(() => (items[2] as HTMLButtonElement).click());
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onChoose).toHaveBeenCalledWith('saveAs');
  });

  it('the press that opened it does not close it; a later press outside or Escape does', async () => {
    const { container, onClose } = open();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    await tick();
    container.querySelector('[role=menuitem]')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('empty state', () => {
  it('fills the tooltips with the user’s shortcuts and starts the four captures', () => {
    useSettingsStore.setState({ hotkeys: { ...useSettingsStore.getState().hotkeys, captureRegion: 'CommandOrControl+Shift+R' } });
    const handlers = { onCaptureScreen: vi.fn(), onCaptureWindow: vi.fn(), onCaptureRegion: vi.fn(), onRecordGif: vi.fn() };
    const { container } = render(<EmptyState {...handlers} />);
    const button = (id: string) => container.querySelector(`[data-empty-capture=${id}]`) as HTMLButtonElement;
    expect(button('region').title).toBe('Capture Region (Ctrl+Shift+R)');
    expect(button('screen').title).toBe('Capture Screen (Ctrl+Alt+1)');
    for (const id of ['screen', 'window', 'region', 'recordGif']) act(() => button(id).click());
    for (const fn of Object.values(handlers)) expect(fn).toHaveBeenCalledTimes(1);
    expect(container.textContent).toContain('Ctrl+Shift+R');
    expect(container.textContent).not.toContain('{{');
  });
});
