// Lookup, placeholders, plural rules and the language choice. The current language is one
// module-level value; applying another one dispatches "quillmar:lang" so the root re-creates the
// interface.
import { de, en, pl, type Dictionary } from './dictionaries';

export { de, en, pl };

export type Lang = 'pl' | 'en' | 'de';
export type LangChoice = Lang | 'system';

const dictionaries: Record<Lang, Dictionary> = { pl, en, de };
const localeTags: Record<Lang, string> = { pl: 'pl-PL', en: 'en-US', de: 'de-DE' };
const kLangKey = 'quillmar.lang';

export type Values = Record<string, string | number>;

const kWordApostrophe = /(?<=\p{L})'(?=\p{L})/u;
const kWordTypographic = /(?<=\p{L})’(?=\p{L})/gu;
const kEndsSentence = /[.!?…]$/;

// Filling joins two writers' texts into one line. A filled-in text that already ends its sentence
// (., !, ? or …, as a server's "Authentication failed." does) takes the place of the full stop
// right after it. The core writes its English apostrophes straight (') where the dictionaries
// write ’, so a template that takes such a text writes its own apostrophes straight too; the
// filled-in text itself is never changed.
export function fill(template: string, values?: Values): string {
  if (!values) return template;
  const has = (name: string) => Object.prototype.hasOwnProperty.call(values, name);
  const filled = [...template.matchAll(/\{([A-Za-z0-9_]+)\}/g)].filter((m) => has(m[1])).map((m) => String(values[m[1]]));
  const straight = filled.some((v) => kWordApostrophe.test(v)) && !filled.some((v) => v.match(kWordTypographic));
  const own = straight ? template.replace(kWordTypographic, "'") : template;
  return own.replace(/\{([A-Za-z0-9_]+)\}(\.(?=\s|$))?/g, (whole, name: string, stop?: string) => {
    if (!has(name)) return whole;
    const value = String(values[name]);
    return stop && !kEndsSentence.test(value) ? value + stop : value;
  });
}

export function pluralForm(lang: Lang, count: number): string {
  if (lang !== 'pl') return count === 1 ? 'one' : 'other';
  if (count === 1) return 'one';
  if (!Number.isInteger(count)) return 'few';
  const n = Math.abs(count) % 10;
  const h = Math.abs(count) % 100;
  return n >= 2 && n <= 4 && !(h >= 12 && h <= 14) ? 'few' : 'many';
}

// For tests and the dictionary lint: look up with another current language.
export function withLanguage<T>(lang: Lang, fn: () => T): T {
  const before = current;
  current = lang;
  try {
    return fn();
  } finally {
    current = before;
  }
}

export function effectiveLanguage(choice: LangChoice, preferred: readonly string[]): Lang {
  if (choice !== 'system') return choice;
  const tag = (preferred[0] ?? '').toLowerCase();
  if (tag.startsWith('pl')) return 'pl';
  if (tag.startsWith('de')) return 'de';
  return 'en';
}

export function parseChoice(stored: string | null | undefined): LangChoice {
  return stored === 'pl' || stored === 'en' || stored === 'de' ? stored : 'system';
}

function preferredLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  if (navigator.languages && navigator.languages.length) return [...navigator.languages];
  return navigator.language ? [navigator.language] : [];
}

export function languageChoice(): LangChoice {
  try {
    return parseChoice(globalThis.localStorage?.getItem(kLangKey));
  } catch {
    return 'system';
  }
}

let current: Lang = effectiveLanguage(languageChoice(), preferredLanguages());

export function uiLanguage(): Lang {
  return current;
}

export function localeTag(): string {
  return localeTags[current];
}

export function translate(key: string, values?: Values): string {
  const entry = dictionaries[current][key] ?? dictionaries.pl[key];
  return typeof entry === 'string' ? fill(entry, values) : key;
}

export function translatePlural(key: string, count: number, values?: Values): string {
  const entry = dictionaries[current][key] ?? dictionaries.pl[key];
  if (!entry || typeof entry === 'string') return key;
  const form = entry[pluralForm(current, count)] ?? entry.other ?? entry.many ?? '';
  return fill(form, { count, ...values });
}

export function applyLanguage(lang: Lang): void {
  if (lang === current) return;
  current = lang;
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
  if (typeof window !== 'undefined') window.dispatchEvent(new Event('quillmar:lang'));
}

// An object whose properties translate when read, so a table built once follows the language.
export function labelMap<K extends string>(keys: Record<K, string>): Record<K, string> {
  const out = {} as Record<K, string>;
  for (const name of Object.keys(keys) as K[]) {
    Object.defineProperty(out, name, { enumerable: true, get: () => translate(keys[name]) });
  }
  return out;
}

export const languageNames: Record<Lang, string> = { pl: 'Polski', en: 'English', de: 'Deutsch' };

export function currentEffective(choice: LangChoice): Lang {
  return effectiveLanguage(choice, preferredLanguages());
}

// A switch in this window: the return mark (when the language really changes), the stored
// choice, the language applied at once, and the core told.
export function setLanguageChoice(choice: LangChoice, returnTo?: string, tellCore?: (choice: string, lang: string) => Promise<unknown>): void {
  const lang = currentEffective(choice);
  if (lang !== current && returnTo !== undefined) markLanguageReturn(returnTo);
  try {
    if (choice === 'system') globalThis.localStorage?.removeItem(kLangKey);
    else globalThis.localStorage?.setItem(kLangKey, choice);
  } catch {
    // storage refused: this window still switches
  }
  applyLanguage(lang);
  tellCore?.(choice, lang).catch(() => undefined);
}

const kReturnKey = 'quillmar.langReturn';

export function markLanguageReturn(page = '1'): void {
  try {
    globalThis.sessionStorage?.setItem(kReturnKey, page);
  } catch {
    // no session storage
  }
}

// Whether this window's page was re-created by a language switch (the frame asks at start).
export function hasLanguageReturn(): boolean {
  try {
    return globalThis.sessionStorage?.getItem(kReturnKey) != null;
  } catch {
    return false;
  }
}

// The page the mark names, consumed: it does not act again.
export function takeLanguageReturn(): string | null {
  try {
    const v = globalThis.sessionStorage?.getItem(kReturnKey) ?? null;
    globalThis.sessionStorage?.removeItem(kReturnKey);
    return v;
  } catch {
    return null;
  }
}

// Start step: the document's language, and the language key followed across windows.
export function startLanguage(): void {
  document.documentElement.lang = current;
  window.addEventListener('storage', (event) => {
    if (event.key === kLangKey || event.key === null) {
      applyLanguage(effectiveLanguage(languageChoice(), preferredLanguages()));
    }
  });
}
