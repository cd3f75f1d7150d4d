// The template picker's search and the "/" suggestions of the editor.
import { htmlText } from './html';

export interface ReplyTemplate {
  id: number;
  name: string;
  shortcut: string;
  body: string;
  scope?: 'profile' | 'account' | 'override';
  accountId?: number | null;
}

const haystacks = new WeakMap<ReplyTemplate, string>();

function haystack(t: ReplyTemplate): string {
  let h = haystacks.get(t);
  if (h === undefined) {
    h = `${t.name} /${t.shortcut ?? ''} ${htmlText(t.body ?? '')}`.toLowerCase();
    haystacks.set(t, h);
  }
  return h;
}

// Every word of the query must occur; shortcut equal to the query first, then shortcuts starting
// with it, then names starting with it, then the rest, each group in list order.
export function searchTemplates(templates: readonly ReplyTemplate[], query: string): ReplyTemplate[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...templates];
  const words = q.split(/\s+/);
  // A query typed with its "/" still compares with the shortcut itself.
  const bare = q.replace(/^\//, '');
  const rank = (t: ReplyTemplate): number => {
    const shortcut = (t.shortcut ?? '').toLowerCase();
    if (shortcut && shortcut === bare) return 0;
    if (shortcut && bare && shortcut.startsWith(bare)) return 1;
    if (t.name.toLowerCase().startsWith(q)) return 2;
    return 3;
  };
  return templates
    .filter((t) => words.every((w) => haystack(t).includes(w)))
    .map((t, i) => ({ t, i, r: rank(t) }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.t);
}

export interface SlashMatch {
  word: string; // what follows the "/" up to the cursor
  from: number; // offset of the "/" in the block's text
  lineStart: boolean; // the "/" opens the block
}

// A "/" at the start of the text before the cursor or after white space, followed only by
// letters, digits, "_" or "-" up to the cursor.
export function slashMatch(textBefore: string): SlashMatch | null {
  const m = /(^|\s)\/([\p{L}\p{N}_-]*)$/u.exec(textBefore);
  if (!m) return null;
  const from = m.index + m[1].length;
  // A line break inside the block starts a line too.
  return { word: m[2], from, lineStart: from === 0 || m[1] === '\n' };
}

export const kSlashMax = 8;

// At the start of a line the picker's search with the typed word; elsewhere only templates whose
// shortcut starts with it, and nothing until something is typed.
export function slashSuggestions(templates: readonly ReplyTemplate[], match: SlashMatch): ReplyTemplate[] {
  if (match.lineStart) return searchTemplates(templates, match.word).slice(0, kSlashMax);
  const w = match.word.toLowerCase();
  if (!w) return [];
  return templates.filter((t) => (t.shortcut ?? '').toLowerCase().startsWith(w)).slice(0, kSlashMax);
}

// "[name], [other]" for the note after an insertion and the send check.
export function fieldList(fields: readonly string[]): string {
  return fields.map((f) => `[${f}]`).join(', ');
}
