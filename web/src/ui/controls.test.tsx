import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fire, render, typeInto } from '../test/render';
import { hexToRgb, parseHexInput, readChannelInput, rgbToHex, hexToHsv, hsvToHex, hslToRgb, rgbToHsl } from './color';
import { ColorPicker, colorAtSv, followColor, shouldFollow } from './ColorPicker';
import { SliderField, settledValue, typedValue } from './SliderField';
import { CustomSelect, listPosition } from './CustomSelect';

afterEach(cleanup);

describe('colour conversions', () => {
  it.each([
    ['00ff00', '#00ff00'],
    ['#00FF00', '#00ff00'],
    ['#00ff0', null],
    ['00ff000', null],
    ['zzzzzz', null],
  ])('hex input %s → %s', (text, hex) => expect(parseHexInput(text)).toBe(hex));

  it.each([
    ['300', 0, 255, 255],
    ['-5', 0, 360, 0],
    ['abc', 0, 255, 0],
    ['12.7', 0, 255, 12],
  ])('channel input %s in %d..%d → %d', (text, lo, hi, out) => expect(readChannelInput(text, lo, hi)).toBe(out));

  it('the saturation–value corners are white and black', () => {
    expect(hsvToHex(colorAtSv(210, 0, 0))).toBe('#ffffff');
    expect(hsvToHex(colorAtSv(210, 0.4, 1))).toBe('#000000');
    expect(hsvToHex(colorAtSv(210, -3, 7))).toBe('#000000');
    expect(hsvToHex(colorAtSv(0, 1, 0))).toBe('#ff0000');
  });

  it('round-trips colours through HSV and HSL', () => {
    for (const hex of ['#000000', '#ffffff', '#a855f7', '#123456', '#ff6600', '#0066ff']) {
      expect(hsvToHex(hexToHsv(hex))).toBe(hex);
      expect(rgbToHex(hslToRgb(rgbToHsl(hexToRgb(hex))))).toBe(hex);
    }
  });

  it('follows an outside colour only beyond a difference of 1', () => {
    expect(shouldFollow({ h: 10, s: 50, v: 50 }, { h: 10.8, s: 50.5, v: 49.2 })).toBe(false);
    expect(shouldFollow({ h: 10, s: 50, v: 50 }, { h: 12, s: 50, v: 50 })).toBe(true);
  });

  // The state is blue (h 240) at 60 % saturation; what a colour handed back from outside does to it.
  it.each([
    ['black keeps hue and saturation', { h: 240, s: 60, v: 0 }, '#000000', null],
    ['black from a bright state keeps hue and saturation', { h: 240, s: 60, v: 80 }, '#000000', { h: 240, s: 60, v: 0 }],
    ['a grey keeps the hue', { h: 240, s: 60, v: 80 }, '#808080', { h: 240, s: 0, v: 100 * (128 / 255) }],
    ['white keeps the hue', { h: 240, s: 60, v: 80 }, '#ffffff', { h: 240, s: 0, v: 100 }],
    ['the colour the state shows changes nothing', { h: 240, s: 60, v: 80 }, hsvToHex({ h: 240, s: 60, v: 80 }), null],
    ['a chromatic colour is followed', { h: 240, s: 60, v: 80 }, '#ff0000', { h: 0, s: 100, v: 100 }],
  ])('%s', (_name, state, hex, want) => {
    const got = followColor(state, hex);
    if (want === null) expect(got).toBeNull();
    else expect(got).toEqual({ h: want.h, s: want.s, v: expect.closeTo(want.v, 5) });
  });
});

