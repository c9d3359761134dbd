import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import type { Plugin } from 'vite';

export const NOTICES_FILE = 'THIRD-PARTY-NOTICES.txt';

interface Component {
  name: string;
  version: string;
  license: string;
  homepage: string;
  texts: { file: string; text: string }[];
  note?: string;
}

// The English model is the Tesseract project's own (tessdata_best), under Apache-2.0; its npm
// package declares MIT for the packaging and ships no licence file.
const EXTRA: Record<string, { note: string; standard: string[] }> = {
  '@tesseract.js-data/eng': {
    note:
      'The package carries the English model eng.traineddata of the Tesseract OCR project (tessdata_best), ' +
      'licensed under the Apache License 2.0; the package itself declares the MIT licence.',
    standard: ['Apache-2.0'],
  },
};

const LICENCE_FILE = /^(licen[cs]e|copying|notice)([-._].*)?$/i;

/** The package directory (…/node_modules/name or …/node_modules/@scope/name) that holds `file`. */
export function packageDirOf(file: string): string | null {
  const clean = file.replace(/^\0/, '').split('?')[0];
  const at = clean.lastIndexOf('/node_modules/');
  if (at < 0) return null;
  const rest = clean.slice(at + '/node_modules/'.length).split('/');
  const parts = rest[0].startsWith('@') ? rest.slice(0, 2) : rest.slice(0, 1);
  if (parts.length === 0 || parts.some((p) => !p)) return null;
  return clean.slice(0, at + '/node_modules/'.length) + parts.join('/');
}

function readComponent(dir: string): Component {
  const pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
  const license = typeof pkg.license === 'string' ? pkg.license : (pkg.license?.type ?? 'see its licence text');
  const repo = typeof pkg.repository === 'string' ? pkg.repository : pkg.repository?.url;
  const texts = readdirSync(dir)
    .filter((f) => LICENCE_FILE.test(f))
    .sort()
    .map((file) => ({ file, text: readFileSync(join(dir, file), 'utf8').trim() }));
  const extra = EXTRA[pkg.name];
  for (const id of extra?.standard ?? []) {
    const file = `/usr/share/common-licenses/${id}`;
    if (!existsSync(file)) throw new Error(`${pkg.name}: the standard text of ${id} (${file}) is missing`);
    texts.push({ file: `the ${id} licence`, text: readFileSync(file, 'utf8').trim() });
  }
  if (texts.length === 0) throw new Error(`${pkg.name} ${pkg.version} carries no licence text (${dir})`);
  return { name: pkg.name, version: pkg.version, license, homepage: pkg.homepage ?? repo ?? '', texts, note: extra?.note };
}

/** The notices file: a list of the components, then each one's licence texts. */
export function noticesText(components: Component[]): string {
  const rule = '='.repeat(78);
  const out = [
    'Third-party components carried inside the Pixmaron executable',
    '',
    'The pages of the program, compiled into its executable, carry the code, fonts and data of',
    'these packages (the OCR and QR engines as their packages\' prebuilt files, with the packages',
    'those include). Each is listed with its version and licence, followed by its licence texts.',
    '',
    ...components.map((c) => `  ${c.name} ${c.version} (${c.license})`),
    '',
  ];
  for (const c of components) {
    out.push(rule, `${c.name} ${c.version}`, `Licence: ${c.license}`);
    if (c.homepage) out.push(`Home: ${c.homepage.replace(/^git\+/, '')}`);
    if (c.note) out.push(c.note);
    for (const t of c.texts) out.push('', `--- ${t.file} ---`, '', t.text);
    out.push('');
  }
  return out.join('\n') + '\n';
}

/**
 * Writes THIRD-PARTY-NOTICES.txt beside the pages: every npm package that a module or an asset of
 * the build comes from, every package an engine file comes from with the dependencies its prebuilt
 * bundle carries, and the package.json dependencies (which also covers what the workers bundle on
 * their own), each with the licence files it ships.
 */
export function thirdPartyNoticesPlugin(root: string, engineFiles: () => string[]): Plugin {
  return {
    name: 'pixmaron-third-party-notices',
    apply: 'build',
    generateBundle(_options, bundle) {
      const dirs = new Set<string>();
      const add = (file: string) => {
        const dir = packageDirOf(file);
        if (dir) dirs.add(dir);
      };
      for (const item of Object.values(bundle)) {
        if (item.type === 'chunk') Object.keys(item.modules).forEach(add);
        else (item.originalFileNames ?? []).forEach((f) => add(resolve(root, f)));
      }
      // Engine files are their packages' own prebuilt bundles, which carry those packages'
      // direct dependencies, and the licence comments of what they bundle beside them.
      const bundledNotices = new Map<string, { file: string; text: string }[]>();
      for (const file of engineFiles()) {
        const dir = packageDirOf(file);
        if (!dir) continue;
        dirs.add(dir);
        const pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
        for (const name of Object.keys(pkg.dependencies ?? {})) {
          // Type declarations carry no code into a bundle.
          if (name.startsWith('@types/')) continue;
          const nested = join(dir, 'node_modules', name);
          dirs.add(existsSync(nested) ? nested : join(root, 'node_modules', name));
        }
        if (existsSync(`${file}.LICENSE.txt`)) {
          const list = bundledNotices.get(pkg.name) ?? [];
          list.push({ file: `${basename(file)}.LICENSE.txt (what ${basename(file)} bundles)`, text: readFileSync(`${file}.LICENSE.txt`, 'utf8').trim() });
          bundledNotices.set(pkg.name, list);
        }
      }
      const own = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
      for (const name of Object.keys(own.dependencies ?? {})) dirs.add(join(root, 'node_modules', name));
      const components = [...dirs]
        .filter((d) => existsSync(join(d, 'package.json')))
        .map(readComponent)
        .filter((c, i, all) => all.findIndex((o) => o.name === c.name && o.version === c.version) === i)
        .sort((a, b) => a.name.localeCompare(b.name));
      for (const c of components) c.texts.push(...(bundledNotices.get(c.name) ?? []));
      this.emitFile({ type: 'asset', fileName: NOTICES_FILE, source: noticesText(components) });
    },
  };
}
