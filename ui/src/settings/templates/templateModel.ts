// The reply-template pages' rules that need no page: the row preview, the shortcut as typed, the
// field names, moving within a level, and what the delete question adds.
import { translate } from '../../i18n';

export interface ReplyTemplate {
  id: number;
  accountId: number | null;
  accountEmail?: string | null;
  name: string;
  shortcut: string;
  body: string;
  updatedAt: number;
  position?: number;
  overrides?: number;
  scope?: 'profile' | 'account' | 'override';
}

export const kNameMax = 120;
export const kShortcutMax = 31;
const kPreviewMax = 180;

// Template bodies also come from other computers, the assistant and MCP clients, so the preview
// reads them in a parsed document that is never shown: nothing in it loads or runs.
export function previewOf(html: string): string {
  const spaced = html.replace(/<br\s*\/?>|<\/(p|div|li|h[1-6]|blockquote|tr)>/gi, ' ');
  const body = new DOMParser().parseFromString(spaced, 'text/html').body;
  // Script and style contents are code, not text the reader wrote.
  for (const el of body.querySelectorAll('script, style, template')) el.remove();
  const text = body.textContent ?? '';
  const flat = text.replace(/\s+/g, ' ').trim();
  return flat.length > kPreviewMax ? `${flat.slice(0, kPreviewMax)}…` : flat;
}

// A shortcut is one word: white space goes while typing.
export const shortcutTyped = (text: string) => text.replace(/\s+/g, '').slice(0, kShortcutMax);

export const kFieldIds = ['first_name', 'last_name', 'client', 'company', 'ticket', 'subject', 'deadline', 'my_name', 'date'] as const;
const fieldKey = (id: string) => id.replace(/(^|_)([a-z])/g, (_m, _u, c: string) => c.toUpperCase());
export const fieldName = (id: string) => translate(`compose.tplField${fieldKey(id)}`);
export const fieldDescription = (id: string) => translate(`compose.tplFieldDesc${fieldKey(id)}`);

// The list of field names for the page's intro: "{a}, {b} and {c}".
export function fieldList(): string {
  const names = kFieldIds.map((id) => `{${fieldName(id)}}`);
  return `${names.slice(0, -1).join(', ')} ${translate('compose.and')} ${names[names.length - 1]}`;
}

// The ids of one level in their new order after moving one item up or down, or null at an end.
export function movedIds(level: readonly { id: number }[], id: number, delta: -1 | 1): number[] | null {
  const at = level.findIndex((t) => t.id === id);
  const to = at + delta;
  if (at < 0 || to < 0 || to >= level.length) return null;
  const ids = level.map((t) => t.id);
  [ids[at], ids[to]] = [ids[to], ids[at]];
  return ids;
}

// The order of everything stored for an account after its own templates were moved: the core
// orders the account's templates as one list, those that stand in for profile templates included,
// and these keep their places in it.
export function accountOrder(effective: readonly ReplyTemplate[], ownIds: readonly number[]): number[] {
  const stored = effective.filter((t) => t.scope !== 'profile').sort((a, b) => (a.position ?? 0) - (b.position ?? 0) || a.id - b.id);
  const own = [...ownIds];
  return stored.map((t) => (t.scope === 'account' ? (own.shift() ?? t.id) : t.id));
}

// A failure's text inside a sentence of the page's own: without its closing full stop.
export const clauseOf = (text: string) => text.replace(/\.+$/, '');

export const nameKey = (name: string) => name.toLowerCase().replace(/\s+/g, ' ').trim();

// The addresses of the account templates that replace a profile template on their account.
export function ownVersions(t: ReplyTemplate, all: readonly ReplyTemplate[]): string[] {
  const key = nameKey(t.name);
  return all.filter((x) => x.accountId !== null && nameKey(x.name) === key).map((x) => x.accountEmail ?? `#${x.accountId}`);
}

export function removalLines(t: ReplyTemplate): { key: string; values?: Record<string, string | number> }[] {
  if (t.accountId === null) {
    const lines: { key: string; values?: Record<string, string | number> }[] = [{ key: 'compose.tplRemoveAll' }];
    if ((t.overrides ?? 0) > 0) lines.push({ key: 'compose.tplRemoveKeep', values: { count: t.overrides ?? 0 } });
    return lines;
  }
  const email = t.accountEmail ?? `#${t.accountId}`;
  return [{ key: (t.overrides ?? 0) > 0 ? 'compose.tplRemoveOverride' : 'compose.tplRemoveFrom', values: { email } }];
}
