// The clients views' rules that need no screen: domain lists as typed, own reply times, the
// composer's address of a person, the company's ticket filters and the VIP import texts.
import { localeTag, translate, translatePlural } from '../i18n';

export interface CompanyRow {
  id: number;
  name: string;
  domains: string[];
  lastContactAt: number | null;
  openTickets: number;
  totalTickets: number;
  contactCount: number;
}

export interface ContactRow {
  id: number;
  name: string | null;
  email: string;
  role: string | null;
  phone: string | null;
  notes: string | null;
  defaultPriority: number | null;
  vip: boolean;
  ignored: boolean;
  companyId: number | null;
  companyName: string | null;
  domain: string | null;
  openTickets: number;
  totalTickets: number;
  lastContactAt: number | null;
}

export interface TicketRow {
  id: number;
  subject: string | null;
  priority: number;
  status: string;
  lastMessageAt: number | null;
  clientName?: string | null;
  clientEmail?: string | null;
  due?: number | null;
}

// Split at white space, commas and semicolons; lower-cased, without a leading "@", empties dropped.
export function parseDomains(text: string): string[] {
  return text
    .split(/[\s,;]+/u)
    .map((d) => d.trim().toLowerCase().replace(/^@+/, ''))
    .filter(Boolean);
}

export const kSlaLevels = ['1', '2', '3', '4'] as const;
export type SlaLevel = (typeof kSlaLevels)[number];
export type SlaFields = Record<SlaLevel, string>;

export const kLevelKeys: Record<number, string> = {
  0: 'shell.levelToReview',
  1: 'shell.levelCritical',
  2: 'shell.levelHigh',
  3: 'shell.levelNormal',
  4: 'shell.levelLow',
  5: 'shell.levelNone',
};

export const levelName = (p: number) => translate(kLevelKeys[p] ?? 'shell.levelNormal');

// Own reply times: each filled field a positive whole number of minutes; none filled is null
// (the account's times apply).
export function parseSla(fields: SlaFields): { sla: Record<string, number> | null } | { error: string; level: SlaLevel } {
  const out: Record<string, number> = {};
  for (const level of kSlaLevels) {
    const text = (fields[level] ?? '').trim();
    if (!text) continue;
    if (!/^\d+$/.test(text) || Number(text) <= 0 || !Number.isSafeInteger(Number(text))) {
      return { error: translate('tickets.slaInvalid', { level: levelName(Number(level)) }), level };
    }
    out[level] = Number(text);
  }
  return { sla: Object.keys(out).length ? out : null };
}

export function slaFields(sla: Record<string, number> | null | undefined): SlaFields {
  const f = { '1': '', '2': '', '3': '', '4': '' };
  for (const level of kSlaLevels) if (sla && typeof sla[level] === 'number') f[level] = String(sla[level]);
  return f;
}

// "Name" <address> for the composer: the name quoted (backslashes and quotes escaped) when it
// holds a character that would break the address line; the address alone without a distinct name.
export function composerAddress(name: string | null | undefined, email: string): string {
  const n = (name ?? '').trim();
  if (!n || n.toLowerCase() === email.trim().toLowerCase()) return email;
  const shown = /["',;<>@()]/.test(n) ? `"${n.replace(/[\\"]/g, (c) => `\\${c}`)}"` : n;
  return `${shown} <${email}>`;
}

// The person's addresses: the main one first, then the others lower-cased without repeats.
export function personAddresses(email: string, others: readonly string[] | null | undefined): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const a of [email, ...(others ?? [])]) {
    const low = a.trim().toLowerCase();
    if (!low || seen.has(low)) continue;
    seen.add(low);
    out.push(low);
  }
  return out;
}

export type StatusFilter = '' | 'active' | 'new' | 'open' | 'waiting' | 'closed';

// The company's tickets under the two selects: closed ones last, then the newest message first.
export function companyTickets<T extends TicketRow>(rows: readonly T[], status: StatusFilter, priority: number | null): T[] {
  return rows
    .filter((t) => (status === '' ? true : status === 'active' ? t.status !== 'closed' : t.status === status))
    .filter((t) => priority === null || t.priority === priority)
    .slice()
    .sort((a, b) => Number(a.status === 'closed') - Number(b.status === 'closed') || (b.lastMessageAt ?? 0) - (a.lastMessageAt ?? 0) || b.id - a.id);
}

export const contactLabel = (c: Pick<ContactRow, 'name' | 'email'>) => (c.name && c.name.trim()) || c.email;

export interface VipPreview {
  newContacts: number;
  existing: number;
  alreadyVip: number;
  invalid: number;
  truncated: boolean;
  items: { email: string; name: string | null }[];
}

export interface VipResult {
  created: number;
  updated: number;
  unchanged: number;
  skipped: number;
}

export const kVipShown = 200;

export function vipMoreText(total: number): string | null {
  if (total <= kVipShown) return null;
  return translate('tickets.vipMore', { count: (total - kVipShown).toLocaleString(localeTag()) });
}

export function vipDoneText(r: VipResult): string {
  return translate('tickets.importDone', {
    created: translatePlural('tickets.newContactsN', r.created),
    updated: r.updated,
    unchanged: r.unchanged > 0 ? translate('tickets.importUnchanged', { count: r.unchanged }) : '',
    skipped: r.skipped > 0 ? translate('tickets.importSkipped', { count: r.skipped }) : '',
  });
}

// The last part of a chosen file's path.
export const fileName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;
