// Saving the recorded GIF from its preview: "Save GIF" writes it into the Pictures folder under a
// time-stamped name, "Save GIF As" asks for the place with the save dialog.
import { errorToText, invoke, shellOp } from '../lib/bridge';
import { base64ToBytes } from '../lib/util';

export function gifBytes(dataUrl: string): Uint8Array {
  const comma = dataUrl.indexOf(',');
  if (!dataUrl.startsWith('data:image/gif;base64,') || comma < 0) throw new Error('No GIF data available');
  return base64ToBytes(dataUrl.slice(comma + 1));
}

function stamp(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
}

/** Writes the GIF; resolves to the path written, or null when the user cancelled the dialog. */
export async function saveGifFile(dataUrl: string, kind: 'quick' | 'as', now = new Date()): Promise<string | null> {
  const bytes = gifBytes(dataUrl);
  const pictures = await invoke<string>('get_pictures_dir');
  const name = `pixmaron-${stamp(now)}.gif`;
  let path: string | null = `${pictures.replace(/\/+$/, '')}/${name}`;
  if (kind === 'as') {
    path = await shellOp<string | null>('dialog.save', {
      defaultPath: path,
      filters: [{ name: 'GIF Image', extensions: ['gif'] }],
    });
    if (!path) return null;
  }
  try {
    await invoke('save_file', { path, data: Array.from(bytes) });
  } catch (e) {
    throw new Error(errorToText(e));
  }
  return path;
}
