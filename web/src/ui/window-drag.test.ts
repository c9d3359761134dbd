import { afterEach, describe, expect, it, vi } from 'vitest';
import { beginDragGesture } from './window-drag';

afterEach(() => (document.body.innerHTML = ''));

function setup() {
  document.body.innerHTML = '<div id="bar"><span id="gap"></span><button id="btn">Full</button></div><div id="out"></div>';
  return { bar: document.getElementById('bar')!, gap: document.getElementById('gap')!, btn: document.getElementById('btn')! };
}
const press = (target: Element, button = 0) => ({ button, clientX: 100, clientY: 20, target });
const move = (x: number, y: number, buttons = 1) => document.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, buttons }));

describe('toolbar drag region', () => {
  it('a click without movement starts no window move', () => {
    const { bar, gap } = setup();
    const start = vi.fn();
    beginDragGesture(press(gap), bar, start);
    move(101, 21);
    document.dispatchEvent(new MouseEvent('mouseup'));
    move(200, 200);
    expect(start).not.toHaveBeenCalled();
  });

  it('a press and a real movement start exactly one move', () => {
    const { bar, gap } = setup();
    const start = vi.fn();
    beginDragGesture(press(bar), bar, start);
    move(102, 21);
    move(110, 25);
    move(150, 40);
    expect(start).toHaveBeenCalledTimes(1);
    beginDragGesture(press(gap), bar, start);
    move(100, 30);
    expect(start).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['a button in the bar', 'btn', 0, 1],
    ['the right button', 'gap', 2, 1],
    ['a movement after the button came up elsewhere', 'gap', 0, 0],
  ])('%s does not start a move', (_, id, button, buttons) => {
    const { bar } = setup();
    const start = vi.fn();
    beginDragGesture(press(document.getElementById(id)!, button), bar, start);
    move(160, 80, buttons);
    move(180, 90, 1);
    expect(start).not.toHaveBeenCalled();
  });
});
