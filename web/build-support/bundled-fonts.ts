import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';

// The web-font families the program offers, each with the weights its pages use. Their WOFF2
// files come from the self-hosted font packages in node_modules and are compiled into the
// executable with the pages, so text is drawn in its own face without any network.
export const bundledFonts: { family: string; pkg: string; weights: number[] }[] = [
  { family: 'Inter', pkg: 'inter', weights: [400, 500, 600, 700] },
  { family: 'Roboto', pkg: 'roboto', weights: [400, 500, 700] },
  { family: 'Poppins', pkg: 'poppins', weights: [400, 500, 600, 700] },
  { family: 'Open Sans', pkg: 'open-sans', weights: [400, 600, 700] },
  { family: 'Lato', pkg: 'lato', weights: [400, 700] },
  { family: 'Montserrat', pkg: 'montserrat', weights: [400, 500, 600, 700] },
  { family: 'Nunito', pkg: 'nunito', weights: [400, 600, 700] },
  { family: 'Raleway', pkg: 'raleway', weights: [400, 600, 700] },
  { family: 'Quicksand', pkg: 'quicksand', weights: [400, 500, 700] },
  { family: 'Oswald', pkg: 'oswald', weights: [400, 500, 700] },
  { family: 'Playfair Display', pkg: 'playfair-display', weights: [400, 700] },
  { family: 'Merriweather', pkg: 'merriweather', weights: [400, 700] },
  { family: 'JetBrains Mono', pkg: 'jetbrains-mono', weights: [400, 500, 700] },
  { family: 'Source Code Pro', pkg: 'source-code-pro', weights: [400, 600, 700] },
  { family: 'Fira Code', pkg: 'fira-code', weights: [400, 500, 700] },
  { family: 'Caveat', pkg: 'caveat', weights: [400, 600, 700] },
  { family: 'Permanent Marker', pkg: 'permanent-marker', weights: [400] },
  { family: 'Dancing Script', pkg: 'dancing-script', weights: [400, 600, 700] },
];

export const BUNDLED_FONTS_ID = 'virtual:bundled-fonts.css';
const resolvedId = `\0${BUNDLED_FONTS_ID}`;

/**
 * The @font-face rules of every bundled family: the package's own rules for each weight (one per
 * character subset, with its unicode-range, so a page loads only the subsets its text needs),
 * with the source narrowed to the WOFF2 file. The files are addressed from the web root, where
 * Vite finds them in node_modules and emits them with the other assets.
 */
export function bundledFontFaces(nodeModules: string): string {
  const rules: string[] = [];
  for (const { family, pkg, weights } of bundledFonts) {
    for (const weight of weights) {
      const css = readFileSync(resolve(nodeModules, '@fontsource', pkg, `${weight}.css`), 'utf8');
      const faces = css.match(/@font-face\s*\{[^}]*\}/g) ?? [];
      if (faces.length === 0) throw new Error(`@fontsource/${pkg}/${weight}.css holds no @font-face rule`);
      for (const face of faces) {
        const woff2 = /url\(\.\/files\/([^)]+\.woff2)\)/.exec(face);
        if (!woff2) throw new Error(`@fontsource/${pkg}/${weight}.css has a face without a WOFF2 file`);
        if (!face.includes(`'${family}'`)) throw new Error(`@fontsource/${pkg} does not name the family ${family}`);
        rules.push(
          face.replace(/src:[^;]*;/, `src: url(/node_modules/@fontsource/${pkg}/files/${woff2[1]}) format('woff2');`),
        );
      }
    }
  }
  return rules.join('\n');
}

/** Serves `virtual:bundled-fonts.css`, the bundled families' @font-face rules. */
export function bundledFontsPlugin(nodeModules: string): Plugin {
  return {
    name: 'pixmaron-bundled-fonts',
    resolveId(id) {
      return id === BUNDLED_FONTS_ID ? resolvedId : null;
    },
    load(id) {
      return id === resolvedId ? bundledFontFaces(nodeModules) : null;
    },
  };
}
