// The template library of the Export panel: built-ins and the user's own looks, applied with a
// click; saved, renamed, duplicated, deleted, exported to a file and imported from one.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { dialogSave } from '../../lib/shell-ops';
import { Dialog } from '../../ui/Dialog';
import { showToast } from '../../ui/toast-store';
import { saveBytes } from '../export/save';
import { fileNameOfPath } from '../export/filename';
import { INPUT } from '../watermark/WatermarkPopup';
import { parseTemplateFileText, type Template } from './template-model';
import { templateFileName, useTemplateStore } from './template-store';

type DialogState = { kind: 'save' } | { kind: 'rename'; template: Template } | { kind: 'delete'; template: Template } | null;

function Modal({ title, onClose, children, testId }: { title: string; onClose(): void; children: ReactNode; testId: string }) {
  return (
    <Dialog
      label={title}
      testId={testId}
      backdrop="light"
      backdropClassName="animate-backdrop-in"
      onEscape={onClose}
      onBackdrop={onClose}
      panelClassName="glass-heavy flex w-[320px] flex-col gap-3 rounded-2xl p-4"
      plainPanel
    >
      <h2 className="text-sm font-semibold">{title}</h2>
      {children}
    </Dialog>
  );
}

/** A gap between keys after which no key typed ahead of a click is still on its way to the page. */
const TYPING_SETTLED_MS = 150;
/** The longest a click waits for such keys. */
const TYPING_WAIT_MAX_MS = 1000;

/**
 * The save and rename dialogs: a name field and a button. The dialog keeps the name itself, so a
 * key re-renders the dialog only, not the template list behind it (a list of thumbnails took tens
 * of milliseconds a key). WebKit hands keys to the page one at a time and apart from pointer
 * events, so a click on the button can be handled before keys typed just ahead of it: the buttons
 * leave the focus in the field, and the button submits what the field holds once no key has come
 * for a moment. Enter comes in order with the keys and submits at once.
 */
function NameDialog({
  title,
  label,
  testId,
  initial,
  placeholder,
  maxLength,
  submitLabel,
  onSubmit,
  onClose,
}: {
  title: string;
  label: string;
  testId: string;
  initial: string;
  placeholder?: string;
  maxLength?: number;
  submitLabel: string;
  /** Receives the name; answers whether the dialog is done (it closes) or stays open. */
  onSubmit(name: string): boolean;
  onClose(): void;
}) {
  const { t: tc } = useTranslation('common');
  const [name, setName] = useState(initial);
  const field = useRef<HTMLInputElement>(null);
  const lastKey = useRef(Number.NEGATIVE_INFINITY);
  const waiting = useRef<ReturnType<typeof setTimeout> | null>(null);
  const open = useRef(true);

  useEffect(() => {
    const id = setTimeout(() => field.current?.focus(), 0);
    return () => {
      open.current = false;
      clearTimeout(id);
      if (waiting.current !== null) clearTimeout(waiting.current);
    };
  }, []);

  const submit = () => {
    if (!open.current) return;
    if (onSubmit(field.current?.value ?? name)) onClose();
  };
  const submitWhenTyped = () => {
    if (waiting.current !== null) return;
    const started = performance.now();
    const check = () => {
      const now = performance.now();
      if (now - lastKey.current < TYPING_SETTLED_MS && now - started < TYPING_WAIT_MAX_MS) {
        waiting.current = setTimeout(check, 20);
        return;
      }
      waiting.current = null;
      submit();
    };
    check();
  };
  const keepFocus = (e: React.MouseEvent) => e.preventDefault();

  return (
    <Modal title={title} onClose={onClose} testId={testId}>
      <label className="flex flex-col gap-1 text-xs">
        {label}
        <input
          ref={field}
          className={INPUT}
          maxLength={maxLength}
          value={name}
          placeholder={placeholder}
          onChange={(e) => {
            lastKey.current = performance.now();
            setName(e.target.value);
          }}
          onKeyDown={(e) => {
            lastKey.current = performance.now();
            if (e.key === 'Enter') {
              e.preventDefault();
              submit();
            }
          }}
        />
      </label>
      <div className="flex justify-end gap-2">
        <button type="button" className="glass-btn h-8 px-3 text-xs" onMouseDown={keepFocus} onClick={onClose}>
          {tc('cancel')}
        </button>
        <button type="button" className="h-8 rounded-lg bg-accent-500 px-3 text-xs font-medium text-white" onMouseDown={keepFocus} onClick={submitWhenTyped}>
          {submitLabel}
        </button>
      </div>
    </Modal>
  );
}

