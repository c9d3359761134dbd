#!/usr/bin/env node
// Writes the tray menu's labels as a C++ table, from the "tray" texts of the pages' catalogues
// (web/src/i18n/locales/<language>/common.json), so that the tray and the pages read their texts
// from one place. The catalogue's camelCase keys become the tray's snake_case keys
// ("captureScreen" -> "capture_screen"). A language whose catalogue lacks a label that English
// has fails the build: the tray would otherwise show that item in English.
//
//   node scripts/tray-labels.mjs <web/src/i18n/locales> <output.cpp>
import { readdirSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';

const [localesDir, output] = process.argv.slice(2);
if (!localesDir || !output) {
  console.error('usage: tray-labels.mjs <locales folder> <output.cpp>');
  process.exit(2);
}

const snake = (key) => key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
const literal = (text) => JSON.stringify(text);

const languages = readdirSync(localesDir, { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name)
  .sort();
const trayOf = (code) => {
  const catalogue = JSON.parse(readFileSync(join(localesDir, code, 'common.json'), 'utf8'));
  const tray = catalogue.tray;
  if (!tray || typeof tray !== 'object') throw new Error(`${code}/common.json has no "tray" texts`);
  return tray;
};

const english = trayOf('en');
const rows = [];
const problems = [];
for (const code of languages) {
  const tray = trayOf(code);
  for (const key of Object.keys(english)) {
    const text = tray[key];
    if (typeof text !== 'string' || text === '') {
      problems.push(`${code}/common.json: tray.${key} is missing`);
      continue;
    }
    rows.push(`    {${literal(code)}, ${literal(snake(key))}, ${literal(text)}},`);
  }
  for (const key of Object.keys(tray)) {
    if (!(key in english)) problems.push(`${code}/common.json: tray.${key} is not an English label`);
  }
}
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}

const source = `// Made by scripts/tray-labels.mjs from the "tray" texts of web/src/i18n/locales/*/common.json.
// Edit the catalogues, not this file.
#include "app/tray_labels.hpp"

namespace pixmaron::app {

namespace {
const TrayLabelText kTexts[] = {
${rows.join('\n')}
};
}  // namespace

std::span<const TrayLabelText> tray_label_texts() { return kTexts; }

}  // namespace pixmaron::app
`;
mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, source);
