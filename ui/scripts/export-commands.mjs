// Exports the core's command table (name and argument keys, in the table's order) into the front
// end at build time, so the API layer is checked against the commands the core really has.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const table = resolve(here, '../../src/app/commands_table.cpp');
const out = resolve(here, '../src/api/coreCommands.ts');

export function parseCommandTable(source) {
  const rows = [];
  const re = /(?:bound<&[\w:]+>|row)\(\s*"(\w+)"[^"]*"([^"]*)"\s*\)/g;
  for (const m of source.matchAll(re)) rows.push([m[1], m[2].split(/\s+/).filter(Boolean)]);
  return rows;
}

export function render(rows) {
  const lines = rows.map(([name, keys]) => `  ${name}: [${keys.map((k) => `'${k}'`).join(', ')}],`);
  return (
    '// Generated from the core\'s command table by scripts/export-commands.mjs; do not edit.\n' +
    'export const coreCommands = {\n' + lines.join('\n') + '\n} as const;\n\n' +
    'export type CoreCommand = keyof typeof coreCommands;\n'
  );
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const text = render(parseCommandTable(readFileSync(table, 'utf8')));
  let old = '';
  try {
    old = readFileSync(out, 'utf8');
  } catch {
    // first run
  }
  if (old !== text) writeFileSync(out, text);
}
