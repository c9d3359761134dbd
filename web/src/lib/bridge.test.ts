import { afterEach, describe, expect, it, vi } from 'vitest';
import { emit, errorToText, invoke, isDesktopShell, listen, once } from './bridge';
import { installFakeBridge, removeFakeBridge } from '../test/fakeBridge';

afterEach(removeFakeBridge);

describe('bridge', () => {
  it('reports the shell only when the bridge object with listen exists', () => {
    expect(isDesktopShell()).toBe(false);
    window.pixmaron = { label: 'main' } as never;
    expect(isDesktopShell()).toBe(false);
    installFakeBridge();
    expect(isDesktopShell()).toBe(true);
  });

  it('rejects invoke outside the shell instead of throwing synchronously', async () => {
    await expect(invoke('show_window')).rejects.toThrow('not available');
  });

  it('passes structured errors through unchanged', async () => {
    const fake = installFakeBridge();
    const error = { code: 'staleRequest', requestId: 'r' };
    fake.on('transition_capture', () => {
      throw error;
    });
    await expect(invoke('transition_capture', { requestId: 'r', next: 'capturing' })).rejects.toBe(
      error,
    );
    expect(fake.calls[0]).toEqual({
      name: 'transition_capture',
      args: { requestId: 'r', next: 'capturing' },
    });
  });

  it('numbers deliveries and stops after unlisten; once fires a single time', async () => {
    const fake = installFakeBridge();
    const seen: number[] = [];
    const unlisten = await listen('tick', (d) => seen.push(d.id));
    const onceHandler = vi.fn();
    await once('tick', onceHandler);
    await emit('tick');
    fake.deliver('tick', null);
    unlisten();
    fake.deliver('tick', null);
    expect(seen).toHaveLength(2);
    expect(seen[1]).toBeGreaterThan(seen[0]);
    expect(onceHandler).toHaveBeenCalledTimes(1);
    expect(fake.listenerCount('tick')).toBe(0);
  });

  it.each([
    ['plain text', 'Monitor not found', 'Monitor not found'],
    ['Error', new Error('boom'), 'boom'],
    ['object with message', { category: 'busy', message: 'Busy' }, 'Busy'],
    ['object without message', { code: 'staleRequest' }, '{"code":"staleRequest"}'],
    ['null', null, 'null'],
  ])('turns %s into text', (_name, value, text) => {
    expect(errorToText(value)).toBe(text);
  });
});
