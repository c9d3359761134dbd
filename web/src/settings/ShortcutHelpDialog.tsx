// The keyboard-shortcut help: the configurable capture, save and copy shortcuts as stored, and
// the editor's fixed keys.
import { useTranslation } from 'react-i18next';
import { formatHotkey } from '../ui/hotkeys';
import { useSettingsStore, type HotkeyId } from '../stores/settings-store';
import { Dialog } from '../ui/Dialog';

type Row = { label: string; keys?: string[]; action?: HotkeyId; suffix?: string; markup?: boolean };

function Keys({ keys }: { keys: string[] }) {
  // Key combinations read left to right ("Ctrl Alt 1") in right-to-left languages too.
  return (
    <span style={{ display: 'inline-flex', gap: 4, direction: 'ltr', verticalAlign: 'middle' }}>
      {keys.map((k, i) => (
        <kbd key={i} style={{ padding: '1px 6px', borderRadius: 5, border: '1px solid rgb(127 127 127 / 0.4)', fontSize: 11, fontFamily: 'inherit' }}>
          {k}
        </kbd>
      ))}
    </span>
  );
}

export function ShortcutHelpDialog({ open, onClose, markupSupported }: { open: boolean; onClose: () => void; markupSupported: boolean }) {
  const { t } = useTranslation(['modals', 'common', 'toolbar']);
  const hotkeys = useSettingsStore((s) => s.hotkeys);
  if (!open) return null;
  const m = (k: string) => t(`modals:shortcuts.${k}`);
  const keysOf = (hotkey: string) => formatHotkey(hotkey, { useSymbols: true, separator: ' ' }).split(' ');
  const configured = (id: HotkeyId) => (hotkeys[id] ? formatHotkey(hotkeys[id], { useSymbols: true, separator: ' ' }).split(' ') : []);
  const sections: { key: string; emoji: string; columns?: number; rows: Row[] }[] = [
    {
      key: 'capture',
      emoji: '📸',
      rows: [
        { label: m('capture.captureScreen'), action: 'capture' },
        { label: m('capture.captureRegion'), action: 'captureRegion' },
        { label: m('capture.captureMarkup'), action: 'captureMarkup', markup: true },
        { label: m('capture.captureWindow'), action: 'captureWindow' },
        { label: m('capture.captureBeautify'), action: 'captureBeautify' },
      ],
    },
    {
      key: 'tools',
      emoji: '🔧',
      columns: 2,
      rows: (
        [
          ['select', 'V'], ['rectangle', 'R'], ['ellipse', 'E'], ['line', 'L'], ['arrow', 'A'], ['text', 'T'],
          ['freehand', 'F'], ['highlighter', 'H'], ['spotlight', 'S'], ['blur', 'B'], ['focusBlur', 'D'], ['number', 'C'],
        ] as const
      ).map(([k, key]) => ({ label: m(`tools.${k}`), keys: [key] })),
    },
    {
      key: 'edit',
      emoji: '✏️',
      rows: [
        { label: m('edit.temporarySelect'), keys: ['Space'], suffix: m('edit.hold') },
        { label: t('common:undo'), keys: keysOf('CommandOrControl+Z') },
        { label: t('common:redo'), keys: keysOf('CommandOrControl+Shift+Z') },
        { label: m('edit.copyAnnotation'), keys: keysOf('CommandOrControl+C') },
        { label: m('edit.cutAnnotation'), keys: keysOf('CommandOrControl+X') },
        { label: m('edit.pasteAnnotation'), keys: keysOf('CommandOrControl+V') },
        { label: m('edit.duplicate'), keys: keysOf('CommandOrControl+D') },
        { label: m('edit.moveUp'), keys: [']'] },
        { label: m('edit.bringToFront'), keys: keysOf('CommandOrControl+]') },
        { label: m('edit.sendToBack'), keys: keysOf('CommandOrControl+[') },
        { label: t('common:delete'), keys: ['Delete'] },
        { label: m('edit.deselect'), keys: ['Esc'] },
      ],
    },
    {
      key: 'export',
      emoji: '💾',
      rows: [
        { label: m('export.quickSave'), action: 'save' },
        { label: m('export.copyToClipboard'), action: 'copy' },
      ],
    },
    {
      key: 'view',
      emoji: '👁️',
      rows: [
        { label: m('view.toggleToolbar'), keys: ['['] },
        { label: m('view.toggleEditPanel'), keys: ['O'] },
        { label: m('view.toggleExportPanel'), keys: ['X'] },
        { label: m('view.toggleLayerPanel'), keys: ['G'] },
        { label: m('view.pinScreenshot'), keys: ['P'] },
        { label: t('toolbar:recordGif'), keys: ['Shift', 'G'] },
        { label: m('view.minimalMode'), keys: ['M'] },
      ],
    },
  ];
  return (
    <Dialog labelledBy="shortcuts-title" width={520} maxHeight="75vh" testId="shortcut-help" onBackdrop={onClose} onEscape={onClose} onKey={(e) => {
      // "?" toggles the help, as its footer says.
      if (e.key !== '?' || e.ctrlKey || e.metaKey || e.altKey) return false;
      onClose();
      return true;
    }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', padding: '14px 18px' }}>
        <h2 id="shortcuts-title" style={{ margin: 0, fontSize: 17 }}>
          {m('title')}
        </h2>
        <button type="button" aria-label={t('common:close')} onClick={onClose} style={{ background: 'none', border: 'none', color: 'inherit', fontSize: 18, cursor: 'pointer' }}>
          ×
        </button>
      </div>
      <div style={{ overflowY: 'auto', padding: '0 18px 12px' }}>
        {sections.map((sec) => (
          <section key={sec.key} style={{ padding: '8px 0' }}>
            <h3 style={{ margin: '0 0 6px', fontSize: 13 }}>
              {sec.emoji} {m(`sections.${sec.key}`)}
            </h3>
            <div style={{ display: 'grid', gridTemplateColumns: sec.columns === 2 ? '1fr 1fr' : '1fr', columnGap: 16 }}>
              {sec.rows.map((row) => {
                const disabled = row.markup && !markupSupported;
                return (
                  <div
                    key={row.label}
                    data-shortcut-action={row.action}
                    data-testid={row.markup ? 'quick-markup-shortcut-row' : undefined}
                    aria-disabled={disabled || undefined}
                    title={disabled ? t('modals:settings.hotkeys.markupUnavailable') : undefined}
                    style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', padding: '3px 0', fontSize: 13, opacity: disabled ? 0.5 : 1 }}
                  >
                    <span>{row.label}</span>
                    <span style={{ display: 'flex', gap: 4, alignItems: 'center' }}>
                      <Keys keys={row.action ? configured(row.action) : (row.keys ?? [])} />
                      {row.suffix && <span style={{ fontSize: 11, opacity: 0.7 }}>{row.suffix}</span>}
                    </span>
                  </div>
                );
              })}
            </div>
          </section>
        ))}
      </div>
      <div style={{ padding: '10px 18px', fontSize: 12, opacity: 0.75, borderTop: '1px solid rgb(127 127 127 / 0.18)' }}>
        {m('footer.press')} <Keys keys={['?']} /> {m('footer.toToggle')}
      </div>
    </Dialog>
  );
}
