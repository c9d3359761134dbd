import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../test/fakeBridge';
import type { QuickMarkupFinalizeCopy } from '../editor/stores/quick-markup-document';
import { convertFailure, createFinalizer, type QuickMarkupFinalizeError } from './finalize';
import { actionTooltipId, fitLayout, placeToolbars, settleCrop } from './layout';
import { shortcutText } from './ActionBar';
import { isTextField } from './markup-keys';

describe('keys in fields', () => {
  const field = (html: string) => {
    const box = document.createElement('div');
    box.innerHTML = html;
    return box.firstElementChild;
  };
  it.each([
    ['<input>', true],
    ['<input type="text">', true],
    ['<input type="number">', true],
    ['<textarea></textarea>', true],
    ['<div contenteditable="true"></div>', true],
    ['<input type="range">', false],
    ['<input type="color">', false],
    ['<input type="checkbox">', false],
    ['<button></button>', false],
  ])('%s takes typed keys: %s', (html, typed) => {
    const el = field(html) as HTMLElement;
    document.body.appendChild(el);
    try {
      expect(isTextField(el)).toBe(typed);
    } finally {
      el.remove();
    }
  });
});

describe('layout', () => {
  it.each([
    ['a larger source is scaled down and centred', { width: 1000, height: 500 }, 2000, 500, 0.5, { x: 0, y: 125, width: 1000, height: 250 }],
    ['a smaller one stays at 100 %', { width: 1000, height: 800 }, 400, 200, 1, { x: 300, y: 300, width: 400, height: 200 }],
    ['an empty view is taken as 1 × 1', { width: 0, height: 0 }, 400, 200, 0.01, { x: 0, y: 0, width: 4, height: 2 }],
  ])('%s', (_name, view, w, h, scale, source) => {
    const l = fitLayout(view, w, h, { x: 0, y: 0, width: w, height: h });
    expect(l.scale).toBeCloseTo(scale, 10);
    expect(l.source).toEqual(source);
    expect(l.crop).toEqual(source);
  });

  it('puts the rail right of the crop and the action bar below it when there is room', () => {
    const l = fitLayout({ width: 1200, height: 800 }, 1200, 800, { x: 400, y: 200, width: 300, height: 200 });
    const p = placeToolbars(l, null);
    expect(p.rail).toEqual({ side: 'right', horizontal: false, rect: { x: 712, y: 145, width: 60, height: 310 } });
    expect(p.actions).toEqual({ side: 'bottom', rect: { x: 412, y: 412, width: 276, height: 60 } });
  });

  it('avoids the tool settings bar and, when the crop fills the view, clamps both bars with the least overlap', () => {
    const tight = fitLayout({ width: 1200, height: 800 }, 1200, 800, { x: 880, y: 10, width: 300, height: 200 });
    const p = placeToolbars(tight, { width: 400, height: 48 });
    // Right is off the view and top is off it too: the rail goes left of the crop.
    expect(p.rail.side).toBe('left');
    expect(p.actions.side).toBe('bottom');

    const full = fitLayout({ width: 800, height: 600 }, 800, 600, { x: 0, y: 0, width: 800, height: 600 });
    const f = placeToolbars(full, null);
    for (const bar of [f.rail.rect, f.actions.rect]) {
      expect(bar.x).toBeGreaterThanOrEqual(12);
      expect(bar.y).toBeGreaterThanOrEqual(12);
      expect(bar.x + bar.width).toBeLessThanOrEqual(788);
      expect(bar.y + bar.height).toBeLessThanOrEqual(588);
    }
    expect(f.rail.side).toBe('right');
    expect(f.actions.side).toBe('bottom');
  });

  it('keeps a moved or resized crop at least 12 px and inside the image', () => {
    expect(settleCrop({ x: -5, y: 790, width: 100, height: 4, scaleX: 1, scaleY: 1 }, 1000, 800)).toEqual({ x: 0, y: 788, width: 100, height: 12 });
    expect(settleCrop({ x: 900, y: 10, width: 100, height: 100, scaleX: 2, scaleY: 0.5 }, 1000, 800)).toEqual({ x: 900, y: 10, width: 100, height: 50 });
  });

  it.each([
    ['cancel', 'Escape', 'quick-markup-action-cancel-escape', 'linux', 'Esc'],
    ['history', 'CommandOrControl+Shift+Z', 'quick-markup-action-history-commandorcontrolshiftz', 'linux', 'Ctrl+Shift+Z'],
    ['copy', 'CommandOrControl+C', 'quick-markup-action-copy-commandorcontrolc', 'macos', '⌘C'],
  ] as const)('tooltip of %s (%s)', (variant, shortcut, id, os, text) => {
    expect(actionTooltipId(variant, shortcut)).toBe(id);
    expect(shortcutText(shortcut, os)).toBe(text);
  });
});

