// The two text boxes over the canvas: typing a new text or callout, and editing an existing one.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { isTextLike } from '../model/annotation';
import { useAnnotationDocument, useAnnotationDocumentStore } from '../stores/annotation-document';
import type { TextInputPosition } from './drawing-controller';
import type { AnnotationViewport } from './viewport';

export const EDIT_NEEDS_VIEWPORT = 'TextEditOverlay requires an explicit viewport';

const inToolbar = (el: Element | null) => !!el?.closest('[data-toolbar], [data-text-settings]');
const firstFamily = (f: string) => (f.split(',')[0] ?? '').trim().replace(/^["']|["']$/g, '') || 'Inter';
const isDark = () => document.documentElement.classList.contains('dark');

function measure(text: string, style: CSSProperties, wrapWidth?: number): { width: number; height: number } {
  const el = document.createElement('div');
  Object.assign(el.style, style, {
    position: 'absolute',
    visibility: 'hidden',
    whiteSpace: wrapWidth ? 'pre-wrap' : 'pre',
    width: wrapWidth ? `${wrapWidth}px` : 'auto',
    left: '-10000px',
    top: '0',
  });
  el.textContent = text;
  document.body.appendChild(el);
  const r = { width: el.scrollWidth, height: el.scrollHeight };
  el.remove();
  return r;
}

/** Blur handling shared by both boxes: a toolbar keeps the box focused, anything else finishes. */
function useFocusLoss(ref: React.RefObject<HTMLTextAreaElement | null>, finish: () => void) {
  const focused = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancel, []);
  const onFocus = () => {
    focused.current = true;
  };
  const onBlur = (e: React.FocusEvent<HTMLTextAreaElement>) => {
    if (!focused.current) return;
    const next = e.relatedTarget as Element | null;
    if (next?.closest('[data-finalize-text-input]')) {
      cancel();
      finish();
      return;
    }
    if (inToolbar(next)) {
      setTimeout(() => ref.current?.focus(), 0);
      return;
    }
    cancel();
    timer.current = setTimeout(() => {
      timer.current = null;
      if (inToolbar(document.activeElement)) ref.current?.focus();
      else finish();
    }, 150);
  };
  return { onFocus, onBlur, cancel };
}

export function TextInputOverlay({
  position,
  scale,
  onSubmit,
  onCancel,
  commitOnModEnter = false,
}: {
  position: TextInputPosition;
  scale: number;
  onSubmit: (text: string) => void;
  onCancel: () => void;
  /** Control (Command) + Enter commits the text, as Escape does. */
  commitOnModEnter?: boolean;
}) {
  const settings = useAnnotationDocument((d) => d.toolSettings);
  const ref = useRef<HTMLTextAreaElement>(null);
  // The field owns its text: a value written back into it during an input-method composition
  // would end the composition. `shown` only sizes the box, and follows every input.
  const [shown, setShown] = useState('');
  const composing = useRef(false);
  const done = useRef(false);
  const finish = () => {
    if (done.current) return;
    done.current = true;
    const text = ref.current?.value ?? shown;
    if (text.trim()) onSubmit(text.trim());
    else onCancel();
  };
  const focus = useFocusLoss(ref, finish);
  void scale;
  useEffect(() => {
    const t = setTimeout(() => ref.current?.focus(), 50);
    return () => clearTimeout(t);
  }, []);
  const font: CSSProperties = {
    fontSize: `${settings.fontSize}px`,
    fontFamily: firstFamily(settings.fontFamily),
    fontWeight: settings.fontWeight,
    fontStyle: settings.fontStyle,
    textDecoration: settings.textDecoration,
    lineHeight: 1.2,
  };
  useEffect(() => {
    document.fonts?.load?.(`${settings.fontSize}px "${firstFamily(settings.fontFamily)}"`).catch(() => {});
  }, [settings.fontFamily, settings.fontSize]);
  const size = measure(shown || ' ', font);
  return (
    <textarea
      ref={ref}
      data-testid="text-input-overlay"
      defaultValue=""
      onInput={(e) => setShown(e.currentTarget.value)}
      onCompositionStart={() => (composing.current = true)}
      onCompositionEnd={(e) => {
        composing.current = false;
        setShown(e.currentTarget.value);
      }}
      onKeyDown={(e) => {
        const modEnter = commitOnModEnter && e.key === 'Enter' && (e.ctrlKey || e.metaKey);
        if ((e.key === 'Escape' || modEnter) && !composing.current && !e.nativeEvent.isComposing) {
          e.preventDefault();
          e.stopPropagation();
          focus.cancel();
          finish();
        }
      }}
      onFocus={focus.onFocus}
      onBlur={focus.onBlur}
      style={{
        ...font,
        position: 'absolute',
        left: position.screenX - 2,
        top: position.screenY - 1,
        width: Math.max(100, size.width + 8),
        height: Math.max(Math.ceil(settings.fontSize * 1.5), size.height + 4),
        color: settings.strokeColor,
        caretColor: settings.strokeColor,
        background: isDark() ? '#1f2937' : '#ffffff',
        border: '2px solid #3b82f6',
        borderRadius: 4,
        resize: 'none',
        padding: 0,
        margin: 0,
        outline: 'none',
        overflow: 'hidden',
        whiteSpace: 'pre-wrap',
        textShadow: 'none',
        zIndex: 20,
      }}
    />
  );
}

export function TextEditOverlay({ viewport }: { viewport?: AnnotationViewport }) {
  if (!viewport) throw new Error(EDIT_NEEDS_VIEWPORT);
  const store = useAnnotationDocumentStore();
  const id = useAnnotationDocument((d) => d.editingTextId);
  const rec = useAnnotationDocument((d) => d.annotations.find((a) => a.id === d.editingTextId));
  const draft = useAnnotationDocument((d) => d.editingTextDraft);
  const ref = useRef<HTMLTextAreaElement>(null);
  const composing = useRef(false);
  const commit = () => {
    const d = store.getState();
    if (ref.current && d.editingTextId) d.setEditingTextDraft(ref.current.value);
    d.commitTextDraft();
  };
  const focus = useFocusLoss(ref, commit);
  const [value, setValue] = useState('');
  useLayoutEffect(() => {
    if (!id) return;
    const d = store.getState();
    const r = d.annotations.find((a) => a.id === id);
    setValue(d.editingTextDraft ?? (isTextLike(r) ? r.text : ''));
    const t = setTimeout(() => {
      ref.current?.focus();
      ref.current?.select();
    }, 50);
    return () => clearTimeout(t);
  }, [id, store]);
  // Crop, text-select or eyedropper starting closes the box, keeping what was typed.
  const disabled = viewport.interactionDisabled;
  useEffect(() => {
    if (!disabled) return;
    const d = store.getState();
    if (!d.editingTextId) return;
    focus.cancel();
    const r = d.annotations.find((a) => a.id === d.editingTextId);
    const typed = ref.current?.value ?? d.editingTextDraft ?? '';
    if (isTextLike(r) && typed.trim() !== r.text.trim()) {
      d.setEditingTextDraft(typed);
      d.commitTextDraft();
    } else {
      d.setEditingTextId(null);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [disabled, store]);
  if (!id || !isTextLike(rec) || disabled) return null;
  void draft;
  const s = viewport.stageScale;
  const px = rec.type === 'callout' ? rec.bubbleX + 10 : rec.x;
  const py = rec.type === 'callout' ? rec.bubbleY + 10 : rec.y;
  const left = (px + viewport.imageOffset.x) * s + viewport.stagePosition.x - 2;
  const top = (py + viewport.imageOffset.y) * s + viewport.stagePosition.y - 1;
  const fontSize = (rec.fontSize ?? 16) * s;
  const font: CSSProperties = {
    fontSize: `${fontSize}px`,
    fontFamily: firstFamily(rec.fontFamily ?? 'Inter'),
    fontWeight: rec.fontWeight,
    fontStyle: rec.fontStyle,
    textAlign: rec.textAlign,
    textDecoration: rec.textDecoration === 'none' ? 'none' : rec.textDecoration,
    lineHeight: 1.2,
  };
  let width: number;
  let height: number;
  if (rec.type === 'callout') {
    width = Math.max(60, Math.round((rec.bubbleWidth - 20) * s));
    height = Math.max(32, Math.round((rec.bubbleHeight - 20) * s));
  } else if (rec.width) {
    width = Math.max(1, Math.round(rec.width * s));
    const m = measure(value || 'M', font, Math.max(1, width - 12));
    height = Math.max(Math.ceil(fontSize * 1.5), m.height + 8);
  } else {
    const m = measure(value || 'M', font);
    width = Math.max(100, m.width + 16);
    height = Math.max(Math.ceil(fontSize * 1.5), m.height + 8);
  }
  return (
    <textarea
      ref={ref}
      data-testid="text-edit-overlay"
      value={value}
      onChange={(e) => {
        setValue(e.target.value);
        if (!composing.current) store.getState().setEditingTextDraft(e.target.value);
      }}
      onCompositionStart={() => (composing.current = true)}
      onCompositionEnd={(e) => {
        composing.current = false;
        store.getState().setEditingTextDraft((e.target as HTMLTextAreaElement).value);
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !composing.current) {
          e.preventDefault();
          e.stopPropagation();
          focus.cancel();
          const text = ref.current?.value ?? '';
          const d = store.getState();
          d.setEditingTextDraft(text);
          d.updateTextContent(rec.id, text);
        }
      }}
      onFocus={focus.onFocus}
      onBlur={focus.onBlur}
      style={{
        ...font,
        position: 'absolute',
        left,
        top,
        width,
        height,
        color: rec.fill,
        caretColor: rec.fill,
        background: isDark() ? 'rgba(31,41,55,0.85)' : 'rgba(255,255,255,0.85)',
        border: '2px solid #3b82f6',
        borderRadius: 4,
        resize: 'none',
        padding: rec.type === 'callout' ? 0 : '2px 4px',
        margin: 0,
        outline: 'none',
        overflow: 'hidden',
        wordBreak: rec.type === 'callout' ? 'break-word' : undefined,
        zIndex: 20,
      }}
    />
  );
}
