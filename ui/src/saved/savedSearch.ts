// Saved searches: the criteria record, its one-line summary, the default name of a new search,
// the checks before saving, and the criteria the mail view's current state gives.
import { translate } from '../i18n';

export interface SavedSearchCriteria {
  text: string;
  from: string;
  accountId: number | null;
  folderId: number | null;
  unread: boolean;
  attachments: boolean;
  flagged: boolean;
  categoryId: number | null;
  newerDays: number | null;
  olderDays: number | null;
}

export interface SavedSearch extends SavedSearchCriteria {
  id: number;
  name: string;
  count: 'unread' | 'all';
  unreadCount: number;
  totalCount: number;
  gone: 'folder' | 'category' | null;
}

export const kTextMax = 200;
export const kNameMax = 60;
const kDefaultNameMax = 56;
export const kDaysMax = 36500;

export function emptyCriteria(): SavedSearchCriteria {
  return { text: '', from: '', accountId: null, folderId: null, unread: false, attachments: false, flagged: false, categoryId: null, newerDays: null, olderDays: null };
}

// Names the summary needs from the rest of the program.
export interface SummaryNames {
  accountEmail: (id: number) => string | undefined;
  folderName: (id: number) => string | undefined;
  categoryName: (id: number) => string | undefined;
}

export function summaryParts(c: SavedSearchCriteria, names: SummaryNames): string[] {
  const parts: string[] = [];
  if (c.text.trim()) parts.push(`„${c.text.trim()}”`);
  if (c.from.trim()) parts.push(translate('sidebar.savedFrom', { from: c.from.trim() }));
  const email = c.accountId !== null ? names.accountEmail(c.accountId) : undefined;
  if (c.folderId !== null) {
    const folder = names.folderName(c.folderId) ?? '…';
    parts.push(email ? `${email}: ${folder}` : folder);
  } else if (email) parts.push(email);
  if (c.unread) parts.push(translate('sidebar.savedUnread'));
  if (c.attachments) parts.push(translate('sidebar.savedAttachments'));
  if (c.flagged) parts.push(translate('sidebar.savedFlagged'));
  if (c.categoryId !== null) parts.push(translate('sidebar.savedCategory', { name: names.categoryName(c.categoryId) ?? '…' }));
  if (c.newerDays !== null) parts.push(translate('sidebar.savedNewer', { n: c.newerDays }));
  if (c.olderDays !== null) parts.push(translate('sidebar.savedOlder', { n: c.olderDays }));
  if (c.accountId === null && c.folderId === null) parts.push(translate('sidebar.savedAllMail'));
  return parts;
}

export const summaryText = (c: SavedSearchCriteria, names: SummaryNames) => summaryParts(c, names).join(' · ');

// A new search's name: its text, else its sender, else its first summary part; quotes taken
// off, kept short, and numbered when the name is already taken.
export function defaultSearchName(c: SavedSearchCriteria, names: SummaryNames, taken: string[]): string {
  let name = c.text.trim() || c.from.trim() || summaryParts(c, names)[0] || translate('sidebar.savedDefaultName');
  name = name.replace(/^„/, '').replace(/”$/, '');
  name = [...name].slice(0, kDefaultNameMax).join('').trim() || translate('sidebar.savedDefaultName');
  const used = new Set(taken.map((t) => t.toLocaleLowerCase()));
  if (!used.has(name.toLocaleLowerCase())) return name;
  for (let n = 2; ; n++) {
    const candidate = `${name} (${n})`;
    if (!used.has(candidate.toLocaleLowerCase())) return candidate;
  }
}

// A day field: empty is no bound; otherwise digits only, 1..36500. Undefined means refused.
export function parseDays(text: string): number | null | undefined {
  const t = text.trim();
  if (!t) return null;
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n >= 1 && n <= kDaysMax ? n : undefined;
}

export interface EditorFields {
  name: string;
  text: string;
  from: string;
  accountId: number | null;
  folderId: number | null;
  unread: boolean;
  attachments: boolean;
  flagged: boolean;
  categoryId: number | null;
  newer: string;
  older: string;
}

// The criteria to save, or the reason they can't be.
export function checkEditor(f: EditorFields): { criteria: SavedSearchCriteria; name: string } | { error: string } {
  const newerDays = parseDays(f.newer);
  const olderDays = parseDays(f.older);
  if (newerDays === undefined || olderDays === undefined) return { error: translate('sidebar.savedBadDays') };
  const criteria: SavedSearchCriteria = {
    text: f.text.trim().slice(0, kTextMax),
    from: f.from.trim().slice(0, kTextMax),
    accountId: f.accountId,
    folderId: f.folderId,
    unread: f.unread,
    attachments: f.attachments,
    flagged: f.flagged,
    categoryId: f.categoryId,
    newerDays,
    olderDays,
  };
  const any =
    criteria.text || criteria.from || criteria.accountId !== null || criteria.folderId !== null || criteria.unread || criteria.attachments ||
    criteria.flagged || criteria.categoryId !== null || newerDays !== null || olderDays !== null;
  if (!any) return { error: translate('sidebar.savedNeedCondition') };
  const name = f.name.trim();
  if (!name) return { error: translate('sidebar.savedNeedName') };
  return { criteria, name: name.slice(0, kNameMax) };
}

// What the mail view is showing, as far as a saved search can hold it: the typed text, the
// sidebar selection, the chosen folder's account and the list filter.
export interface MailViewState {
  search: string;
  selection: unknown;
  folderAccount?: number | null;
  filters: {
    unread?: boolean;
    attachments?: boolean;
    flagged?: boolean;
    categories?: number[];
    label?: number;
    important?: boolean;
    vip?: boolean;
    dateFrom?: number;
    dateTo?: number;
  };
}

export function criteriaFromView(v: MailViewState): { criteria: SavedSearchCriteria; skipped: boolean } {
  const c = emptyCriteria();
  c.text = v.search.trim().slice(0, kTextMax);
  if (typeof v.selection === 'number') {
    c.folderId = v.selection;
    c.accountId = v.folderAccount ?? null;
  } else if (v.selection && typeof v.selection === 'object' && typeof (v.selection as { category?: unknown }).category === 'number') {
    c.categoryId = (v.selection as { category: number }).category;
  }
  c.unread = !!v.filters.unread;
  c.attachments = !!v.filters.attachments;
  c.flagged = !!v.filters.flagged;
  const cats = v.filters.categories ?? [];
  if (c.categoryId === null && cats.length === 1) c.categoryId = cats[0];
  const f = v.filters;
  const skipped = f.label !== undefined || !!f.important || !!f.vip || f.dateFrom !== undefined || f.dateTo !== undefined || cats.length > 1;
  return { criteria: c, skipped };
}