describe('ColorPicker fields', () => {
  it('reports a hex edit only when it is six hex digits', () => {
    const onChange = vi.fn();
    const { container } = render(<ColorPicker color="#ff0000" onChange={onChange} />);
    const hex = container.querySelector<HTMLInputElement>('input[aria-label="HEX"]')!;
    typeInto(hex, '#00ff0');
    expect(onChange).not.toHaveBeenCalled();
    typeInto(hex, '00ff00');
    expect(onChange).toHaveBeenLastCalledWith('#00ff00');
  });

  it('clamps typed RGB and HSL channels', () => {
    const onChange = vi.fn();
    const { container } = render(<ColorPicker color="#102030" onChange={onChange} />);
    const mode = () => container.querySelector<HTMLButtonElement>('button[title^="Switch to"]')!;
    expect(mode().title).toBe('Switch to RGB');
    fire(mode(), new MouseEvent('click', { bubbles: true }));
    typeInto(container.querySelector<HTMLInputElement>('input[aria-label="R"]')!, '300');
    expect(onChange).toHaveBeenLastCalledWith('#ff2030');
    expect(mode().title).toBe('Switch to HSL');
    fire(mode(), new MouseEvent('click', { bubbles: true }));
    typeInto(container.querySelector<HTMLInputElement>('input[aria-label="H"]')!, '-5');
    const h = hexToHsv(onChange.mock.lastCall![0]).h;
    expect(h === 0 || h === 360).toBe(true);
    expect(mode().title).toBe('Switch to HEX');
  });

  it('offers the screen eyedropper only where the webview has one', () => {
    const { container, unmount } = render(<ColorPicker color="#ff0000" onChange={() => {}} />);
    expect(container.querySelector('button[title="Pick color from screen"]')).toBeNull();
    unmount();
    vi.stubGlobal('EyeDropper', class { open = () => Promise.resolve({ sRGBHex: '#abcdef' }); });
    const onChange = vi.fn();
    const second = render(<ColorPicker color="#ff0000" onChange={onChange} />);
    const button = second.container.querySelector('button[title="Pick color from screen"]')!;
    return act(async () => {
      button.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    }).then(() => {
      expect(onChange).toHaveBeenCalledWith('#abcdef');
      vi.unstubAllGlobals();
    });
  });
});

describe('SliderField', () => {
  it.each([
    ['500', 1, 100, 100],
    ['1e7', 1, 100, 100],
    ['-3', 1, 100, 1],
    ['42', 1, 100, 42],
    ['abc', 1, 100, null],
    ['', 1, 100, null],
    ['Infinity', 1, 100, null],
  ])('typing %s into %d..%d reports %s', (text, min, max, out) => expect(typedValue(text, min, max)).toBe(out));

  it.each([
    ['500', 30, 100],
    ['abc', 30, 30],
    ['', 30, 30],
    ['0', 30, 1],
  ])('leaving the field with %s (current %d) settles on %d', (text, current, out) =>
    expect(settledValue(text, current, 1, 100)).toBe(out));

  it('never reports a typed number outside the range, and restores the text on leaving', () => {
    const onChange = vi.fn();
    const { container, rerender } = render(<SliderField label="Size" value={30} onChange={onChange} min={1} max={100} unit="px" />);
    const field = container.querySelector<HTMLInputElement>('input[type="text"]')!;
    fire(field, new FocusEvent('focusin', { bubbles: true }));
    typeInto(field, '1e7');
    expect(onChange).toHaveBeenLastCalledWith(100);
    expect(field.value).toBe('1e7');
    rerender(<SliderField label="Size" value={100} onChange={onChange} min={1} max={100} unit="px" />);
    fire(field, new FocusEvent('focusout', { bubbles: true }));
    expect(field.value).toBe('100');
    onChange.mockClear();
    fire(field, new FocusEvent('focusin', { bubbles: true }));
    typeInto(field, 'abc');
    fire(field, new FocusEvent('focusout', { bubbles: true }));
    expect(onChange).not.toHaveBeenCalled();
    expect(field.value).toBe('100');
  });

  it('reports range moves at once and blocks both inputs when disabled', () => {
    const onChange = vi.fn();
    const { container, rerender } = render(<SliderField label="Blur" value={5} onChange={onChange} min={0} max={100} compact />);
    typeInto(container.querySelector<HTMLInputElement>('input[type="range"]')!, '64');
    expect(onChange).toHaveBeenLastCalledWith(64);
    rerender(<SliderField label="Blur" value={5} onChange={onChange} min={0} max={100} disabled />);
    for (const input of container.querySelectorAll('input')) expect(input.disabled).toBe(true);
  });
});

