// The fonts offered for text annotations and watermarks.
export type FontCategory = 'sans-serif' | 'serif' | 'monospace' | 'handwriting' | 'display';

export interface FontOption {
  id: string;
  label: string;
  value: string;
  category: FontCategory;
}

const f = (id: string, label: string, category: FontCategory): FontOption => ({ id, label, value: label, category });

export const FontOptions: readonly FontOption[] = [
  f('inter', 'Inter', 'sans-serif'),
  f('roboto', 'Roboto', 'sans-serif'),
  f('poppins', 'Poppins', 'sans-serif'),
  f('open-sans', 'Open Sans', 'sans-serif'),
  f('lato', 'Lato', 'sans-serif'),
  f('montserrat', 'Montserrat', 'sans-serif'),
  f('nunito', 'Nunito', 'sans-serif'),
  f('raleway', 'Raleway', 'sans-serif'),
  f('quicksand', 'Quicksand', 'sans-serif'),
  f('oswald', 'Oswald', 'display'),
  f('arial', 'Arial', 'sans-serif'),
  f('helvetica', 'Helvetica', 'sans-serif'),
  f('verdana', 'Verdana', 'sans-serif'),
  f('tahoma', 'Tahoma', 'sans-serif'),
  f('trebuchet', 'Trebuchet MS', 'sans-serif'),
  f('playfair', 'Playfair Display', 'serif'),
  f('merriweather', 'Merriweather', 'serif'),
  f('georgia', 'Georgia', 'serif'),
  f('times', 'Times New Roman', 'serif'),
  f('jetbrains-mono', 'JetBrains Mono', 'monospace'),
  f('source-code-pro', 'Source Code Pro', 'monospace'),
  f('fira-code', 'Fira Code', 'monospace'),
  f('courier', 'Courier New', 'monospace'),
  f('caveat', 'Caveat', 'handwriting'),
  f('permanent-marker', 'Permanent Marker', 'handwriting'),
  f('dancing-script', 'Dancing Script', 'handwriting'),
  f('impact', 'Impact', 'display'),
  f('comic', 'Comic Sans MS', 'display'),
];

/** The first family of a CSS font list, without quotes. */
export function firstFamily(value: string): string {
  return (value.split(',')[0] ?? '').trim().replace(/^["']|["']$/g, '');
}

/** The entry for a font value, by its first family; "Inter" when none matches. */
export function currentFont(value: string | null | undefined): FontOption {
  const wanted = firstFamily(value ?? '');
  return FontOptions.find((o) => firstFamily(o.value) === wanted) ?? FontOptions[0];
}
