// The tickets list's plain logic: the local filters after `tickets_list`, the priority grouping
// with the reminder and follow-up groups, the flat sorts, the keyboard order (the collapsed
// priority-5 group is left out), the reply-deadline texts and the board's columns.
import { translate, translatePlural } from '../i18n';
import type { MailFilter } from '../mail/types';

export interface ReplyDeadline {
  level: 'ok' | 'warn' | 'over' | 'paused';
  left: number; // seconds; negative once passed
  due: number;
  workHours: boolean;
}

export interface ExternalTask {
  connector: string;
  externalId: string;
  status: string | null;
  done: boolean;
}

export interface TicketRow {
  id: number;
  accountId: number;
  subject: string;
  priority: number;
  status: string;
  category: string | null;
  due: number | null;
  clientName: string | null;
  clientEmail: string | null;
  contactName?: string | null;
  companyName?: string | null;
  lastMessageAt: number;
  preview?: string | null;
  unread?: boolean;
  hasAttachments?: boolean;
  flagged?: boolean;
  snoozedUntil?: number | null;
  reminder?: boolean;
  followup?: boolean;
  waitingDays?: number | null;
  waitingSince?: number | null;
  replyDeadline?: ReplyDeadline | null;
  mood?: string | null;
  moodSource?: string | null;
  moodReason?: string | null;
  resolvedHint?: unknown;
  external?: ExternalTask[] | null;
  hasProposal?: boolean;
  readElsewhere?: boolean;
  duplicateOf?: number | null;
}

export type TicketScope = 'open' | 'followup' | 'reply' | 'upset' | 'snoozed' | 'closed' | 'all';
export const kScopes: TicketScope[] = ['open', 'followup', 'reply', 'upset', 'snoozed', 'closed', 'all'];
export type SortOrder = 'priority' | 'newest' | 'oldest' | 'reply';
export const kSorts: SortOrder[] = ['priority', 'newest', 'oldest', 'reply'];
export const kStatuses = ['new', 'open', 'waiting', 'closed'] as const;

// "" all, "*" any task, "-" none, else a connector's name.
export type ExtFilter = string;

// The filter `tickets_list` gets; the board always asks for every state.
export function listFilter(scope: TicketScope, board: boolean, accountId: number | null, query: string, mail: MailFilter): Record<string, unknown> {
  const f: Record<string, unknown> = { scope: board ? 'all' : scope, mail };
  if (accountId !== null) f.accountId = accountId;
  const q = query.trim();
  if (q) f.query = q;
  return f;
}

const tasks = (t: TicketRow): ExternalTask[] => (Array.isArray(t.external) ? t.external : []);

// Hidden tickets out, then the outside-task filter.
export function localRows(rows: TicketRow[], pending: ReadonlySet<number>, ext: ExtFilter): TicketRow[] {
  return rows.filter((t) => {
    if (pending.has(t.id)) return false;
    if (ext === '*') return tasks(t).length > 0;
    if (ext === '-') return tasks(t).length === 0;
    if (ext) return tasks(t).some((x) => x.connector === ext);
    return true;
  });
}

export function priorityCounts(rows: TicketRow[]): number[] {
  const counts = [0, 0, 0, 0, 0, 0];
  for (const t of rows) if (t.priority >= 0 && t.priority <= 5) counts[t.priority]++;
  return counts;
}

export function connectorNames(rows: TicketRow[]): string[] {
  return [...new Set(rows.flatMap((t) => tasks(t).map((x) => x.connector)))].sort((a, b) => a.localeCompare(b));
}

// --- orders -----------------------------------------------------------------------------------

// Inside a priority group (and on board columns): due date first, none last, then newest.
export function byDueThenNewest(a: TicketRow, b: TicketRow): number {
  const da = a.due ?? Infinity;
  const db = b.due ?? Infinity;
  if (da !== db) return da < db ? -1 : 1;
  return b.lastMessageAt - a.lastMessageAt || a.id - b.id;
}

export function flatSort(rows: TicketRow[], sort: Exclude<SortOrder, 'priority'>): TicketRow[] {
  const out = [...rows];
  if (sort === 'newest') out.sort((a, b) => b.lastMessageAt - a.lastMessageAt || a.id - b.id);
  else if (sort === 'oldest') out.sort((a, b) => a.lastMessageAt - b.lastMessageAt || a.id - b.id);
  else {
    const left = (t: TicketRow) => (t.replyDeadline && t.replyDeadline.level !== 'paused' ? t.replyDeadline.left : Infinity);
    out.sort((a, b) => {
      const la = left(a);
      const lb = left(b);
      if (la !== lb) return la < lb ? -1 : 1;
      return b.lastMessageAt - a.lastMessageAt || a.id - b.id;
    });
  }
  return out;
}