describe('finalisation', () => {
  let bridge: FakeBridge;
  const doc = { cropRect: { x: 0, y: 0, width: 10, height: 10 } } as unknown as QuickMarkupFinalizeCopy;
  const png = new Uint8Array([137, 80, 78, 71]);
  const names = () => bridge.calls.map((c) => c.name);
  beforeEach(() => {
    bridge = installFakeBridge('region-overlay-0');
    bridge
      .on('begin_finalize', () => null)
      .on('install_finalized_png', () => null)
      .on('recover_finalize', () => null)
      .on('complete_quick_markup_copy', () => null)
      .on('complete_quick_markup_save', () => null)
      .on('cancel_quick_markup_session', () => null);
  });
  afterEach(() => removeFakeBridge());
  const make = (save = vi.fn(async () => '/home/u/Pictures/x.png')) =>
    createFinalizer('s1', { render: async () => png, save }, true);

  it('copy begins, installs the PNG under one operation id, reports its progress and completes', async () => {
    const progress = vi.fn();
    bridge.on('complete_quick_markup_copy', (a) => {
      bridge.deliver('clipboard-progress', { operationId: 'someone-else', phase: 'stillWorking', elapsedMs: 15000 });
      bridge.deliver('clipboard-progress', { operationId: a.operationId, phase: 'stillWorking', elapsedMs: 15000 });
      return null;
    });
    await make().copy(doc, { onProgress: progress });
    expect(names()).toEqual(['begin_finalize', 'install_finalized_png', 'complete_quick_markup_copy']);
    const [begin, install, complete] = bridge.calls;
    expect(begin.args).toMatchObject({ sessionId: 's1', kind: 'copy' });
    expect(install.args).toEqual({ sessionId: 's1', operationId: begin.args.operationId, png: [137, 80, 78, 71] });
    expect(complete.args).toEqual({ sessionId: 's1', operationId: begin.args.operationId });
    expect(progress).toHaveBeenCalledTimes(1);
    expect(bridge.listenerCount('clipboard-progress')).toBe(0);
  });

  it.each([
    [{ category: 'clipboardFailed', retryable: true, sessionLocked: false, operationId: 'op' }, true],
    [{ category: 'cleanupIncomplete', retryable: 'yes', sessionLocked: true }, false],
    ['Failed to copy image: no display', true],
  ])('a failed delivery %j is converted, and recovered unless the session is locked (%s)', async (failure, recovered) => {
    bridge.on('complete_quick_markup_copy', () => {
      throw failure;
    });
    const err = (await make().copy(doc).catch((e) => e)) as QuickMarkupFinalizeError;
    expect(err.message).toBe('Quick Markup copy failed');
    expect({ category: err.category, operationId: err.operationId, retryable: err.retryable, sessionLocked: err.sessionLocked }).toEqual(convertFailure(failure));
    expect(names().includes('recover_finalize')).toBe(recovered);
  });

  it('a save writes the file and completes; a failed completion locks the session without recovery', async () => {
    const save = vi.fn(async () => '/home/u/Pictures/x.png');
    await make(save).save(doc);
    expect(save).toHaveBeenCalledWith(png, doc);
    expect(names()).toEqual(['begin_finalize', 'install_finalized_png', 'complete_quick_markup_save']);

    bridge.calls.length = 0;
    bridge.on('complete_quick_markup_save', () => {
      throw { category: 'leaseMismatch', retryable: true, sessionLocked: false };
    });
    const err = (await make(save).save(doc).catch((e) => e)) as QuickMarkupFinalizeError;
    expect([err.message, err.category, err.sessionLocked, err.retryable]).toEqual(['Quick Markup save failed', 'leaseMismatch', true, false]);
    expect(names()).not.toContain('recover_finalize');
  });

  it('a failed write or render is recovered and can be tried again', async () => {
    const save = vi.fn(async () => {
      throw 'Failed to save file: read-only';
    });
    const err = (await make(save).save(doc).catch((e) => e)) as QuickMarkupFinalizeError;
    expect([err.category, err.sessionLocked]).toEqual(['internal', false]);
    expect(names()).toEqual(['begin_finalize', 'install_finalized_png', 'recover_finalize']);

    bridge.calls.length = 0;
    const broken = createFinalizer('s1', { render: async () => Promise.reject(new Error('no stage')), save }, true);
    await expect(broken.copy(doc)).rejects.toMatchObject({ message: 'Quick Markup copy failed', category: 'internal' });
    expect(names()).toEqual(['begin_finalize', 'recover_finalize']);
  });

  it('cancel keeps the category of its failure as the message', async () => {
    await make().cancel();
    expect(bridge.calls.at(-1)).toEqual({ name: 'cancel_quick_markup_session', args: { sessionId: 's1' } });
    bridge.on('cancel_quick_markup_session', () => {
      throw { category: 'sessionBusy' };
    });
    await expect(make().cancel()).rejects.toMatchObject({ message: 'sessionBusy', category: 'sessionBusy' });
  });
});
