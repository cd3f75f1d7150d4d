// Writes tests/data/url_corpus.json: generated addresses (absolute, and relative to a few bases)
// with the href that Node's built-in URL gives them, or null where it refuses them. The URL
// parser's test reads the file; run again with `node scripts/url_corpus.mjs` when it grows.
import { writeFileSync } from 'node:fs';

let seed = 12345;
const rand = (n) => {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed % n;
};
const pick = (a) => a[rand(a.length)];

const schemes = ['http', 'https', 'HTTPS', 'ftp', 'ws', 'wss', 'mailto', 'file', 'x-app', 'h'];
const hosts = ['example.com', 'EXAMPLE.com', 'ex%41mple.com', '127.0.0.1', '0x7f.1', '127.1', '1.2.3.4.',
  '[::1]', '[2001:DB8:0:0:1:0:0:1]', '[::ffff:192.168.0.1]', 'b\u00fccher.de', 'xn--bcher-kva.de',
  '\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439.ru', 'a..b', 'exa mple.com', '', 'h:0',
  '999999999999', '[1::2::3]', 'zadania.firma.example', 'localhost', 'a%2Fb', '256.256.256.256', '0300.0250.0.1'];
const ports = ['', ':80', ':443', ':8080', ':0', ':65535', ':65536', ':x', ':'];
const users = ['', 'user@', 'user:pa%20ss@', 'a b:c@', '@', 'u@v@'];
const segs = ['a', 'b c', '..', '.', '%2e', '.%2E', '%2e%2e', 'ą', '{x}', 'a?b', 'a#b', '', 'C:', 'x|y', '^`',
  'a\\b', 'tasks', "it's", '"q"', '<>'];
const queries = ['', '?', '?a=1&b=2', "?q='x'", '?a b', '?ą', '?#'];
const frags = ['', '#', '#f', '#a b', '#`x`', '#ą'];

const inputs = new Set();
for (let i = 0; i < 1500; i++) {
  const scheme = pick(schemes);
  const path = Array.from({ length: rand(4) }, () => pick(segs)).join(pick(['/', '/', '\\']));
  const lead = pick(['//', '//', '/', '', '///']);
  inputs.add(`${scheme}:${lead}${pick(users)}${pick(hosts)}${pick(ports)}/${path}${pick(queries)}${pick(frags)}`);
}
inputs.add('  https://example.com/\t\n  ');
inputs.add('mailto:anna@example.com');
inputs.add('not an address');

const bases = ['https://api.example.com/v1/tasks/', 'http://localhost:9000/a/b?c#d', 'mailto:x@y', 'file:///C:/dir/x'];
const relatives = ['/web/T-7', 'T-7', '../up', '//other.example/x', '?q', '#f', 'https://abs.example/', '', '.',
  '..', 'mailto:z', 'C|/x', '\\\\back', '%2e%2e/x', 'a/./b/../c'];

const cases = [];
for (const input of inputs) {
  let href = null;
  try { href = new URL(input).href; } catch { href = null; }
  cases.push({ input, base: null, href });
}
for (const base of bases) {
  for (const rel of relatives) {
    let href = null;
    try { href = new URL(rel, base).href; } catch { href = null; }
    cases.push({ input: rel, base, href });
  }
}
writeFileSync(new URL('../tests/data/url_corpus.json', import.meta.url), JSON.stringify(cases, null, 1) + '\n');
console.log(`${cases.length} cases`);