export type GroupKey = 'reminder' | 'followup' | 'p0' | 'p1' | 'p2' | 'p3' | 'p4' | 'p5';

export interface TicketGroup {
  key: GroupKey;
  rows: TicketRow[];
}

// The priority grouping: reminders, priorities 0 and 1, the follow-ups (priority 2 and lower
// urgency only: an unanswered critical ticket stays among the critical ones), then 2 to 5.
export function groupTickets(rows: TicketRow[]): TicketGroup[] {
  const reminder: TicketRow[] = [];
  const followup: TicketRow[] = [];
  const byPrio: TicketRow[][] = [[], [], [], [], [], []];
  for (const t of rows) {
    if (t.reminder) reminder.push(t);
    else if (t.followup && t.priority >= 2) followup.push(t);
    else byPrio[Math.max(0, Math.min(5, t.priority))].push(t);
  }
  reminder.sort((a, b) => (b.snoozedUntil ?? 0) - (a.snoozedUntil ?? 0) || a.id - b.id);
  followup.sort((a, b) => (a.waitingSince ?? Infinity) - (b.waitingSince ?? Infinity) || a.id - b.id);
  for (const g of byPrio) g.sort(byDueThenNewest);
  const groups: TicketGroup[] = [
    { key: 'reminder', rows: reminder },
    { key: 'p0', rows: byPrio[0] },
    { key: 'p1', rows: byPrio[1] },
    { key: 'followup', rows: followup },
    { key: 'p2', rows: byPrio[2] },
    { key: 'p3', rows: byPrio[3] },
    { key: 'p4', rows: byPrio[4] },
    { key: 'p5', rows: byPrio[5] },
  ];
  return groups.filter((g) => g.rows.length > 0);
}

export type ListItem = { kind: 'head'; key: GroupKey; count: number; collapsed: boolean } | { kind: 'row'; row: TicketRow };

export interface ListShape {
  items: ListItem[];
  order: number[]; // ids in keyboard order
}

// What the list draws and the keyboard walks: grouped with headings, or one flat sorted run.
export function listShape(rows: TicketRow[], sort: SortOrder, p5Open: boolean): ListShape {
  if (sort !== 'priority') {
    const sorted = flatSort(rows, sort);
    return { items: sorted.map((row) => ({ kind: 'row', row })), order: sorted.map((t) => t.id) };
  }
  const items: ListItem[] = [];
  const order: number[] = [];
  for (const g of groupTickets(rows)) {
    const collapsed = g.key === 'p5' && !p5Open;
    items.push({ kind: 'head', key: g.key, count: g.rows.length, collapsed });
    if (collapsed) continue;
    for (const row of g.rows) {
      items.push({ kind: 'row', row });
      order.push(row.id);
    }
  }
  return { items, order };
}

// With nothing selected the list opens the first of its most urgent real priority (1 to 4), else
// its first ticket.
export function firstToOpen(rows: TicketRow[], order: number[]): number | null {
  const byId = new Map(rows.map((t) => [t.id, t]));
  const inOrder = order.map((id) => byId.get(id)).filter((t): t is TicketRow => !!t);
  let best: TicketRow | null = null;
  for (const t of inOrder) if (t.priority >= 1 && t.priority <= 4 && (!best || t.priority < best.priority)) best = t;
  return best?.id ?? inOrder[0]?.id ?? null;
}

export const kGroupNames: Record<GroupKey, string> = {
  reminder: 'tickets.reminderGroup',
  followup: 'tickets.followupGroup',
  p0: 'shell.levelToReview',
  p1: 'shell.groupCritical',
  p2: 'shell.groupHigh',
  p3: 'shell.groupNormal',
  p4: 'shell.groupLow',
  p5: 'shell.levelNone',
};

export const kLevelNames = ['shell.levelToReview', 'shell.levelCritical', 'shell.levelHigh', 'shell.levelNormal', 'shell.levelLow', 'shell.levelNone'];

export const kStatusNames: Record<string, string> = {
  new: 'shell.statusNew',
  open: 'shell.statusOpen',
  waiting: 'shell.statusWaiting',
  closed: 'shell.statusClosed',
};

export const statusName = (s: string) => translate(kStatusNames[s] ?? 'shell.statusOpen');

// The colour names of a priority: violet for "to review", grey for unimportant.
export function priorityTone(p: number): string {
  if (p === 0) return 'violet';
  if (p >= 1 && p <= 4) return `p${p}`;
  return 'muted';
}

// --- reply deadlines -------------------------------------------------------------------------

