// The toasts of the ticket views: "Not a ticket" and merges wait for the toast to expire
// (commit); closing, priority, status, snooze, label and move changes are undone after the fact.
import { core, mailOps, moveUndo, ticketTools } from '../api';
import { errorText } from '../api/errorText';
import { translate, translatePlural } from '../i18n';
import type { ToastInput } from './toasts';

interface ItemResult {
  ok?: boolean;
  error?: string | null;
}

function partFailure(action: string, results: unknown, total: number): string | null {
  const list = Array.isArray(results) ? (results as ItemResult[]) : [];
  const failed = list.filter((r) => r && r.ok === false);
  if (!failed.length) return null;
  return translate('shell.partFailed', {
    action,
    failed: failed.length,
    total,
    error: failed[0].error || translate('shell.unknownErrorLower'),
  });
}

function groupBy<T>(items: T[], key: (t: T) => string): Map<string, T[]> {
  const m = new Map<string, T[]>();
  for (const it of items) {
    const k = key(it);
    m.set(k, [...(m.get(k) ?? []), it]);
  }
  return m;
}

export function notTicketToast(ticketIds: number[], hooks: { onUndone?: () => void } = {}): ToastInput {
  const n = ticketIds.length;
  return {
    text: n === 1 ? translate('shell.notTicketOne') : translate('shell.notTicketMany', { tickets: translatePlural('common.tickets', n) }),
    commit: async () => partFailure(translate('shell.notTicket'), await mailOps.ticketsDismiss(ticketIds), n),
    onUndone: hooks.onUndone,
  };
}

export function mergeToast(keepId: number, goneIds: number[], hooks: { onUndone?: () => void } = {}): ToastInput {
  return {
    text:
      goneIds.length === 1
        ? translate('shell.mergedOne', { gone: goneIds[0], keep: keepId })
        : translate('shell.mergedMany', { tickets: translatePlural('common.tickets', goneIds.length), keep: keepId }),
    commit: async () => {
      await ticketTools.ticketsMerge([keepId, ...goneIds], keepId);
    },
    onUndone: hooks.onUndone,
  };
}

export interface TicketBefore {
  id: number;
  status?: string;
  priority?: number;
}

// Restoring a status: a ticket that was closed before is closed again without its mail action,
// so mail the user left in place is not moved or deleted a second time.
const restoreStatusPatch = (status: string) => (status === 'closed' ? { status, onClose: 'nothing' } : { status });

export function closedToast(before: TicketBefore[]): ToastInput {
  const n = before.length;
  return {
    text: n === 1 ? translate('shell.closedOne') : translate('shell.closedMany', { tickets: translatePlural('common.tickets', n) }),
    undo: async () => {
      const groups = groupBy(before, (t) => (t.status === 'closed' || !t.status ? 'open' : t.status));
      const results: unknown[] = [];
      for (const [status, items] of groups) {
        const r = await mailOps.ticketsBulkUpdate(items.map((t) => t.id), { status });
        if (Array.isArray(r)) results.push(...r);
      }
      return partFailure(translate('shell.reopen'), results, n);
    },
  };
}

export function fieldChangedToast(text: string, field: 'priority' | 'status', before: TicketBefore[]): ToastInput {
  return {
    text,
    undo: async () => {
      const groups = groupBy(before, (t) => String(t[field]));
      const results: unknown[] = [];
      for (const [value, items] of groups) {
        const patch = field === 'priority' ? { priority: Number(value) } : restoreStatusPatch(value);
        const r = await mailOps.ticketsBulkUpdate(items.map((t) => t.id), patch);
        if (Array.isArray(r)) results.push(...r);
      }
      return partFailure(translate('common.undo'), results, before.length);
    },
  };
}

export function statusChangedToast(ticketId: number, statusLabel: string, previous: string): ToastInput {
  return {
    text: translate('shell.statusChanged', { status: statusLabel }),
    undo: async () => {
      await core.ticketUpdate(ticketId, restoreStatusPatch(previous));
    },
  };
}

export function snoozedToast(ticketId: number, dateText: string, previous: number | null): ToastInput {
  return {
    text: translate('shell.snoozedUntil', { date: dateText }),
    undo: async () => {
      await core.ticketUpdate(ticketId, { snoozedUntil: previous });
    },
  };
}

export function labelToast(text: string, before: { messageId: number; label: number }[]): ToastInput {
  return {
    text,
    undo: async () => {
      for (const [label, items] of groupBy(before, (m) => String(m.label))) {
        const r = await mailOps.messagesSetFlags(items.map((m) => m.messageId), { label: Number(label) });
        const bad = Array.isArray(r) ? (r as ItemResult[]).find((x) => x && x.ok === false) : undefined;
        if (bad) return translate('shell.undoFailed', { error: bad.error || translate('shell.unknownErrorLower') });
      }
      return null;
    },
  };
}

export function movedToast(text: string, moved: { messageId: number; fromFolderId: number }[]): ToastInput {
  return {
    text,
    undo: async () => {
      let failed = 0;
      let first = '';
      for (const [folder, items] of groupBy(moved, (m) => String(m.fromFolderId))) {
        try {
          const r = await moveUndo.messagesMoveBack(items.map((m) => m.messageId), Number(folder));
          for (const x of Array.isArray(r) ? (r as ItemResult[]) : []) {
            if (x && x.ok === false) {
              failed++;
              first ||= x.error || '';
            }
          }
        } catch (e) {
          failed += items.length;
          first ||= errorText(e);
        }
      }
      if (!failed) return null;
      return translate('shell.moveBackFailed', {
        messages: translatePlural('common.messages', failed),
        total: moved.length,
        detail: first ? ` (${first})` : '',
      });
    },
  };
}
