// The dictionary lint: one key set in the three languages, the same placeholders per key, and
// the plural forms each language needs.
import { describe, expect, it } from 'vitest';
import { de, en, pl } from './dictionaries';
import type { Dictionary, Entry, Group } from './types';
import assembly from './dictionaries.ts?raw';

const placeholders = (e: Entry): string[] => {
  const texts = typeof e === 'string' ? [e] : Object.values(e);
  return [...new Set(texts.flatMap((t) => [...t.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1])))].sort();
};

const dictionaries: Record<string, Dictionary> = { pl, en, de };

describe('dictionaries', () => {
  it('hold one key set in all three languages', () => {
    const keys = Object.keys(pl).sort();
    expect(Object.keys(en).sort()).toEqual(keys);
    expect(Object.keys(de).sort()).toEqual(keys);
    for (const k of keys) expect(k).toMatch(/^(common|shell|sidebar|tickets|mail|compose|settings)\.[a-z][A-Za-z0-9]*$/);
  });

  it('use the same placeholders for a key in every language', () => {
    const mismatched = Object.keys(pl).filter((k) => {
      const want = placeholders(pl[k]).join(',');
      return placeholders(en[k]).join(',') !== want || placeholders(de[k]).join(',') !== want;
    });
    expect(mismatched).toEqual([]);
  });

  it('give each plural record the forms of its language and never an empty text', () => {
    const problems: string[] = [];
    for (const [lang, dict] of Object.entries(dictionaries)) {
      const forms = lang === 'pl' ? 'few,many,one' : 'one,other';
      for (const [k, e] of Object.entries(dict)) {
        if (typeof e === 'string') {
          if (!e.trim()) problems.push(`${lang} ${k}: empty`);
        } else if (Object.keys(e).sort().join(',') !== forms) problems.push(`${lang} ${k}: forms ${Object.keys(e)}`);
        if (typeof e !== typeof pl[k]) problems.push(`${lang} ${k}: text in one language, plural in another`);
      }
    }
    expect(problems).toEqual([]);
  });
});

// Every key the code names as a literal is in the dictionaries (a missing one would show raw).
const sources = import.meta.glob('../**/*.{ts,tsx}', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

describe('keys used by the code', () => {
  it('are all present', () => {
    const missing: string[] = [];
    for (const [file, text] of Object.entries(sources)) {
      if (file.includes('.test.') || file.includes('/i18n/')) continue;
      for (const m of text.matchAll(/(\w+(?:\(|: |, ))'((?:common|shell|sidebar|tickets|mail|compose|settings)\.[a-z][A-Za-z0-9]*)'/g)) {
        // Shortcut ids and storage keys share the dotted form; they are not texts.
        if (/^(id: |read\(|write\(|matches\(|shortcut\(|keyLine\(|e, )$/.test(m[1])) continue;
        if (!(m[2] in pl)) missing.push(`${file}: ${m[2]}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it('keep every text of a split file: no other file of its group sets the same key apart', () => {
    const files = import.meta.glob<Record<string, Group>>('./{pl,en,de}/*.ts', { eager: true });
    const fileOf: Record<string, string> = {};
    for (const m of assembly.matchAll(/import \{ (\w+) as (\w+) \} from '\.\/(\w+\/\w+)'/g)) fileOf[m[2]] = `./${m[3]}.ts`;
    const overridden: string[] = [];
    for (const m of assembly.matchAll(/export const (\w+): Dictionary = assemble\(\{ (.*) \}\);/g)) {
      const dict = dictionaries[m[1]];
      for (const g of m[2].matchAll(/(\w+): (\{[^}]*\}|\w+)/g)) {
        for (const part of [...g[2].matchAll(/(?:\.\.\.)?(\w+)/g)].map((x) => x[1])) {
          const group = Object.values(files[fileOf[part]] ?? {})[0];
          expect(group, part).toBeDefined();
          for (const [key, text] of Object.entries(group)) {
            if (JSON.stringify(dict[`${g[1]}.${key}`]) !== JSON.stringify(text)) overridden.push(`${m[1]} ${g[1]}.${key} (${part})`);
          }
        }
      }
    }
    expect(overridden).toEqual([]);
  });
});