// The amount of a reply deadline: whole minutes (at least one), in minutes under an hour, hours
// and minutes under ten hours, else whole hours.
export function replyAmount(seconds: number): string {
  const minutes = Math.max(1, Math.floor(Math.abs(seconds) / 60));
  if (minutes < 60) return translate('tickets.replyMin', { m: minutes });
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h < 10 && m > 0) return translate('tickets.replyHoursMin', { h, m });
  return translate('tickets.replyHours', { h });
}

export interface Pill {
  text: string;
  tone: string;
  title?: string;
  dot?: boolean;
}

// The reply-deadline pill, or null for a paused or absent deadline.
export function replyPill(rd: ReplyDeadline | null | undefined, dateText: (t: number) => string): Pill | null {
  if (!rd || rd.level === 'paused') return null;
  const title =
    (rd.due ? translate('tickets.replyTitle', { date: dateText(rd.due) }) : translate('tickets.replyDeadline')) + (rd.workHours ? translate('tickets.replyWorkNote') : '');
  if (rd.level === 'over') return { text: translate('tickets.replyLate', { late: replyAmount(rd.left) }), tone: 'p1', title, dot: true };
  return { text: translate('tickets.replyIn', { left: replyAmount(rd.left) }), tone: rd.level === 'warn' ? 'p2' : 'muted', title };
}

export function followupPill(t: TicketRow): Pill | null {
  if (!t.followup || !t.waitingDays) return null;
  return { text: translate('tickets.followupPill', { days: translatePlural('tickets.waitedDays', t.waitingDays) }), tone: 'p2' };
}

export function externalPill(x: ExternalTask): Pill {
  const tail = x.status ? ` · ${x.status}` : x.done ? translate('tickets.extDone') : '';
  return { text: `${x.connector}${tail}`, tone: x.done ? 'ok' : 'muted', title: translate('tickets.extTask', { id: x.externalId, connector: x.connector }) };
}

export function moodPill(t: TicketRow, withWorried: boolean): Pill | null {
  const upset = t.mood === 'upset';
  if (!upset && !(withWorried && t.mood === 'worried')) return null;
  const ai = t.moodSource === 'ai';
  const key = upset ? (ai ? 'tickets.moodUpset' : 'tickets.moodUpsetGuess') : ai ? 'tickets.moodWorried' : 'tickets.moodWorriedGuess';
  const title = t.moodReason ? translate(ai ? 'tickets.moodTitleAi' : 'tickets.moodTitleGuess', { reason: t.moodReason }) : translate('tickets.moodNoReason');
  return { text: translate(key), tone: upset ? 'p1' : 'p2', title };
}

// The customer line: the name and, when it differs, the address; else the address.
export function customerLine(t: Pick<TicketRow, 'clientName' | 'clientEmail' | 'contactName'>): string {
  const name = (t.contactName || t.clientName || '').trim();
  const email = (t.clientEmail ?? '').trim();
  if (name && email && name.toLowerCase() !== email.toLowerCase()) return `${name} · ${email}`;
  return email || name;
}

// --- board ----------------------------------------------------------------------------------

export function boardColumns(rows: TicketRow[]): Record<(typeof kStatuses)[number], TicketRow[]> {
  const cols = { new: [] as TicketRow[], open: [] as TicketRow[], waiting: [] as TicketRow[], closed: [] as TicketRow[] };
  for (const t of rows) (cols[t.status as keyof typeof cols] ?? cols.open).push(t);
  const order = (a: TicketRow, b: TicketRow) => a.priority - b.priority || byDueThenNewest(a, b);
  for (const c of Object.values(cols)) c.sort(order);
  return cols;
}

// A pointer that moved more than this is dragging the card, not clicking it.
export const kDragThresholdPx = 6;
export const dragStarted = (dx: number, dy: number) => Math.hypot(dx, dy) > kDragThresholdPx;

export const kDrawer = { def: 620, min: 420, margin: 60, step: 20 };

export function clampDrawer(width: number, windowWidth: number): number {
  const max = Math.max(kDrawer.min, windowWidth - kDrawer.margin);
  if (!Number.isFinite(width)) return Math.min(kDrawer.def, max);
  return Math.round(Math.max(kDrawer.min, Math.min(max, width)));
}

// --- bulk -----------------------------------------------------------------------------------

// Tickets the user may merge: two or more, all of one account.
export function mergeable(rows: TicketRow[]): boolean {
  return rows.length >= 2 && new Set(rows.map((t) => t.accountId)).size === 1;
}

export const ticketName = (t: Pick<TicketRow, 'id' | 'subject'> | undefined, id: number) => (t?.subject?.trim() ? t.subject : translate('tickets.ticketN', { id }));
