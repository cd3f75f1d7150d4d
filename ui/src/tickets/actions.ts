// The tickets view's actions: bulk patches (with the permanent-deletion question before a close),
// moving ticket mail, AI assessment, "Not a ticket", merging and the board's single status change.
// Each reports per item through the bulk runner and offers its undo through a toast.
import { ai, core, mailOps, ticketTools } from '../api';
import { errorText } from '../api/errorText';
import { translate, translatePlural } from '../i18n';
import { confirmPermanentDelete, itemReport, countLine, type BulkFailure, type BulkReport, type CloseAccount, type AiQueueStatus } from '../shared';
import { closedToast, fieldChangedToast, mergeToast, movedToast, notTicketToast, statusChangedToast, type TicketBefore } from '../shell/ticketToasts';
import { showToast, type ToastInput } from '../shell/toasts';
import { kLevelNames, statusName, ticketName, type TicketRow } from './model';
import { pendingRemoval } from './pendingRemoval';

export interface ItemResult {
  ticketId: number;
  ok: boolean;
  error?: string | null;
}

export interface AccountLike extends CloseAccount {
  id: number;
}

const asResults = (v: unknown): ItemResult[] => (Array.isArray(v) ? (v as ItemResult[]) : []);

// The failures of per-ticket results; a ticket the answer does not mention failed too.
export function failuresOf(ids: number[], results: unknown, rows: Map<number, TicketRow>): BulkFailure[] {
  const byId = new Map(asResults(results).map((r) => [r.ticketId, r]));
  const out: BulkFailure[] = [];
  for (const id of ids) {
    const r = byId.get(id);
    if (r && r.ok) continue;
    out.push({ name: ticketName(rows.get(id), id), error: r?.error || translate('tickets.unknownError') });
  }
  return out;
}

export interface PatchPlan {
  label: string;
  keyboardText: string | null; // the toast text of a keyboard change
}

export function patchLabel(patch: { priority?: number; status?: string }): string {
  if (patch.status === 'closed') return translate('tickets.patchClosed');
  if (patch.status) return translate('tickets.patchStatus', { name: statusName(patch.status) });
  if (patch.priority !== undefined) return translate('tickets.patchPriority', { name: translate(kLevelNames[patch.priority] ?? 'shell.levelNone') });
  return translate('tickets.patchChanged');
}

// The keyboard toast's text: the change, and the count when several tickets changed.
export function keyboardToastText(patch: { priority?: number; status?: string }, changed: number): string {
  const base =
    patch.priority !== undefined
      ? translate('shell.priorityChanged', { level: translate(kLevelNames[patch.priority] ?? 'shell.levelNone') })
      : translate('shell.statusChanged', { status: statusName(patch.status ?? 'open') });
  return changed > 1 ? `${base} · ${translatePlural('common.tickets', changed)}` : base;
}

export function closeAccounts(ids: number[], rows: Map<number, TicketRow>, accounts: AccountLike[]): AccountLike[] {
  const wanted = new Set(ids.map((id) => rows.get(id)?.accountId));
  return accounts.filter((a) => wanted.has(a.id));
}

// A priority or status change of several tickets. Returns the report (null: nothing to show).
export async function patchTickets(
  ids: number[],
  patch: { priority?: number; status?: string },
  rows: Map<number, TicketRow>,
  accounts: AccountLike[],
  fromKeyboard: boolean,
): Promise<BulkReport | null | 'declined'> {
  if (patch.status === 'closed') {
    const closing = ids.filter((id) => rows.get(id)?.status !== 'closed');
    if (!(await confirmPermanentDelete(closeAccounts(closing, rows, accounts), Math.max(1, closing.length)))) return 'declined';
  }
  const label = patchLabel(patch);
  const results = await mailOps.ticketsBulkUpdate(ids, patch);
  const failures = failuresOf(ids, results, rows);
  const okSet = new Set(asResults(results).filter((r) => r.ok).map((r) => r.ticketId));
  const okIds = ids.filter((id) => okSet.has(id));
  const before: TicketBefore[] = okIds.map((id) => ({ id, status: rows.get(id)?.status, priority: rows.get(id)?.priority }));
  if (patch.status === 'closed') {
    const reopened = before.filter((b) => b.status !== 'closed');
    if (reopened.length) showToast(closedToast(reopened));
    return itemReport(label, ids.length, failures, true);
  }
  if (fromKeyboard) {
    const field = patch.priority !== undefined ? 'priority' : 'status';
    const changed = before.filter((b) => (field === 'priority' ? b.priority !== patch.priority : b.status !== patch.status));
    if (changed.length) showToast(fieldChangedToast(keyboardToastText(patch, changed.length), field, changed));
    return itemReport(label, ids.length, failures, true);
  }
  return itemReport(label, ids.length, failures);
}

