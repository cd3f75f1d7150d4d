// The AI suggestions' plain logic: which checked proposals still count, the edits that differ
// from a proposal, the confirmation an approval needs and the report texts.
import { translate } from '../i18n';

export interface ProposalValues {
  priority: number;
  category: string | null;
  due: number | null;
}

export interface Proposal {
  accountId: number;
  accountEmail: string;
  ticketId: number;
  subject: string;
  clientName: string | null;
  clientEmail: string | null;
  companyName: string | null;
  createdAt: number;
  stale: boolean;
  changed: string[];
  current: ProposalValues;
  proposed: ProposalValues & { summary?: string | null; nextStep?: string | null; why?: string | null };
  model?: string | null;
  inputTokens?: number;
  outputTokens?: number;
  needsReply?: boolean;
}

export interface SummaryRow {
  accountId: number;
  accountEmail: string;
  total: number;
  stale: number;
  byPriority: number[];
  categoryChanges: number;
  withDue: number;
  inputTokens: number;
  outputTokens: number;
  createTotal: number;
}

export interface TriageItem {
  messageId: number;
  accountId: number;
  accountEmail: string;
  subject: string;
  fromName: string | null;
  fromAddr: string | null;
  folderName: string;
  date: number;
  proposed: { priority: number; category: string | null; due: number | null; summary?: string | null; why?: string | null };
}

export interface ProposalEdits {
  priority?: number;
  category?: string;
  due?: number | null;
}

export interface EditFields {
  priority: number;
  category: string;
  due: number | null;
}

export const editStart = (p: Proposal): EditFields => ({ priority: p.proposed.priority, category: p.proposed.category ?? '', due: p.proposed.due ?? null });

// Only what the user changed against the proposal; null when nothing differs.
export function differingEdits(p: Proposal, f: EditFields): ProposalEdits | null {
  const out: ProposalEdits = {};
  if (f.priority !== p.proposed.priority) out.priority = f.priority;
  const cat = f.category.trim();
  if (cat !== (p.proposed.category ?? '').trim()) out.category = cat;
  if ((f.due ?? null) !== (p.proposed.due ?? null)) out.due = f.due ?? null;
  return Object.keys(out).length ? out : null;
}

// The checked proposals of one account that are still in the list.
export function checkedOf(list: Proposal[], accountId: number, checked: ReadonlySet<number>): Proposal[] {
  return list.filter((p) => p.accountId === accountId && checked.has(p.ticketId));
}

export type ApprovalStep = { kind: 'run' } | { kind: 'stale'; stale: number; total: number } | { kind: 'all'; count: number };

// What an approval asks first: with outdated suggestions among the chosen ones the outdated
// question, approve-all always a confirmation, else nothing.
export function approvalStep(chosen: Proposal[], all: boolean): ApprovalStep {
  const stale = chosen.filter((p) => p.stale).length;
  if (stale > 0) return { kind: 'stale', stale, total: chosen.length };
  if (all) return { kind: 'all', count: chosen.length };
  return { kind: 'run' };
}

export interface AcceptResult {
  ticketId: number;
  ok: boolean;
  error?: string | null;
}

export interface PropReport {
  text: string;
  failures: string[];
  bad: boolean;
}

export function acceptReport(results: unknown, subjects: Map<number, string>): PropReport {
  const list = Array.isArray(results) ? (results as AcceptResult[]) : [];
  const ok = list.filter((r) => r.ok).length;
  const failed = list.filter((r) => !r.ok);
  let text = translate('tickets.propAccepted', { ok, total: list.length });
  if (failed.length) text += translate('tickets.propFailures', { count: failed.length });
  return {
    text,
    failures: failed.map((r) => {
      const subject = subjects.get(r.ticketId);
      return `#${r.ticketId}${subject ? ` ${subject}` : ''}: ${r.error || translate('tickets.unknownError')}`;
    }),
    bad: failed.length > 0,
  };
}

// The account cards to show: those with suggestions, and those whose last action emptied them
// while its report is still open (the report would otherwise vanish with the card).
export function cardRows(sums: SummaryRow[], list: Proposal[], reported: Iterable<number>, emailOf: (accountId: number) => string): SummaryRow[] {
  const out = sums.filter((s) => s.total > 0 || list.some((p) => p.accountId === s.accountId));
  for (const accountId of reported) {
    if (out.some((s) => s.accountId === accountId)) continue;
    const email = sums.find((s) => s.accountId === accountId)?.accountEmail ?? emailOf(accountId);
    out.push({ accountId, accountEmail: email, total: 0, stale: 0, byPriority: [], categoryChanges: 0, withDue: 0, inputTokens: 0, outputTokens: 0, createTotal: 0 });
  }
  return out;
}
