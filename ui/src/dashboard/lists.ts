// The dashboard's ticket lists and the chart geometry, kept apart from the screen.
export interface DashTicket {
  id: number;
  priority: number;
  status: string;
  due: number | null;
  lastMessageAt: number | null;
  subject: string | null;
  clientName: string | null;
  clientEmail: string | null;
  replyDeadline: { level: string; due: number } | null;
}

// When a ticket became overdue: its passed due date or its passed reply deadline, the earlier one.
export function overdueSince(t: DashTicket, nowSec: number): number | null {
  const moments: number[] = [];
  if (t.due !== null && t.due < nowSec) moments.push(t.due);
  if (t.replyDeadline?.level === 'over') moments.push(t.replyDeadline.due);
  return moments.length ? Math.min(...moments) : null;
}

export function overdueTickets<T extends DashTicket>(rows: readonly T[], nowSec: number): T[] {
  return rows
    .map((t) => ({ t, at: overdueSince(t, nowSec) }))
    .filter((x): x is { t: T; at: number } => x.at !== null)
    .sort((a, b) => a.at - b.at || a.t.id - b.t.id)
    .map((x) => x.t);
}

// Waiting for our reply: new or in progress, not judged unimportant, the longest waiting first.
export function awaitingTickets<T extends DashTicket>(rows: readonly T[]): T[] {
  return rows
    .filter((t) => (t.status === 'new' || t.status === 'open') && t.priority !== 5)
    .slice()
    .sort((a, b) => (a.lastMessageAt ?? 0) - (b.lastMessageAt ?? 0) || a.id - b.id);
}

// Which of n day slots carry a label: every `every`-th one counted back from the last.
export function labelledDays(n: number, every: number): Set<number> {
  const out = new Set<number>();
  for (let i = n - 1; i >= 0; i -= Math.max(1, every)) out.add(i);
  return out;
}

// The incoming chart labels every day of a week; of 30 days every second when a slot is at least
// 34 px wide, else every fifth.
export function inflowLabelEvery(days: number, slot: number): number {
  if (days <= 7) return 1;
  return slot >= 34 ? 2 : 5;
}

// The report chart labels every k-th day, k chosen so that a label has about 44 px.
export function reportLabelEvery(days: number, plotWidth: number): number {
  return Math.max(1, Math.ceil(days / Math.max(1, Math.floor(plotWidth / 44))));
}