/** Writes the user's templates to a file the user names; the path, or null when cancelled. */
export async function exportTemplatesToFile(): Promise<string | null> {
  const file = useTemplateStore.getState().exportTemplates();
  const path = await dialogSave({ defaultPath: templateFileName(), filters: [{ name: 'JSON', extensions: ['json'] }] });
  if (typeof path !== 'string' || !path) return null;
  const bytes = new TextEncoder().encode(JSON.stringify(file, null, 2));
  return saveBytes(path, bytes);
}

/** Imports a chosen file; the message of a failure, else null. */
export async function importTemplatesFromFile(file: File): Promise<string | null> {
  try {
    const parsed = parseTemplateFileText(await file.text());
    useTemplateStore.getState().importTemplates(parsed);
    return null;
  } catch (e) {
    console.error('[TemplateLibrary:importTemplates]', e);
    return e instanceof Error ? e.message : String(e);
  }
}

export function TemplateLibrary({ disabled }: { disabled: boolean }) {
  const { t } = useTranslation('sidebar');
  const { t: tc } = useTranslation('common');
  const builtIns = useTemplateStore((s) => s.builtInTemplates);
  const own = useTemplateStore((s) => s.userTemplates);
  const [dialog, setDialog] = useState<DialogState>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const all = [...builtIns, ...own];
  const title = t('templateLibrary');

  useEffect(() => {
    void useTemplateStore.getState().initBuiltInThumbnails();
  }, []);
  const close = () => setDialog(null);
  const rename = (template: Template, name: string) => {
    if (!name.trim()) {
      showToast.error(title, t('enterTemplateName'));
      return false;
    }
    useTemplateStore.getState().renameTemplate(template.id, name);
    return true;
  };

  return (
    <details open className="glass-flat rounded-xl px-2.5 py-2" data-testid="template-library">
      <summary className="cursor-pointer text-xs font-medium">
        {title} <span className="text-neutral-500">{all.length}</span>
      </summary>
      <div className="mt-2 flex flex-col gap-2">
        <div className="grid grid-cols-2 gap-1">
          <button
            type="button"
            disabled={disabled}
            data-testid="template-save"
            className="glass-btn col-span-2 min-h-7 px-1 py-0.5 text-[11px] leading-tight disabled:opacity-50"
            onClick={() => setDialog({ kind: 'save' })}
          >
            {t('saveCurrentAsTemplate')}
          </button>
          <button
            type="button"
            disabled={disabled}
            data-testid="template-export"
            className="glass-btn min-h-7 px-1 py-0.5 text-[11px] leading-tight [overflow-wrap:anywhere] disabled:opacity-50"
            onClick={async () => {
              try {
                const saved = await exportTemplatesToFile();
                if (saved) showToast.success(title, `Saved ${fileNameOfPath(saved)}`, saved, { respectPreference: true });
              } catch (e) {
                console.error('[TemplateLibrary:exportTemplates]', e);
                showToast.error(title, e instanceof Error ? e.message : String(e));
              }
            }}
          >
            {t('exportTemplates')}
          </button>
          <button type="button" disabled={disabled} data-testid="template-import" className="glass-btn min-h-7 px-1 py-0.5 text-[11px] leading-tight [overflow-wrap:anywhere] disabled:opacity-50" onClick={() => chooser.current?.click()}>
            {t('importTemplates')}
          </button>
          <input
            ref={chooser}
            type="file"
            hidden
            accept="application/json"
            data-testid="template-import-file"
            onChange={async (e) => {
              const f = e.target.files?.[0];
              e.target.value = '';
              if (!f) return;
              const error = await importTemplatesFromFile(f);
              if (error) showToast.error(title, `${t('templateImportFailed')}: ${error}`);
            }}
          />
        </div>
        {all.length === 0 ? (
          <p className="text-[11px] text-neutral-500">{t('noTemplates')}</p>
        ) : (
          <ul className="grid grid-cols-2 gap-1.5" data-testid="template-list">
            {all.map((tpl) => (
              <li key={tpl.id} className="flex flex-col gap-1 rounded-lg bg-black/5 p-1 dark:bg-white/5" data-template-id={tpl.id}>
                <button type="button" disabled={disabled} className="flex flex-col gap-1 text-left disabled:opacity-50" onClick={() => useTemplateStore.getState().applyTemplate(tpl.id)}>
                  {tpl.thumbnail && tpl.thumbnail.length > 'data:image/png;base64,'.length ? (
                    <img src={tpl.thumbnail} alt="" className="aspect-[4/3] w-full rounded object-cover" />
                  ) : (
                    <span className="aspect-[4/3] w-full rounded bg-black/10" />
                  )}
                  <span className="flex min-w-0 flex-wrap items-center gap-1 text-[11px] leading-tight">
                    <span className="min-w-0 [overflow-wrap:anywhere]" data-template-name>{tpl.isBuiltIn ? t(`presetNames.${tpl.id.replace(/^builtin-/, '')}`, { defaultValue: tpl.name }) : tpl.name}</span>
                    {tpl.isBuiltIn && <span className="shrink-0 whitespace-nowrap rounded bg-accent-500/15 px-1 text-[9px] text-accent-600">{t('builtIn')}</span>}
                  </span>
                </button>
                <span className="flex gap-1">
                  <button type="button" disabled={disabled} title={t('duplicate')} aria-label={t('duplicate')} className="glass-btn h-6 flex-1 text-[11px] disabled:opacity-40" onClick={() => useTemplateStore.getState().duplicateTemplate(tpl.id)}>
                    ⧉
                  </button>
                  <button
                    type="button"
                    disabled={disabled || tpl.isBuiltIn}
                    title={t('renameTemplate')}
                    aria-label={t('renameTemplate')}
                    className="glass-btn h-6 flex-1 text-[11px] disabled:opacity-40"
                    onClick={() => setDialog({ kind: 'rename', template: tpl })}
                  >
                    ✎
                  </button>
                  <button type="button" disabled={disabled || tpl.isBuiltIn} title={tc('delete')} aria-label={tc('delete')} className="glass-btn h-6 flex-1 text-[11px] disabled:opacity-40" onClick={() => setDialog({ kind: 'delete', template: tpl })}>
                    🗑
                  </button>
                </span>
              </li>
            ))}
          </ul>
        )}
      </div>
      {dialog?.kind === 'save' && (
        <NameDialog
          title={t('saveTemplate')}
          label={t('templateName')}
          testId="template-save-dialog"
          initial=""
          placeholder={t('enterTemplateName')}
          submitLabel={tc('save')}
          onSubmit={(name) => {
            useTemplateStore.getState().saveCurrentAsTemplate(name);
            return true;
          }}
          onClose={close}
        />
      )}
      {dialog?.kind === 'rename' && (
        <NameDialog
          title={t('renameTemplate')}
          label={t('templateName')}
          testId="template-rename-dialog"
          initial={dialog.template.name}
          maxLength={100}
          submitLabel={t('rename')}
          onSubmit={(name) => rename(dialog.template, name)}
          onClose={close}
        />
      )}
      {dialog?.kind === 'delete' && (
        <Modal title={tc('delete')} onClose={close} testId="template-delete-dialog">
          <p className="text-xs">{`${t('deleteTemplateConfirm')} ${dialog.template.name}`}</p>
          <div className="flex justify-end gap-2">
            <button type="button" className="glass-btn h-8 px-3 text-xs" onClick={close}>
              {tc('cancel')}
            </button>
            <button
              type="button"
              className="h-8 rounded-lg bg-red-500 px-3 text-xs font-medium text-white"
              onClick={() => {
                useTemplateStore.getState().deleteTemplate(dialog.template.id);
                close();
              }}
            >
              {tc('delete')}
            </button>
          </div>
        </Modal>
      )}
    </details>
  );
}
