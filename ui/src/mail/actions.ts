// The mail view's bulk actions: each runs through the bulk runner with its label and ends with a
// report; moving actions hide their rows at once and show them again for every item that failed.
import { ai, categories as categoriesApi, clients, mailOps, snooze as snoozeApi } from '../api';
import { errorText } from '../api/errorText';
import { roleFolder, folderDisplayName, type AccountInfo, type FolderInfo } from '../folders/core';
import { translate, translatePlural } from '../i18n';
import { dateTime } from '../i18n/format';
import { closedToast, movedToast, type TicketBefore } from '../shell/ticketToasts';
import { showToast } from '../shell/toasts';
import { confirmPermanentDelete, itemReport, type BulkFailure, type BulkReport, type CloseAccount, type AiQueueStatus } from '../shared';
import { moveOutcome, type HiddenRows } from './listModel';
import type { MessageRow } from './types';

export interface ActionEnv {
  accounts: (AccountInfo & CloseAccount)[];
  rowsById: Map<number, MessageRow>;
  hidden: HiddenRows;
  reload: () => void;
  run: (label: string, job: () => Promise<BulkReport | null>) => Promise<boolean>;
  note: (text: string, bad?: boolean) => void;
  composerOpen: () => boolean;
  isDraftsFolder: (folderId: number) => boolean;
  hideOnRoleMove: boolean; // not in search, person, category and saved-search views
  hideOnMove: boolean; // a folder view
  inSnoozedBox: boolean;
  searching: boolean;
  openTicket: (id: number) => void;
  aiStatus: (s: AiQueueStatus) => void;
}

export function messageName(r: MessageRow | undefined, id: number): string {
  if (!r) return translate('mail.messageN', { id });
  return `${r.subject || translate('mail.noSubject')} · ${r.fromName || r.fromAddr}`;
}

const folderById = (accounts: AccountInfo[], id: number): { folder: FolderInfo; account: AccountInfo } | null => {
  for (const a of accounts) {
    const f = a.folders.find((x) => x.id === id);
    if (f) return { folder: f, account: a };
  }
  return null;
};

interface ItemResult {
  messageId?: number;
  ticketId?: number;
  ok?: boolean;
  skipped?: boolean;
  error?: string | null;
  local?: boolean;
  labelLocal?: boolean;
  categoriesLocal?: boolean;
  previous?: number | null;
}

const asItems = (v: unknown): ItemResult[] => (Array.isArray(v) ? (v as ItemResult[]) : []);