interface MoveResult extends ItemResult {
  moved?: number;
  messages?: { id: number; from: number }[];
}

export async function moveTickets(ids: number[], folderId: number, folderAccount: number, folderName: string, rows: Map<number, TicketRow>): Promise<BulkReport> {
  const other = ids.filter((id) => rows.get(id)?.accountId !== folderAccount);
  const same = ids.filter((id) => !other.includes(id));
  const failures: BulkFailure[] = other.map((id) => ({ name: ticketName(rows.get(id), id), error: translate('tickets.otherAccount') }));
  let movedCount = 0;
  if (same.length) {
    const results = (await mailOps.ticketsMove(same, folderId)) as MoveResult[];
    failures.push(...failuresOf(same, results, rows));
    const moved: { messageId: number; fromFolderId: number }[] = [];
    for (const r of Array.isArray(results) ? results : []) {
      if (!r.ok) continue;
      movedCount += r.moved ?? 0;
      for (const m of r.messages ?? []) if (m.from !== folderId) moved.push({ messageId: m.id, fromFolderId: m.from });
    }
    if (moved.length) showToast(movedToast(translate('mail.movedNTo', { msgs: translatePlural('common.messages', movedCount || moved.length), name: folderName }), moved));
  }
  const line = countLine(translate('tickets.movedMail', { folder: folderName }), ids.length - failures.length, ids.length);
  return { text: translate('tickets.movedMessages', { text: line, count: movedCount }), failures, bad: failures.length > 0 };
}

export async function assessTickets(ids: number[]): Promise<{ report: BulkReport; status: AiQueueStatus | null }> {
  const status = (await ai.analyzeTickets(ids)) as AiQueueStatus | null;
  return { report: { text: translate('tickets.aiSent', { count: ids.length }), failures: [], bad: false }, status: status && typeof status === 'object' ? status : null };
}

// Hidden at once; the core hears of it only when the toast expires.
export function notTicket(ids: number[]): void {
  pendingRemoval.add(ids);
  showReleasingToast(notTicketToast(ids, { onUndone: () => pendingRemoval.release(ids) }), ids);
}

// Shows a toast whose commit removes `ids`: they stay hidden until the commit has run, whatever
// its outcome (the undo releases them through the toast's own callback).
function showReleasingToast(toast: ToastInput, ids: number[]): void {
  const commit = toast.commit!;
  showToast({
    ...toast,
    commit: async () => {
      try {
        return await commit();
      } finally {
        pendingRemoval.release(ids);
      }
    },
  });
}

// Plans the merge now (so a refusal shows at once) and merges when the toast expires. The
// merged-away tickets are hidden at once; `keepId` names the keeper (null: the core's choice).
export async function mergeTickets(ids: number[], keepId: number | null = null, onUndone?: () => void): Promise<{ keep: number; gone: number[] }> {
  const plan = (await ticketTools.ticketsMergePlan(ids, keepId)) as { ticketId: number; merged: number[] };
  const keep = plan.ticketId;
  const gone = Array.isArray(plan.merged) && plan.merged.length ? plan.merged : ids.filter((x) => x !== keep);
  pendingRemoval.add(gone);
  const toast = mergeToast(keep, gone, {
    onUndone: () => {
      pendingRemoval.release(gone);
      onUndone?.();
    },
  });
  showReleasingToast(toast, gone);
  return { keep, gone };
}

// A board drop: the account's close action runs on Closed, after the same permanent-deletion
// question the other close paths ask. False when the user declined.
export async function dropStatus(t: TicketRow, status: string, accounts: AccountLike[]): Promise<boolean> {
  if (status === 'closed') {
    const account = accounts.filter((a) => a.id === t.accountId);
    if (!(await confirmPermanentDelete(account, 1))) return false;
  }
  try {
    await core.ticketUpdate(t.id, { status });
  } catch (e) {
    showToast({ text: translate('tickets.statusFailed', { error: errorText(e) }), bad: true });
    return true;
  }
  showToast(status === 'closed' ? closedToast([{ id: t.id, status: t.status }]) : statusChangedToast(t.id, statusName(status), t.status));
  return true;
}
