import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backgroundDefaults, useBackgroundStore } from '../beautify/background-store';
import { useExportSettings } from '../export/export-settings';
import { useWatermarkStore, watermarkDefaults } from '../watermark/watermark-store';
import { BuiltInTemplates, MAX_USER_TEMPLATES, parseTemplateFileText, validateTemplateFile } from './template-model';
import { TEMPLATES_KEY, freeTemplateId, templateFileName, useTemplateStore } from './template-store';

const store = () => useTemplateStore.getState();
const bigDataUrl = (bytes: number) => `data:image/png;base64,${'A'.repeat(Math.ceil((bytes * 4) / 3))}`;

beforeEach(() => {
  localStorage.clear();
  useTemplateStore.setState({ userTemplates: [] });
  useBackgroundStore.setState({ ...backgroundDefaults() });
  useWatermarkStore.setState(watermarkDefaults());
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('template file validation', () => {
  it('refuses files that are not template files, with the reason', () => {
    const cases: [unknown, string][] = [
      [[], 'Invalid template file: root must be an object'],
      [null, 'Invalid template file: root must be an object'],
      [{ templates: {} }, 'Invalid template file: templates must be an array'],
      [{ schemaVersion: 2, templates: [] }, 'Template file requires newer version (v2). Please update the app.'],
      [{ templates: [{}, 'x'] }, 'Invalid template at index 1'],
      [{ templates: Array(MAX_USER_TEMPLATES + 1).fill({}) }, 'too many templates'],
    ];
    for (const [file, message] of cases) expect(() => validateTemplateFile(file), message).toThrow(message);
    expect(() => parseTemplateFileText(' '.repeat(11 * 1024 * 1024))).toThrow('Template file is too large');
  });

  it('cleans a hostile template: colours, addresses and images it cannot trust', () => {
    const out = validateTemplateFile({
      schemaVersion: '1',
      templates: [
        {
          id: 7,
          background: {
            type: 'wallpaper',
            solidColor: 'red;background:url(x)',
            borderColor: '#12345',
            wallpaper: { url: 'javascript:alert(1)', thumbnailUrl: 'file:///etc/passwd' },
            customImageUrl: 'file:///home/u/secret.png',
            customImageBytes: [300, -4, 1.6, 'x', null],
            gradient: { colors: ['#fff', 'expression(1)'], angle: 999, direction: 'spiral' },
            paddingPercent: 80,
            blurAmount: Number.NaN,
          },
          watermark: { color: 'url(javascript:1)', imageDataUrl: 'file:///x.png', mode: 'tile', manualPosition: { x: 3, y: 4 }, fontSize: 1e9, position: 'middle' },
          thumbnail: 'javascript:alert(1)',
          export: { pixelRatio: 9, outputAspectRatio: 5 },
        },
        { background: { type: 'wallpaper', wallpaper: { url: 'https://images.unsplash.com/photo-1?w=1920', thumbnailUrl: 'http://evil/x.png' } } },
      ],
    });
    const [a, b] = out.templates;
    expect(typeof a.id).toBe('string');
    expect(a.name).toBe('Imported Template 1');
    expect(a.background).toMatchObject({
      solidColor: '#ffffff',
      borderColor: '#ffffff',
      wallpaper: null,
      customImageUrl: null,
      customImageBytes: [255, 0, 2],
      paddingPercent: 50,
      blurAmount: 0,
    });
    expect(a.background.gradient).toMatchObject({ colors: useBackgroundStore.getState().gradient!.colors, angle: 360, direction: 'linear' });
    expect(a.watermark).toMatchObject({ color: '#ffffff', imageDataUrl: null, manualPosition: null, fontSize: 150, position: 'bottom-right' });
    expect(a.thumbnail).toBeNull();
    expect(a.export).toEqual({ outputAspectRatio: 'auto', pixelRatio: 3 });
    expect(b.background.wallpaper).toMatchObject({ url: 'https://images.unsplash.com/photo-1?w=1920', thumbnailUrl: '', name: 'Imported Wallpaper' });
  });
});

describe('template store', () => {
  it('saves the current look first under "Untitled Template" and stores it without a large watermark image', () => {
    useBackgroundStore.setState({ paddingPercent: 33, type: 'solid', solidColor: '#123456' });
    useWatermarkStore.setState({ enabled: true, text: '© me', imageDataUrl: bigDataUrl(700_000), mode: 'tile', manualPosition: { x: 1, y: 1 } });
    const t = store().saveCurrentAsTemplate('   ');
    expect(t.name).toBe('Untitled Template');
    expect(t.background).toMatchObject({ paddingPercent: 33, type: 'solid', solidColor: '#123456' });
    expect(t.watermark).toMatchObject({ enabled: true, text: '© me', imageDataUrl: null, manualPosition: null });
    const doc = JSON.parse(localStorage.getItem(TEMPLATES_KEY)!);
    expect(doc.version).toBe(1);
    expect(doc.state.userTemplates.map((x: { id: string }) => x.id)).toEqual([t.id]);
  });

  it('duplicates a built-in twice under free ids; rename and delete leave built-ins alone', () => {
    expect(store().duplicateTemplate('builtin-clean-white')).toMatchObject({ id: 'builtin-clean-white-copy', name: 'Clean White (Copy)', isBuiltIn: false });
    expect(store().duplicateTemplate('builtin-clean-white')!.id).toBe('builtin-clean-white-copy-1');
    expect(store().deleteTemplate('builtin-clean-white')).toBe(false);
    expect(store().renameTemplate('builtin-clean-white', 'Mine')).toBe(false);
    expect(store().renameTemplate('builtin-clean-white-copy', '  ')).toBe(false);
    expect(store().renameTemplate('builtin-clean-white-copy', ' Mine ')).toBe(true);
    expect(store().getTemplateById('builtin-clean-white-copy')!.name).toBe('Mine');
    expect(store().getAllTemplates()).toHaveLength(BuiltInTemplates.length + 2);
    expect(BuiltInTemplates).toHaveLength(20);
  });

  it('imports before the own templates, skipping same names and renaming taken ids', () => {
    const mine = store().saveCurrentAsTemplate('Blue Look');
    const r = store().importTemplates({
      templates: [
        { id: mine.id, name: 'Other' },
        { id: 'x', name: '  blue LOOK ' },
        { id: 'builtin-slate', name: 'Third', background: { paddingPercent: 80 } },
      ],
    });
    expect(r).toEqual({ imported: 2, skipped: 1 });
    const ids = store().userTemplates.map((t) => t.id);
    expect(ids).toEqual([`${mine.id}-1`, 'builtin-slate-1', mine.id]);
    expect(store().userTemplates[1].background.paddingPercent).toBe(50);
    expect(store().userTemplates[0].thumbnail).toMatch(/^data:image\//);
  });

  it('round-trips every field through the file form', () => {
    useBackgroundStore.setState({ type: 'gradient', shadowBlur: 12, borderColor: '#abcdef', customImageBytes: new Uint8Array([1, 2, 3]) });
    useWatermarkStore.setState({ enabled: true, type: 'text', text: 'x', mode: 'single', manualPosition: { x: 5, y: 6 }, rotation: 12, color: '#00ff00' });
    useExportSettings.getState().setOutputAspectRatio('16:9');
    useExportSettings.getState().setPixelRatio(2);
    const saved = store().saveCurrentAsTemplate('Round');
    const text = JSON.stringify(store().exportTemplates(), null, 2);
    useTemplateStore.setState({ userTemplates: [] });
    store().importTemplates(JSON.parse(text));
    const back = store().userTemplates[0];
    const { updatedAt: _a, ...want } = saved;
    const { updatedAt: _b, ...got } = back;
    expect({ ...got, background: { ...got.background, customImageUrl: null } }).toEqual({ ...want, background: { ...want.background, customImageUrl: null } });
    expect(templateFileName(new Date(Date.UTC(2026, 1, 26, 23, 59)))).toBe('pixmaron-templates-2026-02-26.json');
  });

  it('applying a built-in switches the watermark off and resets the output', () => {
    useWatermarkStore.setState({ enabled: true, text: 'x' });
    useExportSettings.getState().setOutputAspectRatio('16:9');
    useExportSettings.getState().setPixelRatio(3);
    expect(store().applyTemplate('builtin-dark-minimal')).toBe(true);
    expect(useWatermarkStore.getState().enabled).toBe(false);
    expect(useExportSettings.getState()).toMatchObject({ outputAspectRatio: 'auto', pixelRatio: 1 });
    expect(useBackgroundStore.getState()).toMatchObject({ type: 'solid', solidColor: '#1a1a2e', paddingInsets: null });
    expect(store().applyTemplate('nope')).toBe(false);
  });

  it('tells the user when local storage refuses the write, and keeps the template', async () => {
    const { useToastStore } = await import('../../ui/toast-store');
    const quota = Object.assign(new Error('full'), { name: 'QuotaExceededError' });
    const spy = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw quota;
    });
    const t = store().saveCurrentAsTemplate('Kept');
    spy.mockRestore();
    expect(store().userTemplates[0].id).toBe(t.id);
    const last = useToastStore.getState().toasts.at(-1)!;
    expect(last).toMatchObject({ type: 'error', title: 'Templates' });
    expect(last.message).toMatch(/^Storage is full \([\d.]+ KB used\)\. Delete some templates and try again\.$/);
  });

  it('finds the first free id', () => {
    expect(freeTemplateId('a', new Set(['b']))).toBe('a');
    expect(freeTemplateId('a', new Set(['a', 'a-1']))).toBe('a-2');
  });
});
