// Address fields: splitting at commas and semicolons outside quotes and angle brackets, the
// validity of each address, the part under the cursor that asks for suggestions, and taking a
// suggestion.

const kSep = /[,;]/;

// The parts of a field, trimmed, empty ones dropped.
export function splitAddresses(text: string): string[] {
  const out: string[] = [];
  let quoted = false;
  let angle = 0;
  let cur = '';
  for (const ch of text) {
    if (ch === '"') quoted = !quoted;
    else if (!quoted && ch === '<') angle++;
    else if (!quoted && ch === '>') angle = Math.max(0, angle - 1);
    if (!quoted && angle === 0 && kSep.test(ch)) {
      if (cur.trim()) out.push(cur.trim());
      cur = '';
    } else cur += ch;
  }
  if (cur.trim()) out.push(cur.trim());
  return out;
}

const kAddr = /^[^\s@<>",;]+@[^\s@<>",;]+\.[^\s@<>",;.]+$/;

// The address itself: the part inside the final angle brackets, else the whole part.
export function bareAddress(part: string): string {
  const m = /<([^<>]*)>\s*$/.exec(part);
  return (m ? m[1] : part).trim();
}

export const isValidAddress = (part: string) => kAddr.test(bareAddress(part));

// The first invalid part of a field, or null.
export function firstInvalid(text: string): string | null {
  return splitAddresses(text).find((p) => !isValidAddress(p)) ?? null;
}

// Where the part under the cursor starts: after the last separator outside quotes and brackets.
function queryStart(text: string, cursor: number): number {
  let quoted = false;
  let angle = 0;
  let start = 0;
  const upto = text.slice(0, cursor);
  for (let i = 0; i < upto.length; i++) {
    const ch = upto[i];
    if (ch === '"') quoted = !quoted;
    else if (!quoted && ch === '<') angle++;
    else if (!quoted && ch === '>') angle = Math.max(0, angle - 1);
    else if (!quoted && angle === 0 && kSep.test(ch)) start = i + 1;
  }
  return start;
}

export function queryAt(text: string, cursor: number): string {
  return text.slice(queryStart(text, cursor), cursor).trim();
}

export interface Suggestion {
  email: string;
  name: string;
  company?: string | null;
  vip?: boolean;
}

// The text a suggestion is written as.
export function suggestionText(s: Suggestion): string {
  const name = (s.name ?? '').trim();
  if (!name || name.toLowerCase() === s.email.toLowerCase()) return s.email;
  const shown = /[,;<>"@]/.test(name) ? `"${name.replace(/"/g, '')}"` : name;
  return `${shown} <${s.email}>`;
}

// The field after taking a suggestion at the cursor, and where the cursor goes.
export function takeSuggestion(text: string, cursor: number, s: Suggestion): { text: string; cursor: number } {
  const start = queryStart(text, cursor);
  const before = text.slice(0, start);
  const lead = before && !/\s$/.test(before) ? ' ' : '';
  const inserted = `${lead}${suggestionText(s)}, `;
  const after = text.slice(cursor).replace(/^[\s,;]+/, '');
  return { text: before + inserted + after, cursor: before.length + inserted.length };
}

// Suggestions minus the addresses already in the field (compared in lower case).
export function freshSuggestions(list: Suggestion[], field: string): Suggestion[] {
  const have = new Set(splitAddresses(field).map((p) => bareAddress(p).toLowerCase()));
  return list.filter((s) => !have.has(s.email.toLowerCase()));
}