export function mailActions(env: ActionEnv) {
  const name = (id: number) => messageName(env.rowsById.get(id), id);

  // Moves to one folder; returns the moved ids with their source folders, and the failures.
  async function moveTo(ids: number[], targetId: number, hide: boolean) {
    const target = folderById(env.accounts, targetId);
    const toHide = hide ? ids.filter((id) => env.rowsById.get(id)?.folderId !== targetId) : [];
    env.hidden.hide(toHide);
    let results: unknown;
    try {
      results = await mailOps.messagesMove(ids, targetId);
    } catch (e) {
      env.hidden.show(toHide);
      throw e;
    }
    const out = moveOutcome(ids, results);
    env.hidden.show(out.reshow.filter((id) => toHide.includes(id)));
    const moved = out.moved
      .map((id) => ({ messageId: id, fromFolderId: env.rowsById.get(id)?.folderId ?? 0 }))
      .filter((m) => m.fromFolderId !== targetId);
    const failures: BulkFailure[] = out.failed.map((f) => ({
      name: name(f.messageId),
      error: f.skipped
        ? translate('mail.skippedOtherAccount', { account: target?.account.email ?? translate('mail.targetFolder') })
        : f.error || translate('mail.unknownError'),
    }));
    return { moved, failures, skipped: out.failed.filter((f) => f.skipped).length, target, hiddenIds: toHide };
  }

  const undoToast = (text: string, icon: string, moved: { messageId: number; fromFolderId: number }[]) => {
    if (!moved.length) return;
    const t = movedToast(text, moved);
    showToast({ ...t, icon, onUndone: () => env.reload() });
  };

  return {
    move: (ids: number[], targetId: number) =>
      env.run(translate('mail.bulkMoving'), async () => {
        const r = await moveTo(ids, targetId, env.hideOnMove);
        const folderName = r.target ? folderDisplayName(r.target.folder) : translate('sidebar.folderFallback');
        undoToast(translate('mail.movedNTo', { msgs: translatePlural('common.messages', r.moved.length), name: folderName }), 'folderMove', r.moved);
        env.reload();
        if (!r.failures.length) return null;
        if (r.skipped === r.failures.length)
          return { text: translate('mail.movedSkipped', { name: folderName, ok: ids.length - r.failures.length, total: ids.length, skipped: r.skipped }), failures: r.failures, bad: true };
        return itemReport(translate('mail.movedTo', { name: folderName }), ids.length, r.failures);
      }),

    toRole: (ids: number[], role: 'archive' | 'trash') => {
      if (ids.some((id) => env.isDraftsFolder(env.rowsById.get(id)?.folderId ?? -1)) && env.composerOpen()) {
        env.note(translate('mail.closeComposeFirst'), true);
        return Promise.resolve(false);
      }
      return env.run(translate('mail.bulkMoving'), async () => {
        const failures: BulkFailure[] = [];
        const byAccount = new Map<number, number[]>();
        let done = 0;
        for (const id of ids) {
          const r = env.rowsById.get(id);
          if (!r) {
            failures.push({ name: name(id), error: translate('mail.notOnList') });
            continue;
          }
          byAccount.set(r.accountId, [...(byAccount.get(r.accountId) ?? []), id]);
        }
        const movedAll: { messageId: number; fromFolderId: number }[] = [];
        for (const [accountId, list] of byAccount) {
          const account = env.accounts.find((a) => a.id === accountId);
          const folder = account ? roleFolder(account.folders, role) : undefined;
          if (!account || !folder) {
            const err = translate('mail.skippedNoRoleFolder', { account: account?.email ?? String(accountId), folder: translate(role === 'archive' ? 'mail.roleArchive' : 'mail.roleTrash') });
            for (const id of list) failures.push({ name: name(id), error: err });
            continue;
          }
          const already = list.filter((id) => env.rowsById.get(id)?.folderId === folder.id);
          done += already.length;
          const rest = list.filter((id) => !already.includes(id));
          if (!rest.length) continue;
          try {
            const r = await moveTo(rest, folder.id, env.hideOnRoleMove);
            movedAll.push(...r.moved);
            failures.push(...r.failures);
            done += rest.length - r.failures.length;
          } catch (e) {
            for (const id of rest) failures.push({ name: name(id), error: errorText(e) });
          }
        }
        const msgs = translatePlural('common.messages', movedAll.length);
        undoToast(translate(role === 'archive' ? 'mail.archivedN' : 'mail.trashedN', { msgs }), role, movedAll);
        env.reload();
        if (!failures.length) return null;
        return itemReport(translate(role === 'archive' ? 'mail.archived' : 'mail.trashed'), done + failures.length, failures);
      });
    },

    setFlags: async (ids: number[], change: { seen?: boolean; flagged?: boolean; label?: number }) => {
      try {
        const results = asItems(await mailOps.messagesSetFlags(ids, change));
        const failed = results.filter((r) => r.ok === false);
        if (failed.length) env.note(translate('mail.flagsFailed', { error: failed.map((f) => `${name(f.messageId ?? 0)}: ${f.error ?? translate('mail.unknownError')}`).join('; ') }), true);
        else if (change.label && results.some((r) => r.local || r.labelLocal)) env.note(translate('mail.localLabelNote'));
      } catch (e) {
        env.note(translate('mail.flagsFailed', { error: errorText(e) }), true);
      }
      env.reload();
    },

    setCategories: async (ids: number[], add: number[], remove: number[]) => {
      try {
        const results = asItems(await categoriesApi.setOnMessages(ids, add, remove));
        const failed = results.filter((r) => r.ok === false);
        if (failed.length) env.note(translate('mail.categoriesFailed', { error: failed.map((f) => f.error).join('; ') }), true);
        else if (add.length && results.some((r) => r.local || r.categoriesLocal)) env.note(translate('mail.localCategoryNote'));
      } catch (e) {
        env.note(translate('mail.categoriesFailed', { error: errorText(e) }), true);
      }
      env.reload();
    },

    snooze: (ids: number[], until: number | null) =>
      env.run(translate('shell.snooze'), async () => {
        const hide = !env.searching && (until !== null ? !env.inSnoozedBox : env.inSnoozedBox);
        const before = new Map(ids.map((id) => [id, env.rowsById.get(id)?.snoozedUntil ?? null]));
        if (hide) env.hidden.hide(ids);
        let results: ItemResult[];
        try {
          results = asItems(await snoozeApi.messages(ids, until));
        } catch (e) {
          env.hidden.show(ids);
          env.note(translate('shell.snoozeFailed', { error: errorText(e) }), true);
          return null;
        }
        const okIds = results.filter((r) => r.ok !== false).map((r) => r.messageId!).filter((x) => x !== undefined);
        const bad = ids.filter((id) => !okIds.includes(id));
        env.hidden.show(bad);
        if (bad.length) env.note(translate('shell.snoozeFailed', { error: results.find((r) => r.ok === false)?.error ?? translate('mail.unknownError') }), true);
        if (okIds.length) {
          const msgs = translatePlural('common.messages', okIds.length);
          showToast({
            text: until !== null ? translate('shell.snoozedN', { msgs, date: dateTime(until) }) : translate('shell.unsnoozedN', { msgs }),
            icon: 'calendar',
            undo: async () => {
              const now = Date.now() / 1000;
              const groups = new Map<string, number[]>();
              for (const id of okIds) {
                const prev = before.get(id) ?? null;
                const k = String(prev !== null && prev > now ? prev : null);
                groups.set(k, [...(groups.get(k) ?? []), id]);
              }
              for (const [k, list] of groups) await snoozeApi.messages(list, k === 'null' ? null : Number(k));
              env.hidden.show(okIds);
              env.reload();
              return null;
            },
          });
        }
        env.reload();
        return null;
      }),

    ticketPatch: (ids: number[], patch: { priority?: number; status?: string }, label: string) =>
      env.run(translate('mail.bulkChange'), async () => {
        const withTicket = ids.filter((id) => env.rowsById.get(id)?.ticketId);
        const failures: BulkFailure[] = ids.filter((id) => !withTicket.includes(id)).map((id) => ({ name: name(id), error: translate('mail.noTicketYet') }));
        const ticketIds = [...new Set(withTicket.map((id) => env.rowsById.get(id)!.ticketId!))];
        if (patch.status === 'closed') {
          const accountIds = new Set(withTicket.map((id) => env.rowsById.get(id)!.accountId));
          if (!(await confirmPermanentDelete(env.accounts.filter((a) => accountIds.has(a.id)), ticketIds.length))) return null;
        }
        if (ticketIds.length) {
          const results = asItems(await mailOps.ticketsBulkUpdate(ticketIds, patch));
          for (const r of results.filter((x) => x.ok === false)) failures.push({ name: translate('mail.ticketN', { id: r.ticketId ?? 0 }), error: r.error ?? translate('mail.unknownError') });
          if (patch.status === 'closed') {
            const closed: TicketBefore[] = results.filter((r) => r.ok !== false && r.ticketId).map((r) => ({ id: r.ticketId!, status: 'open' }));
            if (closed.length) showToast(closedToast(closed));
          }
        }
        env.reload();
        if (patch.status === 'closed' && !failures.length) return null;
        return itemReport(label, ids.length, failures, patch.status === 'closed');
      }),

    createTickets: (ids: number[]) =>
      env.run(translate('mail.bulkTickets'), async () => {
        const failures: BulkFailure[] = [];
        const made: number[] = [];
        for (const id of ids) {
          try {
            const r = (await mailOps.ticketFromMessage(id)) as { ticketId?: number; id?: number } | number;
            const tid = typeof r === 'number' ? r : (r?.ticketId ?? r?.id);
            if (tid) made.push(tid);
          } catch (e) {
            failures.push({ name: name(id), error: errorText(e) });
          }
        }
        env.reload();
        const report = itemReport(translate('mail.ticketsFromMessages'), ids.length, failures)!;
        if (made.length === 1) report.action = { label: translate('mail.openTicket'), run: () => env.openTicket(made[0]) };
        return report;
      }),

    assessAi: (ids: number[]) =>
      env.run(translate('mail.bulkAi'), async () => {
        const ticketIds = [...new Set(ids.map((id) => env.rowsById.get(id)?.ticketId).filter((t): t is number => !!t))];
        const failures = ids.filter((id) => !env.rowsById.get(id)?.ticketId).map((id) => ({ name: name(id), error: translate('mail.noTicketYet') }));
        if (ticketIds.length) env.aiStatus((await ai.analyzeTickets(ticketIds)) as AiQueueStatus);
        return { text: translate('mail.sentToAi', { n: ticketIds.length }), failures, bad: failures.length > 0 };
      }),

    addSender: async (id: number) => {
      try {
        const r = (await clients.senderAdd(id)) as { name?: string; email?: string; companyName?: string | null };
        const who = !r.name || r.name === r.email ? (r.email ?? '') : `${r.name} <${r.email}>`;
        env.note(r.companyName ? translate('mail.inDirectoryCompany', { who, company: r.companyName }) : translate('mail.inDirectory', { who }));
      } catch (e) {
        env.note(translate('mail.addToDirectoryFailed', { error: errorText(e) }), true);
      }
    },
  };
}

export type MailActions = ReturnType<typeof mailActions>;
