import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type Konva from 'konva';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { ExportPreparation, PREPARE_IDLE_MS, MAX_PREPARED_PIXELS, type PreparedKey } from './prepared';
import { writeImage } from './save';
import type { RawPixels } from './encode';

// A stage stand-in: layers that fire their draw listeners when drawn, and may have a draw pending.
class FakeLayer {
  listeners: (() => void)[] = [];
  _waitingForDraw = false;
  on(_name: string, fn: () => void) {
    this.listeners.push(fn);
  }
  off() {
    this.listeners = [];
  }
  draw() {
    for (const fn of this.listeners) fn();
  }
}

const PIXELS: RawPixels = { data: new Uint8Array(2 * 2 * 4).fill(200), width: 2, height: 2 };

function setup() {
  const bridge: FakeBridge = installFakeBridge('main');
  const prepared: Record<string, unknown>[] = [];
  bridge.on('prepare_image_pixels', (a) => {
    prepared.push(a);
    return null;
  });
  const layers = [new FakeLayer(), new FakeLayer()];
  const stage = { getLayers: () => layers } as unknown as Konva.Stage;
  let key: PreparedKey | null = { format: 'webp', quality: 0.9, pixelRatio: 1, width: 200, height: 100 };
  let renders = 0;
  const prep = new ExportPreparation({
    stage: () => stage,
    key: () => key,
    busy: () => false,
    render: async () => {
      renders += 1;
      return PIXELS;
    },
  });
  const stop = prep.watch(stage);
  running.push(stop);
  const settle = async () => {
    await vi.advanceTimersByTimeAsync(PREPARE_IDLE_MS + 10);
  };
  return {
    bridge,
    prepared,
    layers,
    prep,
    stop,
    settle,
    renders: () => renders,
    setKey: (k: Partial<PreparedKey> | null) => (key = k === null ? null : { ...key!, ...k }),
    key: () => key,
  };
}

const fallback = async () => PIXELS;
const running: (() => void)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  running.splice(0).forEach((stop) => stop());
  vi.useRealTimers();
  removeFakeBridge();
});

describe('the image prepared for a save or copy', () => {
  it('is rendered once the stage has been still, handed over once, and taken while nothing changed', async () => {
    const s = setup();
    s.layers[0]!.draw();
    await vi.advanceTimersByTimeAsync(PREPARE_IDLE_MS / 2);
    s.layers[1]!.draw();
    await vi.advanceTimersByTimeAsync(PREPARE_IDLE_MS / 2 + 10);
    expect(s.prepared).toHaveLength(0); // the second draw started the quiet time again
    await s.settle();
    expect(s.prepared).toHaveLength(1);
    expect(s.prepared[0]).toMatchObject({ format: 'webp', quality: 0.9, width: 2, height: 2 });
    const taken = s.prep.take(s.key(), fallback);
    expect(taken?.preparedId).toBe(s.prepared[0]!.id);
    // Still at rest: a later quiet time prepares nothing new.
    s.prep.changed();
    await s.settle();
    expect(s.prepared).toHaveLength(2);
    await s.settle();
    expect(s.prepared).toHaveLength(2);
    expect(s.renders()).toBe(2);
  });

  it.each([
    ['a layer drawn on screen', (s: ReturnType<typeof setup>) => s.layers[1]!.draw()],
    ['a store change', (s: ReturnType<typeof setup>) => s.prep.changed()],
    ['a draw still pending', (s: ReturnType<typeof setup>) => void (s.layers[0]!._waitingForDraw = true)],
    ['a layer added', (s: ReturnType<typeof setup>) => void s.layers.push(new FakeLayer())],
    ['another format', (s: ReturnType<typeof setup>) => s.setKey({ format: 'jpeg' })],
    ['another quality', (s: ReturnType<typeof setup>) => s.setKey({ quality: 0.5 })],
    ['another pixel ratio', (s: ReturnType<typeof setup>) => s.setKey({ pixelRatio: 2 })],
    ['another area', (s: ReturnType<typeof setup>) => s.setKey({ width: 201 })],
    ['the preparation forgotten', (s: ReturnType<typeof setup>) => s.prep.clear()],
  ])('is not taken after %s', async (_what, change) => {
    const s = setup();
    await s.settle();
    expect(s.prep.take(s.key(), fallback)).not.toBeNull();
    change(s);
    expect(s.prep.take(s.key(), fallback)).toBeNull();
  });

  it('waits while a pointer button is held (a drag or stroke under way), and comes once it is released', async () => {
    const s = setup();
    window.dispatchEvent(new Event('pointerdown'));
    await s.settle();
    await s.settle();
    expect(s.prepared).toHaveLength(0);
    window.dispatchEvent(new Event('pointerup'));
    await s.settle();
    expect(s.prepared).toHaveLength(1);
  });

  it('gives its PNG to a copy whatever the save format and quality, for the same pixels only', async () => {
    const s = setup();
    await s.settle();
    expect(s.prep.take({ ...s.key()!, format: 'png', quality: 1 }, fallback, true)).not.toBeNull();
    expect(s.prep.take({ ...s.key()!, format: 'png', quality: 1 }, fallback)).toBeNull();
    expect(s.prep.take({ ...s.key()!, format: 'png', pixelRatio: 3 }, fallback, true)).toBeNull();
  });

  it('is not prepared without an image, above the size limit, or when the native side refused it', async () => {
    const s = setup();
    s.setKey(null);
    await s.settle();
    s.setKey({ format: 'png', quality: 0.9, pixelRatio: 1, width: MAX_PREPARED_PIXELS / 1000 + 1, height: 1000 });
    s.prep.changed();
    await s.settle();
    expect(s.prepared).toHaveLength(0);

    s.bridge.on('prepare_image_pixels', () => {
      throw 'Pixel data of 16 bytes does not fit an image of 3 x 2 pixels (24 bytes)';
    });
    s.setKey({ width: 200, height: 100 });
    s.prep.changed();
    await s.settle();
    expect(s.prep.take(s.key(), fallback)).toBeNull();
  });

  it('is written as its prepared file, and rendered afresh only when the native side no longer holds it', async () => {
    const s = setup();
    const saved: string[] = [];
    s.bridge
      .on('save_prepared_image', (a) => {
        if (a.id !== s.prepared.at(-1)!.id) throw `No prepared image ${String(a.id)}`;
        if (a.path === '/pics/taken.png') throw 'Failed to save file: File already exists';
        saved.push(`prepared ${String(a.format)} ${String(a.path)}`);
        return a.path;
      })
      .on('save_image_pixels', (a) => {
        saved.push(`fresh ${String(a.format)} ${String(a.path)}`);
        return a.path;
      });
    await s.settle();
    const image = s.prep.take(s.key(), fallback)!;
    await writeImage('/pics/a.webp', image, 'webp', 0.9, false);
    // A file of that name exists: the rule of the write, not a reason to render again.
    await expect(writeImage('/pics/taken.png', image, 'png', 0.9, false)).rejects.toBe('Failed to save file: File already exists');
    // Replaced on the native side meanwhile: the same image, rendered afresh.
    s.prepared.push({ id: 'other' });
    await writeImage('/pics/b.webp', image, 'webp', 0.9, false);
    expect(saved).toEqual(['prepared webp /pics/a.webp', 'fresh webp /pics/b.webp']);
    expect(s.bridge.calls.find((c) => c.name === 'save_prepared_image')?.args).toMatchObject({ quality: 0.9, overwrite: false });
  });
});
