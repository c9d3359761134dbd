import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import '../../i18n';
import { TemplateLibrary } from './TemplateLibrary';
import { useTemplateStore } from './template-store';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;

const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const dialog = (id: string) => document.querySelector<HTMLElement>(`[data-testid=${id}]`);
const field = (id: string) => dialog(id)!.querySelector('input')!;
const button = (scope: ParentNode, label: string) => [...scope.querySelectorAll('button')].find((b) => b.textContent?.trim() === label)!;

/** A key typed into the field as the page receives it: the key, then the new text. */
async function typeKey(input: HTMLInputElement, key: string) {
  await act(async () => {
    input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    if (key === 'Enter') return;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, input.value + key);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
async function typeText(input: HTMLInputElement, text: string) {
  for (const key of text) await typeKey(input, key);
}
/** A click with the real order of events: the press (which may move the focus), then the click. */
async function click(el: HTMLElement) {
  await act(async () => {
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    el.dispatchEvent(press);
    if (!press.defaultPrevented) el.focus();
    el.click();
  });
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance', 'Date'] });
  localStorage.clear();
  useTemplateStore.setState({ userTemplates: [] });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root.render(<TemplateLibrary disabled={false} />));
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function openSave() {
  await click(container.querySelector<HTMLElement>('[data-testid=template-save]')!);
  await tick(0);
  const input = field('template-save-dialog');
  expect(document.activeElement).toBe(input);
  return input;
}

describe('the template name dialogs', () => {
  it('saves the typed name when keys typed ahead of the click on Save reach the page after it', async () => {
    const input = await openSave();
    await typeText(input, 'round tri');
    await click(button(dialog('template-save-dialog')!, 'Save'));
    // The field keeps the focus, so the late keys land in it.
    expect(document.activeElement).toBe(input);
    await tick(10);
    await typeKey(input, 'p');
    expect(useTemplateStore.getState().userTemplates).toHaveLength(0);
    await tick(1000);
    expect(useTemplateStore.getState().userTemplates.map((t) => t.name)).toEqual(['round trip']);
    expect(dialog('template-save-dialog')).toBeNull();
  });

  it('saves at once when typing has ended, and on Enter with the last key', async () => {
    let input = await openSave();
    await typeText(input, 'first');
    await tick(500);
    await click(button(dialog('template-save-dialog')!, 'Save'));
    expect(useTemplateStore.getState().userTemplates.map((t) => t.name)).toEqual(['first']);

    input = await openSave();
    await typeText(input, 'second');
    await typeKey(input, 'Enter');
    expect(useTemplateStore.getState().userTemplates.map((t) => t.name)).toEqual(['second', 'first']);
    expect(dialog('template-save-dialog')).toBeNull();
  });

  it('a rename to an empty name keeps the dialog open; Escape while a click waits for keys saves nothing', async () => {
    const input = await openSave();
    await typeText(input, 'look');
    await typeKey(input, 'Enter');
    const [saved] = useTemplateStore.getState().userTemplates;
    // The row's buttons: apply, duplicate, rename, delete.
    await click(container.querySelectorAll<HTMLElement>(`[data-template-id="${saved.id}"] button`)[2]);
    await tick(0);
    const rename = field('template-rename-dialog');
    expect(rename.value).toBe('look');
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(rename, '  ');
      rename.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await tick(500);
    await click(button(dialog('template-rename-dialog')!, 'Rename'));
    expect(dialog('template-rename-dialog')).not.toBeNull();
    expect(useTemplateStore.getState().userTemplates[0].name).toBe('look');

    const again = await openSaveAfterClosing();
    await typeText(again, 'dropped');
    await click(button(dialog('template-save-dialog')!, 'Save'));
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await tick(1000);
    expect(useTemplateStore.getState().userTemplates.map((t) => t.name)).toEqual(['look']);
  });
});

async function openSaveAfterClosing() {
  await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
  expect(dialog('template-rename-dialog')).toBeNull();
  return openSave();
}