describe('CustomSelect', () => {
  it.each([
    [{ top: 100, bottom: 130, left: 10, width: 120 }, 150, 800, { top: 134, above: false }],
    [{ top: 600, bottom: 630, left: 10, width: 120 }, 192, 800, { top: 404, above: true }],
    [{ top: 50, bottom: 80, left: 10, width: 120 }, 192, 200, { top: 8, above: true }],
  ])('button %o, list %d high, window %d → %o', (button, height, win, expected) =>
    expect(listPosition(button, height, win)).toMatchObject({ ...expected, left: 10, width: 120 }));

  const options = [
    { value: 'png', label: 'PNG' },
    { value: 'jpeg', label: 'JPEG' },
    { value: 'webp', label: 'WebP' },
  ];

  it('opens on ArrowDown at the selected option, moves and chooses with the keys', () => {
    const onChange = vi.fn();
    const { container } = render(<CustomSelect options={options} value="jpeg" onChange={onChange} ariaLabel="Format" />);
    const button = container.querySelector<HTMLButtonElement>('[role="combobox"]')!;
    const key = (k: string) => fire(button, new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    key('ArrowDown');
    expect(button.getAttribute('aria-expanded')).toBe('true');
    const active = () => document.getElementById(button.getAttribute('aria-activedescendant')!)!.textContent;
    expect(active()).toContain('JPEG');
    key('ArrowDown');
    expect(active()).toContain('WebP');
    key('ArrowDown');
    expect(active()).toContain('WebP');
    key('Enter');
    expect(onChange).toHaveBeenCalledWith('webp');
    expect(button.getAttribute('aria-expanded')).toBe('false');
    key('ArrowUp');
    key('Escape');
    expect(document.querySelector('[role="listbox"]')).toBeNull();
  });

  it('closes on a press outside and chooses by click', () => {
    const onChange = vi.fn();
    const { container } = render(<CustomSelect options={options} value="png" onChange={onChange} />);
    const button = container.querySelector<HTMLButtonElement>('[role="combobox"]')!;
    fire(button, new MouseEvent('click', { bubbles: true }));
    const list = document.querySelector('[role="listbox"]')!;
    expect(list.hasAttribute('data-panel-portal')).toBe(true);
    fire(document.body, new MouseEvent('mousedown', { bubbles: true }));
    expect(document.querySelector('[role="listbox"]')).toBeNull();
    fire(button, new MouseEvent('click', { bubbles: true }));
    fire(document.querySelectorAll('[role="option"]')[2], new MouseEvent('click', { bubbles: true }));
    expect(onChange).toHaveBeenCalledWith('webp');
  });
});

describe('SearchField', () => {
  it('tells the store once, 300 ms after the last keystroke; clearing empties both at once', async () => {
    vi.useFakeTimers();
    const { SearchField } = await import('../editor/panels/SearchField');
    const onSearch = vi.fn();
    const { container } = render(<SearchField value="" onSearch={onSearch} placeholder="Search gradients..." />);
    const input = container.querySelector<HTMLInputElement>('input')!;
    for (const q of ['o', 'oc', 'oce']) {
      typeInto(input, q);
      act(() => vi.advanceTimersByTime(200));
    }
    expect(onSearch).not.toHaveBeenCalled();
    expect(input.value).toBe('oce');
    act(() => vi.advanceTimersByTime(100));
    expect(onSearch.mock.calls).toEqual([['oce']]);
    typeInto(input, 'ocea');
    fire(container.querySelector('button[aria-label="Clear"]')!, new MouseEvent('click', { bubbles: true }));
    expect(onSearch.mock.calls.at(-1)).toEqual(['']);
    expect(input.value).toBe('');
    act(() => vi.advanceTimersByTime(1_000));
    expect(onSearch).toHaveBeenCalledTimes(2);
    vi.useRealTimers();
  });
});
