// The ticket detail's plain rules: the thread of messages and notes, which messages start
// expanded, whom a reply reaches, the reply-deadline texts, the actor labels, the layout by width
// and the one path every change of the ticket takes (question, update, toast).
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import type { MessageAttachment } from '../../attachments';
import type { CloseAccount } from '../../shared';
import { closedToast, fieldChangedToast, snoozedToast, statusChangedToast } from '../../shell/ticketToasts';
import type { ToastInput } from '../../shell/toasts';
import { kLevelNames, replyAmount, statusName, type ReplyDeadline, type TicketRow } from '../model';

export interface DetailMessage {
  id: number;
  date: number;
  seen: boolean;
  outgoing: boolean;
  fromName: string;
  fromAddr: string;
  to: string;
  cc: string;
  subject: string;
  text?: string;
  html?: string;
  hasAttachments?: boolean;
  attachments?: MessageAttachment[];
  flagged?: boolean;
  label?: number;
  labelLocal?: boolean;
  remoteBlocked?: boolean;
  [k: string]: unknown;
}

export interface Note {
  id: number;
  text: string;
  at: number;
  author: string;
  origin: string;
  edited: number | null;
}

export interface TicketEvent {
  id: number;
  at: number;
  actor: string;
  what: string;
}

export interface DetailDeadline extends ReplyDeadline {
  total?: number;
  first?: boolean;
}

export interface TicketDetailData extends Omit<TicketRow, 'replyDeadline'> {
  accountEmail: string;
  contactId: number | null;
  companyId: number | null;
  messageCount: number;
  messages: DetailMessage[];
  notes: Note[];
  events: TicketEvent[];
  assessedBy: string;
  dueManual: boolean;
  replyDeadline?: DetailDeadline | null;
  summary?: string;
  why?: string;
  nextStep?: string;
  forwardedByAddr?: string | null;
  forwardedByName?: string | null;
  followupSilenced?: boolean;
  followupMuted?: boolean;
  followupUntil?: number | null;
  resolvedSource?: string | null;
}

// --- thread -----------------------------------------------------------------------------------

export type ThreadItem = { kind: 'message'; at: number; message: DetailMessage } | { kind: 'note'; at: number; note: Note };

// Messages and notes newest first; at the same moment a note goes above the message it follows.
export function threadItems(messages: DetailMessage[], notes: Note[]): ThreadItem[] {
  const items: ThreadItem[] = [
    ...messages.map((m) => ({ kind: 'message' as const, at: m.date, message: m })),
    ...notes.map((n) => ({ kind: 'note' as const, at: n.at, note: n })),
  ];
  return items.sort((a, b) => b.at - a.at || (a.kind === b.kind ? 0 : a.kind === 'note' ? -1 : 1));
}

// Expanded at first: the newest message and every unread one.
export function initialExpanded(messages: DetailMessage[]): Set<number> {
  const out = new Set<number>();
  let newest: DetailMessage | null = null;
  for (const m of messages) {
    if (!newest || m.date > newest.date) newest = m;
    if (!m.seen) out.add(m.id);
  }
  if (newest) out.add(newest.id);
  return out;
}

// After a reload: the expanded set keeps what the user chose; messages not seen before are
// expanded when unread.
export function expandArrivals(expanded: Set<number>, known: Set<number>, messages: DetailMessage[]): Set<number> {
  const out = new Set([...expanded].filter((id) => messages.some((m) => m.id === id)));
  for (const m of messages) if (!known.has(m.id) && !m.seen) out.add(m.id);
  return out;
}

// --- replies ----------------------------------------------------------------------------------

export function addresses(list: string | null | undefined): string[] {
  const out: string[] = [];
  for (const m of (list ?? '').matchAll(/[^\s<>,;"']+@[^\s<>,;"']+/g)) out.push(m[0].toLowerCase());
  return out;
}

// Whether reply-all reaches anyone the plain reply does not: for a received message anyone in To
// or Cc besides the account and the sender; for our own message anyone besides its To addresses.
export function replyAllReachesMore(m: Pick<DetailMessage, 'outgoing' | 'fromAddr' | 'to' | 'cc'>, accountEmail: string): boolean {
  const own = accountEmail.trim().toLowerCase();
  const to = addresses(m.to);
  const skip = new Set(m.outgoing ? [own, ...to] : [own, m.fromAddr.trim().toLowerCase()]);
  return [...to, ...addresses(m.cc)].some((a) => !skip.has(a));
}

// The message the reply area answers by default: the newest from the customer, else the newest.
export function defaultReplyMessage(messages: DetailMessage[]): DetailMessage | null {
  const newest = (list: DetailMessage[]) => list.reduce<DetailMessage | null>((best, m) => (!best || m.date > best.date ? m : best), null);
  return newest(messages.filter((m) => !m.outgoing)) ?? newest(messages);
}

export function replySubject(subject: string): string {
  return /^re:/i.test(subject.trim()) ? subject : `Re: ${subject}`;
}

// --- header and fields ------------------------------------------------------------------------

// "Name <address>" when the name says more than the address, else the address.
export function forwardedWho(name: string | null | undefined, addr: string | null | undefined): string {
  const a = (addr ?? '').trim();
  const n = (name ?? '').trim();
  if (n && n.toLowerCase() !== a.toLowerCase()) return a ? `${n} <${a}>` : n;
  return a;
}

const kActors: Record<string, string> = {
  user: 'tickets.you',
  rule: 'tickets.actorRule',
  trule: 'tickets.actorRule',
  ai: 'tickets.actorAi',
  assistant: 'tickets.assistant',
  mail: 'tickets.actorMail',
  connector: 'tickets.actorConnector',
  contact: 'tickets.contact',
  company: 'tickets.company',
  sync: 'tickets.actorSync',
  mood: 'tickets.actorMood',
};

export function actorLabel(actor: string): string {
  if (actor === 'mcp') return 'MCP';
  const key = kActors[actor];
  return key ? translate(key) : actor;
}

const kSetBy: Record<string, string> = { rule: 'tickets.setByRule', ai: 'tickets.setByAi', user: 'tickets.you', assistant: 'tickets.assistant' };

export function setByLabel(who: string): string | null {
  if (who === 'mcp') return 'MCP';
  const key = kSetBy[who];
  return key ? translate(key) : null;
}

export interface DeadlineText {
  text: string;
  tone: 'late' | 'warn' | 'plain';
  explain: string | null;
}

// The reply-deadline field: the state line and the explanation below it.
export function deadlineText(rd: DetailDeadline | null | undefined, status: string, priority: number, dateText: (t: number) => string): DeadlineText {
  if (!rd) return { text: translate('tickets.replyNone'), tone: 'plain', explain: null };
  const left = replyAmount(rd.left);
  let text: string;
  if (rd.level === 'over') text = translate('tickets.replyDetailLate', { late: left });
  else if (rd.level === 'paused') text = translate(status === 'waiting' ? 'tickets.replyPausedWaiting' : 'tickets.replyPausedSnoozed', { left });
  else text = translate('tickets.replyDetailIn', { left });
  if (rd.due) text += ` · ${translate('tickets.replyDetailDue', { date: dateText(rd.due) })}`;
  const explain =
    rd.total !== undefined && rd.total !== null
      ? `${translate('tickets.replyExplain', {
          kind: translate(rd.first === false ? 'tickets.replyNext' : 'tickets.replyFirst'),
          level: translate(kLevelNames[priority] ?? 'shell.levelNone').toLocaleLowerCase(),
          total: replyAmount(rd.total),
          clock: translate(rd.workHours ? 'tickets.replyClockWork' : 'tickets.replyClockAll'),
        })} ${translate('tickets.replyRule')}`
      : null;
  return { text, tone: rd.level === 'over' ? 'late' : rd.level === 'warn' ? 'warn' : 'plain', explain };
}

const kCloseWhat: Record<string, string> = { nothing: 'tickets.onCloseNothing', move: 'tickets.onCloseMove', delete: 'tickets.onCloseDelete' };

export function closeTitle(onClose: string | null | undefined): string {
  return translate('tickets.closeTitle', { what: translate(kCloseWhat[onClose ?? 'nothing'] ?? 'tickets.onCloseNothing') });
}

export interface DetailLayout {
  twoColumns: boolean;
  miniGrid: boolean;
  stacked: boolean;
}

// Two columns from 900 px (640 px with the client card collapsed); the small grid below 560 px.
// Below 360 px (the tickets view beside a docked assistant) even two field columns are too narrow
// for a label with its pill or a select's value, so the fields stack one per row.
export function detailLayout(width: number, cardCollapsed: boolean): DetailLayout {
  return { twoColumns: width >= (cardCollapsed ? 640 : 900), miniGrid: width < 560, stacked: width < 360 };
}

// --- changing the ticket ----------------------------------------------------------------------

export interface TicketPatch {
  status?: string;
  priority?: number;
  category?: string | null;
  due?: number | null;
  snoozedUntil?: number | null;
  onClose?: string;
}

export interface ChangeDeps {
  confirm: (accounts: CloseAccount[], count: number) => Promise<boolean>;
  update: (id: number, patch: TicketPatch) => Promise<unknown>;
  toast: (t: ToastInput) => void;
  dateText: (t: number) => string;
}

export type ChangeOutcome = 'done' | 'declined' | { error: string };

// One path for buttons, selects and keys. An explicit mail action (`onClose` in the patch) skips
// the question, since the user chose what happens to the mail.
export async function changeTicket(
  t: Pick<TicketRow, 'id' | 'status' | 'priority' | 'snoozedUntil'>,
  account: CloseAccount | null,
  patch: TicketPatch,
  fromKeyboard: boolean,
  deps: ChangeDeps,
): Promise<ChangeOutcome> {
  const closing = patch.status === 'closed' && t.status !== 'closed';
  if (closing && patch.onClose === undefined && account && !(await deps.confirm([account], 1))) return 'declined';
  try {
    await deps.update(t.id, patch);
  } catch (e) {
    return { error: errorText(e) };
  }
  if (closing) deps.toast(closedToast([{ id: t.id, status: t.status }]));
  else if ('snoozedUntil' in patch && patch.snoozedUntil) deps.toast(snoozedToast(t.id, deps.dateText(patch.snoozedUntil), t.snoozedUntil ?? null));
  else if (fromKeyboard && patch.priority !== undefined && patch.priority !== t.priority)
    deps.toast(
      fieldChangedToast(translate('shell.priorityChanged', { level: translate(kLevelNames[patch.priority] ?? 'shell.levelNone') }), 'priority', [{ id: t.id, priority: t.priority }]),
    );
  else if (fromKeyboard && patch.status !== undefined && patch.status !== t.status) deps.toast(statusChangedToast(t.id, statusName(patch.status), t.status));
  return 'done';
}

const kPreviewChars = 240;

// A reply template as a line of plain text: markup gone, entities read, cut at 240 characters.
export function templatePreview(html: string): string {
  const text = html
    .replace(/<(script|style)[^>]*>[\s\S]*?<\/\1>/gi, ' ')
    .replace(/<br\s*\/?>|<\/(p|div|li|h\d)>/gi, ' ')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&')
    .replace(/\s+/g, ' ')
    .trim();
  const chars = [...text];
  return chars.length > kPreviewChars ? `${chars.slice(0, kPreviewChars).join('').trimEnd()}…` : text;
}

export interface FlagOutcome {
  error: string | null;
  labelLocal: boolean;
}

// The per-message answers of a flag or label change: the failures joined, and whether a label
// stayed only on this computer (the server refused keywords).
export function flagOutcome(answer: unknown): FlagOutcome {
  const items = Array.isArray(answer) ? (answer as { ok?: boolean; error?: string | null; labelLocal?: boolean; local?: boolean }[]) : [];
  const failed = items.filter((r) => r && r.ok === false).map((r) => r.error || translate('mail.unknownError'));
  return { error: failed.length ? [...new Set(failed)].join('; ') : null, labelLocal: items.some((r) => r && r.ok !== false && (r.labelLocal || r.local)) };
}
