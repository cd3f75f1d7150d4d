// The mail view: for the selection made in the sidebar, the message list (head, toolbar, filters,
// the windowed rows, footers) in the middle column and the open message on the right. It pages,
// filters and searches, groups by date, selects several rows and runs the bulk actions, and
// offers the mail keys and palette entries.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { categories as categoriesApi, core, mailOps, snooze as snoozeApi } from '../api';
import { mailFocusSlot, mailSearchSlot, useWindowEvent } from '../api/windowEvents';
import { useApp, type MailSelection } from '../frame/AppContext';
import { publishContext } from '../settings/currentContext';
import { FolderPicker, folderBreadcrumbs, folderDisplayName, FolderIcon, roleFolder, type AccountInfo, type FolderInfo } from '../folders/core';
import { localeTag, translate, translatePlural, uiLanguage } from '../i18n';
import { collapsedGroups, groupByDate, listAll, setCollapsedGroups, setGroupByDate, setListAll } from '../prefs';
import { AttachmentList, type MessageAttachment } from '../attachments';
import { categoryStore, criteriaFromView, openSavedSearchEditor, savedSearchStore, summaryText, useCategories, useFavorites, useSavedSearches } from '../saved';
import { registerContextActions, type ContextAction } from '../shell/CommandPalette';
import { Icon } from '../shell/Icon';
import { keyPlace, listKey } from '../shell/listKeys';
import { isApple, keyLine, matches, modalOpen, registerKeys } from '../shell/shortcuts';
import { AiStatusBox, BulkBar, BulkReportLine, MoveProgressBar, SnoozeMenu, checkboxClick, rowClick, shrinkSelection, useBulkRunner, type AiQueueStatus, type CloseAccount, type Selection, type SnoozeMenuHandle, type SnoozeOption } from '../shared';
import { mailActions } from './actions';
import { boundaries, groupRows, kGroupKeys, periodHeading, weekStart } from './dates';
import { FilterChips, FilterMenu } from './FilterMenu';
import { labelName } from './labels';
import { HiddenRows, filterActive, shownRows, stabilize, type ListItem } from './listModel';
import { Menu } from './Menu';
import { MessageList, type ListHandle, type RowContext } from './MessageList';
import { Reader, type ReplyMode } from './Reader';
import { groupHead, selectionState } from './selection';
import type { Category, MailFilter, MessageRecord, MessageRow, Scope } from './types';
import { kAllPages, kPageSize, usePagedList } from './usePagedList';
import { openCategoriesManager } from '../categories';
import { composeEditing, openCompose } from '../compose';
import './mail.css';

const kBoxes = ['inbox', 'flagged', 'vip', 'sent', 'snoozed'];
const kBoxNames: Record<string, string> = { inbox: 'sidebar.boxInbox', flagged: 'sidebar.boxFlagged', vip: 'sidebar.boxVip', sent: 'sidebar.boxSent', snoozed: 'sidebar.boxSnoozed' };
export const kDragType = 'application/x-torvelle-messages';

type Acc = AccountInfo & CloseAccount & { name?: string };

// The value 300 ms after its last change; a new `resetKey` (another selection) takes the value at
// once, so one view's search text never reaches the next view's first fetch.
function useDebounced<T>(value: T, ms: number, resetKey: string): T {
  const [v, setV] = useState(value);
  const [key, setKey] = useState(resetKey);
  if (key !== resetKey) {
    setKey(resetKey);
    setV(value);
  }
  useEffect(() => {
    const t = window.setTimeout(() => setV(value), ms);
    return () => window.clearTimeout(t);
  }, [value, ms]);
  return key !== resetKey ? value : v;
}

function useTick(ms: number): number {
  const [t, setT] = useState(() => Date.now());
  useEffect(() => {
    const i = window.setInterval(() => setT(Date.now()), ms);
    return () => window.clearInterval(i);
  }, [ms]);
  return t;
}

// The scope the list command takes for a selection; null when the selection shows no list.
export function scopeOf(sel: MailSelection): Scope | 'search' | null {
  if (sel === null || sel === undefined) return null;
  if (typeof sel === 'number') return sel;
  if (sel === 'search') return 'search';
  if (typeof sel === 'string') return kBoxes.includes(sel) ? sel : null;
  return sel as Scope;
}

export function MailView({ selection }: { selection: MailSelection }) {
  const app = useApp();
  const accounts = app.accounts as unknown as Acc[];
  const scope = scopeOf(selection);
  const selKey = JSON.stringify(selection);
  const folderEntry = useMemo(() => {
    if (typeof scope !== 'number') return null;
    for (const a of accounts) {
      const f = a.folders.find((x) => x.id === scope);
      if (f) return { folder: f, account: a };
    }
    return null;
  }, [scope, accounts]);
  const folder = folderEntry?.folder ?? null;
  const search = scope === 'search';
  // The user's own lists: a group, category or saved search shows only while it exists.
  const favs = useFavorites();
  const savedList = useSavedSearches();
  const catList = useCategories();
  const selState = selectionState(scope, {
    group: { loaded: favs.loaded, has: (id) => !!favs.byId(id) },
    category: { loaded: categoryStore.loaded, has: (id) => catList.some((c) => c.id === id) },
    saved: { loaded: savedSearchStore.loaded, has: (id) => savedList.some((x) => x.id === id) },
  });
  const own = scope !== null && typeof scope === 'object' ? scope : null;
  const group = own && 'group' in own ? favs.byId(own.group) : undefined;
  const savedSearch = own && 'saved' in own ? savedList.find((x) => x.id === own.saved) : undefined;
  const category = own && 'category' in own ? catList.find((c) => c.id === own.category) : undefined;

  const [queryText, setQueryText] = useState(() => (search ? (mailSearchSlot.takePending() ?? '') : ''));
  // Another selection starts without the previous view's text (a search keeps the handed-over one).
  const [textSel, setTextSel] = useState(selKey);
  let shownText = queryText;
  if (textSel !== selKey) {
    setTextSel(selKey);
    const handed = search ? mailSearchSlot.takePending() : undefined;
    shownText = search ? (handed ?? queryText) : '';
    setQueryText(shownText);
  }
  const query = useDebounced(shownText.trim(), 300, selKey);
  const [filter, setFilter] = useState<MailFilter>({});
  const [includeTrash, setIncludeTrash] = useState(false);
  const [attSearch, setAttSearch] = useState<boolean | null>(null);
  const [attGen, setAttGen] = useState(0);
  const [pages, setPages] = useState(1);
  const [openId, setOpenId] = useState<number | null>(null);
  const [sel, setSel] = useState<Selection<number>>({ checked: [], anchor: null });
  // The assistant's context: the folder in view, the checked messages and the open one.
  const contextAccount = folderEntry?.account.id ?? null;
  const contextFolder = folder?.id ?? null;
  useEffect(() => {
    publishContext({ accountId: contextAccount, folderId: contextFolder, messageIds: sel.checked, openMessageId: openId });
  }, [contextAccount, contextFolder, sel.checked, openId]);
  useEffect(() => () => publishContext({}), []);
  const [picking, setPicking] = useState(false);
  const [, setHiddenTick] = useState(0);
  const hidden = useMemo(() => new HiddenRows(() => setHiddenTick((t) => t + 1)), []);
  const [note, setNote] = useState<{ text: string; bad: boolean } | null>(null);
  const [aiBox, setAiBox] = useState<AiQueueStatus | null>(null);
  const [grouping, setGrouping] = useState(groupByDate);
  const [alwaysAll, setAlwaysAll] = useState(listAll);
  const [collapsed, setCollapsed] = useState<string[]>(() => collapsedGroups(selKey));
  const [ticketOnReply, setTicketOnReply] = useState(true);
  const [replyError, setReplyError] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ row: MessageRow; x: number; y: number } | null>(null);
  const [cats, setCats] = useState<Category[]>([]);
  const [pagesBeforeAll, setPagesBeforeAll] = useState<number | null>(null);
  const listRef = useRef<ListHandle>(null);
  const snoozeRef = useRef<SnoozeMenuHandle>(null);
  const runner = useBulkRunner();
  const now = useTick(60_000);
  const focusRequest = useRef<{ folderId: number; messageId: number } | null>(null);

  useWindowEvent('group-by-date', () => setGrouping(groupByDate()));
  useEffect(() => {
    categoriesApi.list().then((c: Category[]) => setCats(Array.isArray(c) ? c : []), () => setCats([]));
  }, []);
  useEffect(() => {
    if (!search || attSearch !== null) return;
    core.attachmentSearchGet().then((v: unknown) => setAttSearch(typeof v === 'boolean' ? v : !!(v as { enabled?: boolean })?.enabled), () => undefined);
  }, [search, attSearch]);

  // A new selection starts over.
  const firstSel = useRef(true);
  useEffect(() => {
    if (firstSel.current) {
      firstSel.current = false;
      return;
    }
    setOpenId(null);
    setSel({ checked: [], anchor: null });
    hidden.clear();
    setPages(1);
    setFilter({});
    setNote(null);
    setCollapsed(collapsedGroups(selKey));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selKey]);
  // A search handed over while the view shows: the selection turns to search right after.
  useEffect(() => mailSearchSlot.receive((q) => setQueryText(q)), []);
  useEffect(
    () =>
      mailFocusSlot.receive((v) => {
        const d = v as { folderId?: number; messageId?: number };
        if (typeof d?.messageId === 'number' && typeof d.folderId === 'number') focusRequest.current = { folderId: d.folderId, messageId: d.messageId };
      }),
    [],
  );

  // What is usable: a watched folder, a box, the other kinds, or a search of 2 characters.
  const usable = scope !== null && selState === 'ok' && (search ? query.length >= 2 : typeof scope === 'number' ? !!folder?.watch : true);
  useEffect(() => setPages(1), [query, JSON.stringify(filter), includeTrash, attGen]); // eslint-disable-line react-hooks/exhaustive-deps
  const list = usePagedList(
    { scope: scope ?? 'inbox', query: search ? query : query || null, filter, includeTrash, usable, generation: attGen },
    pages,
    () => {
      if (alwaysAll && !search) setPages(kAllPages);
    },
  );

  const cache = useRef(new Map<number, { key: string; row: MessageRow }>());
  const rows = useMemo(() => {
    const s = stabilize(cache.current, list.rows);
    cache.current = s.cache;
    return s.rows;
  }, [list.rows]);
  const rowsById = useMemo(() => new Map(rows.map((r) => [r.id, r])), [rows]);
  useEffect(() => {
    if (list.loading) return;
    hidden.shrinkTo(rows.map((r) => r.id));
    setSel((s) => shrinkSelection(s, rows.map((r) => r.id)));
  }, [rows, list.loading, hidden]);

  const openRowRef = useRef<MessageRow | null>(null);
  const openRow = openId !== null ? (rowsById.get(openId) ?? (openRowRef.current?.id === openId ? openRowRef.current : null)) : null;
  openRowRef.current = openRow;
  const shown = useMemo(() => shownRows(rows, hidden, filter, openRow), [rows, hidden, hidden.size, filter, openRow]); // eslint-disable-line react-hooks/exhaustive-deps

  // Groups and the keyboard order (collapsed groups left out, except the open row).
  const grouped = grouping && !search;
  const lang = uiLanguage();
  const bounds = useMemo(() => boundaries(now, weekStart(lang)), [now, lang]);
  const { items, order } = useMemo(() => {
    const out: ListItem[] = [];
    const ids: number[] = [];
    if (!grouped) {
      for (const r of shown) {
        out.push({ kind: 'row', row: r, group: null });
        ids.push(r.id);
      }
      return { items: out, order: ids };
    }
    for (const g of groupRows(shown, bounds)) {
      const shut = collapsed.includes(g.key);
      out.push({ kind: 'head', key: g.key, count: g.rows.length, collapsed: shut });
      for (const r of g.rows) {
        if (shut && r.id !== openId) continue;
        out.push({ kind: 'row', row: r, group: g.key });
        ids.push(r.id);
      }
    }
    return { items: out, order: ids };
  }, [shown, grouped, bounds, collapsed, openId]);
  const groupKeys = useMemo(() => items.filter((i) => i.kind === 'head').map((i) => (i as { key: string }).key), [items]);

  const toggleGroup = useCallback(
    (key: string, all: boolean) => {
      setCollapsed((c) => {
        let next: string[];
        if (all) next = c.includes(key) ? [] : groupKeys;
        else next = c.includes(key) ? c.filter((k) => k !== key) : [...c, key];
        setCollapsedGroups(selKey, next);
        return next;
      });
    },
    [groupKeys, selKey],
  );
  const groupTitle = useCallback((key: string) => (kGroupKeys[key] ? translate(kGroupKeys[key]) : (periodHeading(key, localeTag()) ?? key)), []);

  // Accounts in scope, sent detection, roles.
  const scopeAccounts = useMemo(() => (folderEntry ? [folderEntry.account] : accounts), [folderEntry, accounts]);
  const folderOf = useCallback((id: number): FolderInfo | undefined => {
    for (const a of accounts) {
      const f = a.folders.find((x) => x.id === id);
      if (f) return f;
    }
    return undefined;
  }, [accounts]);
  const archiveFolders = scopeAccounts.map((a) => roleFolder(a.folders, 'archive')).filter(Boolean) as FolderInfo[];
  const trashFolders = scopeAccounts.map((a) => roleFolder(a.folders, 'trash')).filter(Boolean) as FolderInfo[];
  const inTrash = folder?.role === 'trash';
  const inArchive = folder?.role === 'archive';
  const multiFolder = typeof scope !== 'number';
  const ctx: RowContext = useMemo(
    () => ({
      search,
      multiFolder,
      folderLine: !search && (scope !== null && typeof scope === 'object' ? 'category' in scope || 'saved' in scope || 'group' in scope : false),
      isSent: (r) => scope === 'sent' || folder?.role === 'sent' || (typeof scope !== 'number' && scope !== 'inbox' && folderOf(r.folderId)?.role === 'sent'),
      accountTone: (id) => {
        const i = accounts.findIndex((a) => a.id === id);
        return i < 0 ? null : { email: accounts[i].email, tone: i % 5 };
      },
      folderName: (id) => {
        const f = folderOf(id);
        return f ? folderDisplayName(f) : '';
      },
      categories: new Map(cats.map((c) => [c.id, c])),
    }),
    [search, multiFolder, scope, folder, folderOf, accounts, cats],
  );

  // Targets: the selection, else the open message.
  const targets = sel.checked.length ? sel.checked : openId !== null ? [openId] : [];
  const targetRows = targets.map((id) => rowsById.get(id) ?? (id === openId ? openRow : undefined)).filter((r): r is MessageRow => !!r);
  const busy = runner.busy !== null;

  const actions = useMemo(
    () =>
      mailActions({
        accounts,
        rowsById: new Map([...rowsById, ...(openRow ? [[openRow.id, openRow] as [number, MessageRow]] : [])]),
        hidden,
        reload: list.reload,
        run: runner.run,
        note: (text, bad = false) => setNote({ text, bad }),
        composerOpen: composeEditing,
        isDraftsFolder: (id) => folderOf(id)?.role === 'drafts',
        hideOnRoleMove: !search && !(scope !== null && typeof scope === 'object' && ('vip' in scope || 'category' in scope || 'saved' in scope)),
        hideOnMove: typeof scope === 'number',
        inSnoozedBox: scope === 'snoozed',
        searching: !!query,
        openTicket: app.openTicket,
        aiStatus: setAiBox,
      }),
    [accounts, rowsById, openRow, hidden, list.reload, runner.run, folderOf, search, scope, query, app.openTicket],
  );

  const open = useCallback(
    (id: number) => {
      const prev = openRowRef.current;
      if (prev && prev.id !== id && prev.reminder) snoozeApi.ackMessage(prev.id).catch(() => undefined);
      setOpenId(id);
      setReplyError(null);
      setTicketOnReply(true);
      const r = rowsById.get(id);
      if (r && grouped) {
        const g = groupRows([r], bounds)[0]?.key;
        if (g && collapsed.includes(g)) toggleGroup(g, false);
      }
    },
    [rowsById, grouped, bounds, collapsed, toggleGroup],
  );
  useEffect(
    () => () => {
      const r = openRowRef.current;
      if (r?.reminder) snoozeApi.ackMessage(r.id).catch(() => undefined);
    },
    [],
  );

  // A focus request for the chosen folder: open it when loaded, else load the whole list once.
  useEffect(() => {
    const req = focusRequest.current;
    if (!req || list.loading || !list.loaded || typeof scope !== 'number' || req.folderId !== scope) return;
    if (rowsById.has(req.messageId)) {
      focusRequest.current = null;
      open(req.messageId);
      window.setTimeout(() => listRef.current?.scrollToRow(req.messageId), 0);
    } else if (list.more && pages < kAllPages) setPages(kAllPages);
    else focusRequest.current = null;
  }, [list.loading, list.loaded, list.more, rowsById, scope, pages, open]);

  const flags = (ids: number[], change: { seen?: boolean; flagged?: boolean; label?: number }) => void actions.setFlags(ids, change);
  const toggleFlag = () => targets.length && flags(targets, { flagged: !targetRows.every((r) => r.flagged) });
  const toggleRead = () => targets.length && flags(targets, { seen: !targetRows.every((r) => r.seen) });
  const setLabel = (n: number) => {
    if (!targets.length) return;
    const single = targetRows.length === 1 ? targetRows[0].label ?? 0 : -1;
    flags(targets, { label: n !== 0 && single === n ? 0 : n });
  };
  const canTrash = trashFolders.length > 0 && !inTrash;
  const canArchive = archiveFolders.length > 0 && !inArchive;

  const reply = async (row: MessageRow, mode: ReplyMode, withAi: boolean) => {
    setReplyError(null);
    if (mode !== 'forward' && !row.ticketId && row.noTicketReason && ticketOnReply) {
      try {
        await mailOps.ticketFromMessage(row.id);
      } catch (e) {
        setReplyError(translate('mail.replyTicketFailed', { error: String((e as Error)?.message ?? e) }));
      }
    }
    openCompose({ source: { messageId: row.id, mode }, aiPrompt: withAi });
  };

  const snoozedUntil = targetRows.length && targetRows.every((r) => (r.snoozedUntil ?? 0) * 1000 > Date.now()) ? Math.min(...targetRows.map((r) => r.snoozedUntil!)) : null;
  const presetSnooze = async (preset: 'later' | 'tomorrow') => {
    try {
      const opts = (await snoozeApi.options()) as SnoozeOption[];
      const o = opts.find((x) => x.preset === preset);
      if (o) void actions.snooze(targets, o.until);
    } catch {
      // the preset could not be read: nothing is snoozed
    }
  };

  // Keys.
  const state = useRef({ order, openId, sel, targets, busy, usable, canTrash });
  state.current = { order, openId, sel, targets, busy, usable, canTrash };
  const handlers = useRef({ toggleFlag, toggleRead, setLabel, actions, reply, openRow, presetSnooze });
  handlers.current = { toggleFlag, toggleRead, setLabel, actions, reply, openRow, presetSnooze };
  useEffect(
    () =>
      registerKeys((e) => {
        const s = state.current;
        if (!s.usable) return false;
        const h = handlers.current;
        const used = listKey(e, keyPlace(e.target), {
          ids: s.order,
          current: s.openId,
          focused: listRef.current?.focusedId() ?? null,
          checkable: true,
          open: (id) => {
            open(id);
            listRef.current?.scrollToRow(id);
          },
          focusItem: (id) => listRef.current?.focusRow(id),
          focusPane: () => document.querySelector<HTMLElement>('.reader')?.focus(),
          extendSelection: (from, to) => setSel((x) => ({ checked: [...new Set([...x.checked, from, to])], anchor: x.anchor ?? from })),
          toggle: (id) => setSel((x) => checkboxClick(x, id, false, s.order)),
          selectAll: () => setSel({ checked: [...s.order], anchor: s.order[0] ?? null }),
          clearSelection: () => setSel({ checked: [], anchor: null }),
        }, modalOpen());
        if (used) return true;
        if (e.ctrlKey || e.metaKey || e.altKey || s.busy) return false;
        const ids = s.targets;
        const single = s.sel.checked.length === 0 && h.openRow;
        if (matches(e, 'mail.flag')) return (h.toggleFlag(), true);
        if (matches(e, 'mail.read')) return (h.toggleRead(), true);
        if (matches(e, 'mail.label')) return (h.setLabel(Number(e.code.replace('Digit', ''))), true);
        if (matches(e, 'mail.noLabel')) return (h.setLabel(0), true);
        if (matches(e, 'mail.delete')) {
          if (s.canTrash && ids.length) void h.actions.toRole(ids, 'trash');
          return true;
        }
        if (matches(e, 'mail.reply') && single) return (void h.reply(single, 'replyAll', false), true);
        if (matches(e, 'mail.replySender') && single) return (void h.reply(single, 'reply', false), true);
        if (matches(e, 'mail.forward') && single) return (void h.reply(single, 'forward', false), true);
        if (matches(e, 'mail.snooze') && ids.length) return (snoozeRef.current?.open(), true);
        if (matches(e, 'mail.makeTicket') && ids.length) return (void h.actions.createTickets(ids), true);
        for (const p of [1, 2, 3, 4]) if (matches(e, `ticket.prio${p}`) && ids.length) return (void h.actions.ticketPatch(ids, { priority: p }, translate('mail.patchPriority', { priority: String(p) })), true);
        if (matches(e, 'ticket.close') && ids.length) return (void h.actions.ticketPatch(ids, { status: 'closed' }, translate('mail.patchClosed')), true);
        if (matches(e, 'ticket.waiting') && ids.length) return (void h.actions.ticketPatch(ids, { status: 'waiting' }, translate('mail.patchStatus', { status: translate('shell.statusWaiting') })), true);
        return false;
      }),
    [open],
  );

  // Palette entries.
  useEffect(() => {
    if (busy || !targets.length) return;
    const several = targets.length > 1 ? ` (${translatePlural('common.messages', targets.length)})` : '';
    const single = sel.checked.length === 0 ? openRow : null;
    const acts: ContextAction[] = [];
    if (single) {
      acts.push({ id: 'mail.replyAll', label: translate('mail.cmdReply'), keys: 'R', run: () => void reply(single, 'replyAll', false) });
      acts.push({ id: 'mail.forward', label: translate('mail.forward'), keys: 'F', run: () => void reply(single, 'forward', false) });
    }
    if (canArchive) acts.push({ id: 'mail.cmdArchive', label: translate('mail.cmdArchive') + several, icon: 'archive', run: () => void actions.toRole(targets, 'archive') });
    if (canTrash) acts.push({ id: 'mail.cmdTrash', label: translate('mail.cmdTrash') + several, icon: 'trash', keys: keyLine('mail.delete'), run: () => void actions.toRole(targets, 'trash') });
    acts.push({ id: 'mail.makeTicket', label: translate('mail.makeTicket') + several, keys: 'T', run: () => void actions.createTickets(targets) });
    acts.push({ id: 'shell.cmdSnoozePick', label: translate('shell.cmdSnoozePick'), keys: 'H', run: () => snoozeRef.current?.open() });
    acts.push({ id: 'shell.cmdSnoozeLater', label: translate('shell.cmdSnoozeLater') + several, run: () => void presetSnooze('later') });
    acts.push({ id: 'shell.cmdSnoozeTomorrow', label: translate('shell.cmdSnoozeTomorrow') + several, run: () => void presetSnooze('tomorrow') });
    if (targetRows.some((r) => (r.snoozedUntil ?? 0) * 1000 > Date.now())) acts.push({ id: 'shell.snoozeCancel', label: translate('shell.snoozeCancel'), run: () => void actions.snooze(targets, null) });
    acts.push({ id: 'mail.flag', label: translate(targetRows.every((r) => r.flagged) ? 'mail.unflag' : 'mail.flag') + several, keys: 'O', run: toggleFlag });
    acts.push({ id: 'mail.read', label: translate(targetRows.every((r) => r.seen) ? 'mail.markUnreadPl' : 'mail.markReadPl') + several, keys: 'M', run: toggleRead });
    return registerContextActions('mail', () => acts);
  });

  // Row interaction.
  const onRowClick = useCallback(
    (id: number, e: ReactMouseEvent) => {
      const r = rowClick(sel, id, { mod: isApple() ? e.metaKey : e.ctrlKey, shift: e.shiftKey }, order, openId);
      setSel(r.selection);
      if (r.open !== null) open(r.open);
    },
    [sel, order, openId, open],
  );
  const selRef = useRef(sel);
  selRef.current = sel;
  const orderRef = useRef(order);
  orderRef.current = order;
  const onCheckbox = useCallback((id: number, shift: boolean) => setSel((s) => checkboxClick(s, id, shift, orderRef.current)), []);
  const onContextMenu = useCallback((row: MessageRow, x: number, y: number) => setMenu({ row, x: Math.min(x, window.innerWidth - 240), y: Math.min(y, window.innerHeight - 140) }), []);
  const onDragStart = useCallback(
    (row: MessageRow, e: DragEvent) => {
      const checked = selRef.current.checked;
      const ids = checked.includes(row.id) ? checked : [row.id];
      e.dataTransfer.setData(kDragType, JSON.stringify({ accountId: row.accountId, ids, folder: row.folderId }));
      e.dataTransfer.effectAllowed = 'move';
      if (ids.length > 1) {
        const badge = document.createElement('div');
        badge.className = 'dragbadge';
        badge.textContent = translatePlural('common.messages', ids.length);
        document.body.appendChild(badge);
        e.dataTransfer.setDragImage(badge, 10, 10);
        window.setTimeout(() => badge.remove(), 0);
      }
    },
    [],
  );
  const nearEnd = useCallback(() => {
    if (list.more && !list.loading && pages < kAllPages) setPages((p) => p + 1);
  }, [list.more, list.loading, pages]);

  const selectAllMatching = () => {
    setPagesBeforeAll(pages);
    setPages(kAllPages);
    pendingSelectAll.current = true;
  };
  const pendingSelectAll = useRef(false);
  useEffect(() => {
    if (!pendingSelectAll.current || list.loading) return;
    pendingSelectAll.current = false;
    setSel({ checked: [...order], anchor: order[0] ?? null });
  }, [list.loading, order]);
  useEffect(() => {
    if (sel.checked.length === 0 && pagesBeforeAll !== null) {
      setPages(pagesBeforeAll);
      setPagesBeforeAll(null);
    }
  }, [sel.checked.length, pagesBeforeAll]);

  // --- rendering ----------------------------------------------------------------------------
  const anyFilter = filterActive(filter);
  const canSaveSearch = !(own && 'saved' in own);
  const saveSearch = () => openSavedSearchEditor(criteriaFromView({ search: queryText, selection, folderAccount: folderEntry?.account.id ?? null, filters: filter }));
  const savedNames = {
    accountEmail: (id: number) => accounts.find((a) => a.id === id)?.email,
    folderName: (id: number) => {
      const f = folderOf(id);
      return f ? folderDisplayName(f) : undefined;
    },
    categoryName: (id: number) => catList.find((c) => c.id === id)?.name,
  };
  const moveExclude = folder ? [folder.id] : [];
  const singleTarget = targetRows.length === 1 ? targetRows[0] : null;
  const allFlagged = targetRows.length > 0 && targetRows.every((r) => r.flagged);
  const allRead = targetRows.length > 0 && targetRows.every((r) => r.seen);
  const keywordsRefused = (folder ?? (singleTarget ? folderOf(singleTarget.folderId) : undefined))?.keywords === false;

  const head = (() => {
    const total = search ? shown.length : (folder?.total ?? shown.length);
    const unread = folder?.unread ?? 0;
    const suffix = (unread > 0 ? translate('mail.unreadSuffix', { n: unread }) : '') + (query || anyFilter ? translate('mail.matchesSuffix', { n: `${shown.length}${list.more ? '+' : ''}` }) : '');
    if (search)
      return (
        <div className="list-head">
          <h1>{translate('mail.searchAll')}</h1>
          <input
            type="search"
            className="search"
            autoFocus
            placeholder={translate('mail.searchAllPlaceholder')}
            aria-label={translate('mail.searchAllAria')}
            title={translate('mail.searchAllTitle')}
            value={queryText}
            onChange={(e) => setQueryText(e.target.value)}
          />
          <label className="check" title={translate('mail.includeTrashTitle')}>
            <input type="checkbox" checked={includeTrash} onChange={(e) => setIncludeTrash(e.target.checked)} /> {translate('mail.includeTrash')}
          </label>
          <label className="check" title={translate('mail.inAttachmentsTitle')}>
            <input
              type="checkbox"
              disabled={attSearch === null}
              checked={!!attSearch}
              onChange={(e) => {
                const v = e.target.checked;
                core.attachmentSearchSet(v).then(() => {
                  setAttSearch(v);
                  setAttGen((g) => g + 1);
                }, () => undefined);
              }}
            />{' '}
            {translate('mail.inAttachments')}
          </label>
          {usable && list.loaded && (
            <span className="count">{shown.length === 0 ? translate('mail.noResults') : translatePlural('mail.results', shown.length) + (list.more ? '+' : '')}</span>
          )}
          {usable && (
            <button type="button" className="link" title={translate('mail.saveSearchTitle')} onClick={saveSearch}>
              {translate('mail.saveSearch')}
            </button>
          )}
          {list.withoutBody ? <p className="hint" title={translate('mail.withoutBodyTitle')}>{translatePlural('mail.withoutBody', list.withoutBody)}</p> : null}
          {list.indexPending > 0 && <p className="hint">{translate('mail.indexPending', { msgs: translatePlural('common.messages', list.indexPending) })}</p>}
        </div>
      );
    const viewSwitch = (
      <span className="seg" role="group" aria-label={translate('mail.listView')}>
        <button type="button" className={grouping ? 'secondary on' : 'secondary'} aria-pressed={grouping} title={translate('mail.groupByDateTitle')} onClick={() => (setGroupByDate(true), setGrouping(true))}>
          {translate('mail.viewByDate')}
        </button>
        <button type="button" className={!grouping ? 'secondary on' : 'secondary'} aria-pressed={!grouping} onClick={() => (setGroupByDate(false), setGrouping(false))}>
          {translate('mail.viewFlat')}
        </button>
        {grouped && groupKeys.length > 1 && (
          <button
            type="button"
            className="link"
            title={translate(collapsed.length >= groupKeys.length ? 'mail.groupsExpandAllTitle' : 'mail.groupsCollapseAllTitle')}
            onClick={() => {
              const next = collapsed.length >= groupKeys.length ? [] : groupKeys;
              setCollapsed(next);
              setCollapsedGroups(selKey, next);
            }}
          >
            {translate(collapsed.length >= groupKeys.length ? 'mail.groupsExpandAll' : 'mail.groupsCollapseAll')}
          </button>
        )}
      </span>
    );
    if (folder && folderEntry)
      return (
        <div className="list-head">
          {folderBreadcrumbs(folder) && <div className="crumbs">{folderBreadcrumbs(folder)}</div>}
          <h1 title={folder.name}>
            <FolderIcon folder={folder} /> {folderDisplayName(folder)}
            {folder.mode === 'headers' && <span className="pill tone-muted" title={translate('mail.headersModeTitle')}>{translate('sidebar.modeHeaders')}</span>}
          </h1>
          {viewSwitch}
          <div className="sub">
            {folderEntry.account.email} · {translatePlural('common.messages', total)}
            {suffix}
          </div>
        </div>
      );
    const totals = (n: number, unreadN: number, more = false) =>
      translatePlural('common.messages', n) + (more ? '+' : '') + (unreadN > 0 ? translate('mail.unreadSuffix', { n: unreadN }) : '') + (query || anyFilter ? translate('mail.matchesSuffix', { n: `${shown.length}${list.more ? '+' : ''}` }) : '');
    if (group) {
      const h = groupHead(group, accounts);
      return (
        <div className="list-head" title={h.title}>
          <h1>
            {group.emoji ? <span className="fav-emoji">{group.emoji}</span> : <Icon name="star" />} {group.name}
          </h1>
          {viewSwitch}
          <div className="sub">
            {totals(group.total, group.unread)} · {translatePlural('mail.folders', h.watched)}
            {h.accounts > 1 && ` ${translatePlural('mail.fromAccounts', h.accounts)}`}
          </div>
        </div>
      );
    }
    if (savedSearch) {
      const summary = summaryText(savedSearch, savedNames);
      return (
        <div className="list-head" title={`${translate('mail.savedListTitle')}\n${summary}`}>
          <h1>
            <Icon name="search" /> {savedSearch.name}
            <button type="button" className="icon-btn" title={translate('mail.savedEditTitle')} aria-label={translate('mail.savedEditTitle')} onClick={() => openSavedSearchEditor({ search: savedSearch })}>
              <Icon name="filter" />
            </button>
          </h1>
          {viewSwitch}
          <div className="sub">
            {summary}
            {typeof savedSearch.totalCount === 'number' && ` · ${totals(savedSearch.totalCount, savedSearch.unreadCount ?? 0)}`}
          </div>
        </div>
      );
    }
    if (category)
      return (
        <div className="list-head" title={translate('mail.categoryListTitle')}>
          <h1 title={translate('mail.categoryChip', { name: category.name })}>
            <span className="catdot" ref={(el) => void (el && (el.style.background = category.color || ''))} /> {category.name}
          </h1>
          {viewSwitch}
          <div className="sub">
            {totals(category.total, category.unread)} · {translate('mail.categoryAllAccounts')}
          </div>
        </div>
      );
    const boxName = typeof scope === 'string' && kBoxNames[scope] ? translate(kBoxNames[scope]) : '';
    return (
      <div className="list-head">
        <h1>{boxName || translate('shell.navMail')}</h1>
        {viewSwitch}
        <div className="sub">
          {translatePlural('common.messages', shown.length)}
          {list.more ? '+' : ''}
          {suffix}
          {scope === 'snoozed' && ` · ${translate('mail.snoozedSub')}`}
        </div>
      </div>
    );
  })();

  const toolbar = (
    <div className="toolbar" role="toolbar" aria-label={translate('mail.toolbar')}>
      <FilterMenu filter={filter} setFilter={setFilter} categories={cats} />
      <Menu label={<Icon name="more" />} ariaLabel={translate('common.more')} title={translate('common.more')} className="icon-btn">
        {(close) => (
          <>
            <button type="button" role="menuitem" className="menu-item" disabled={!targets.length || busy} onClick={() => (close(), toggleRead())}>
              {translate(allRead ? 'mail.markUnreadPl' : 'mail.markReadPl')} <kbd>M</kbd>
            </button>
            <button type="button" role="menuitem" className="menu-item" disabled={!targets.length || busy} onClick={() => (close(), void actions.createTickets(targets))}>
              {translate('mail.makeTicket')} <kbd>T</kbd>
            </button>
            <button type="button" role="menuitem" className="menu-item" disabled={!targets.length || busy} title={translate('shell.snoozeTitle')} onClick={() => (close(), snoozeRef.current?.open())}>
              {translate('shell.cmdSnoozePick')} <kbd>H</kbd>
            </button>
            {openRow && !sel.checked.length && (
              <>
                <button type="button" role="menuitem" className="menu-item" title={translate('mail.addSenderTitle')} onClick={() => (close(), void actions.addSender(openRow.id))}>
                  {translate('mail.addSender')}
                </button>
                <button type="button" role="menuitem" className="menu-item" title={translate('compose.editAsNewTitle')} onClick={() => (close(), openCompose({ editAsNew: openRow.id }))}>
                  {translate('compose.editAsNew')}
                </button>
              </>
            )}
            <button
              type="button"
              role="menuitem"
              className="menu-item"
              onClick={() => {
                close();
                if (picking) setSel({ checked: [], anchor: null });
                setPicking(!picking);
              }}
            >
              {translate(picking ? 'mail.stopPicking' : 'mail.pick')} <kbd>{translate('mail.keySpace')}</kbd>
            </button>
            <button type="button" role="menuitem" className="menu-item" onClick={() => (close(), setSel({ checked: [...order], anchor: order[0] ?? null }))}>
              {translate('mail.selectAll')} <kbd>{keyLine('list.selectAll')}</kbd>
            </button>
            <label className="menu-item check" title={search ? translate('mail.groupByDateSearchOff') : undefined}>
              <input type="checkbox" disabled={search} checked={grouping} onChange={(e) => (setGroupByDate(e.target.checked), setGrouping(e.target.checked))} /> {translate('mail.groupByDate')}
            </label>
            <label className="menu-item check" title={translate('mail.alwaysAllTitle')}>
              <input
                type="checkbox"
                checked={alwaysAll}
                onChange={(e) => {
                  setListAll(e.target.checked);
                  setAlwaysAll(e.target.checked);
                  if (e.target.checked && !search) setPages(kAllPages);
                }}
              />{' '}
              {translate('mail.alwaysAll')}
            </label>
          </>
        )}
      </Menu>
      <button type="button" className="icon-btn" title={`${translate('mail.newMessage')} (N)`} aria-label={translate('mail.newMessage')} onClick={() => app.compose(folderEntry?.account.id ?? null)}>
        <Icon name="compose" />
      </button>
      {(['replyAll', 'reply', 'forward'] as const).map((m) => (
        <button
          key={m}
          type="button"
          className="icon-btn"
          disabled={!openRow || sel.checked.length > 0 || busy}
          title={`${translate(m === 'replyAll' ? 'mail.replyAll' : m === 'reply' ? 'mail.replySender' : 'mail.forward')} (${m === 'replyAll' ? 'R' : m === 'reply' ? 'Shift+R' : 'F'})`}
          aria-label={translate(m === 'replyAll' ? 'mail.replyAll' : m === 'reply' ? 'mail.replySender' : 'mail.forward')}
          onClick={() => openRow && void reply(openRow, m, false)}
        >
          <Icon name={m === 'replyAll' ? 'replyAll' : m === 'reply' ? 'reply' : 'forward'} />
        </button>
      ))}
      {archiveFolders.length > 0 && (
        <button
          type="button"
          className="icon-btn"
          disabled={!targets.length || busy || inArchive}
          title={folder && archiveFolders[0] ? translate('mail.archiveTo', { folder: folderDisplayName(archiveFolders[0]) }) : translate('mail.archiveEach')}
          aria-label={folder && archiveFolders[0] ? translate('mail.archiveTo', { folder: folderDisplayName(archiveFolders[0]) }) : translate('mail.archiveEach')}
          onClick={() => void actions.toRole(targets, 'archive')}
        >
          <Icon name="archive" />
        </button>
      )}
      {trashFolders.length > 0 && (
        <button
          type="button"
          className="icon-btn"
          disabled={!targets.length || busy || inTrash}
          title={inTrash ? translate('mail.alreadyInTrash') : `${translate(folder ? 'mail.trashTo' : 'mail.trashEach')} (${keyLine('mail.delete')})`}
          aria-label={translate(folder ? 'mail.trashTo' : 'mail.trashEach')}
          onClick={() => void actions.toRole(targets, 'trash')}
        >
          <Icon name="trash" />
        </button>
      )}
      <span className="movepick" title={translate('mail.ruleMoveAria')}>
        <Icon name="folderMove" />
        <FolderPicker
          accounts={scopeAccounts}
          value={null}
          exclude={moveExclude}
          emptyLabel={translate('mail.moveToEllipsis')}
          label={translate('mail.ruleMoveAria')}
          disabled={!targets.length || busy}
          onChange={(id) => id !== null && void actions.move(targets, id)}
        />
      </span>
      <span className="splitbtn">
        <button type="button" className={allFlagged ? 'icon-btn on' : 'icon-btn'} aria-pressed={allFlagged} disabled={!targets.length || busy} title={`${translate(allFlagged ? 'mail.unflag' : 'mail.flag')} (O)`} aria-label={translate(allFlagged ? 'mail.unflag' : 'mail.flag')} onClick={toggleFlag}>
          <Icon name={allFlagged ? 'flagFilled' : 'flag'} />
        </button>
        <Menu
          label={singleTarget?.label ? <span className={`labdot lab${singleTarget.label}`} /> : <Icon name="chevronDown" size={14} />}
          title={translate('mail.flagMenu')}
          ariaLabel={translate('mail.flagMenuAria')}
          className="icon-btn"
          disabled={!targets.length || busy}
        >
          {(close) => (
            <>
              <button type="button" role="menuitem" className="menu-item" onClick={() => (close(), toggleFlag())}>
                {translate(allFlagged ? 'mail.unflag' : 'mail.flag')} <kbd>O</kbd>
              </button>
              <div className="menu-head">{translate('mail.label')}</div>
              {[1, 2, 3, 4, 5].map((l) => (
                <button key={l} type="button" role="menuitemradio" aria-checked={singleTarget?.label === l} className="menu-item" onClick={() => (close(), setLabel(l))}>
                  <span className={`labdot lab${l}`} /> {labelName(l)} <kbd>⇧{l}</kbd>
                </button>
              ))}
              <button type="button" role="menuitemradio" aria-checked={!singleTarget?.label} className="menu-item" onClick={() => (close(), setLabel(0))}>
                {translate('mail.noLabel')} <kbd>⇧0</kbd>
              </button>
              {(keywordsRefused || singleTarget?.labelLocal) && <p className="hint">{translate('mail.localLabelNote')}</p>}
            </>
          )}
        </Menu>
      </span>
      <SnoozeMenu ref={snoozeRef} tool keyHint="H" snoozedUntil={snoozedUntil} disabled={!targets.length || busy} onChoose={(until) => void actions.snooze(targets, until)} onUnsnooze={() => void actions.snooze(targets, null)} />
      <CategoriesMenu targets={targetRows} categories={cats} disabled={!targets.length || busy} keywordsRefused={keywordsRefused} onSet={(add, remove) => void actions.setCategories(targets, add, remove)} onCreated={(c) => setCats((x) => [...x, c])} />
      {!search && (
        <input type="search" className="search" placeholder={translate('mail.searchPlaceholder')} aria-label={translate('mail.searchAria')} value={queryText} onChange={(e) => setQueryText(e.target.value)} />
      )}
    </div>
  );

  const empty = (() => {
    if (scope === null) return <Empty title={translate('mail.pickFolder')} text={`${translate('mail.pickFolderHint')} ${translate('mail.paletteHint', { keys: keyLine('app.palette') })}`} />;
    if (selState === 'loading') return <p className="empty-state">{translate('common.loading')}</p>;
    if (selState === 'gone' && own)
      return <Empty title={translate('group' in own ? 'mail.favoriteGone' : 'saved' in own ? 'mail.savedGone' : 'mail.categoryGone')} />;
    if (typeof scope === 'number' && folder && !folder.watch) return <Empty title={translate('mail.notWatchedTitle')} text={translate('mail.notWatchedHint')} />;
    if (search && query.length < 2) return <Empty title={translate('mail.searchEmptyTitle')} text={translate('mail.searchEmptyHint', { n: 2 })} />;
    if (list.error) return null;
    if (!list.loaded) return <p className="empty-state">{translate('common.loading')}</p>;
    if (shown.length) return null;
    if (group && !query && !anyFilter && !group.members.some((m) => m.watched))
      return group.members.length === 0 ? (
        <Empty title={translate('mail.favoriteNoFolders')} action={{ label: translate('mail.chooseFolders'), run: () => favs.openChoose(group) }} />
      ) : (
        <Empty title={translate('mail.favoriteNoneWatched')} text={translate('mail.enableInSettings')} action={{ label: translate('mail.chooseFolders'), run: () => favs.openChoose(group) }} />
      );
    if (search)
      return includeTrash ? (
        <Empty title={translate('mail.searchNothing', { query })} text={translate('mail.searchSpelling')} />
      ) : (
        <Empty title={translate('mail.searchNothing', { query })} text={translate('mail.trashSkipped')} action={{ label: translate('mail.searchTrashToo'), run: () => setIncludeTrash(true) }} />
      );
    if (query || anyFilter)
      return (
        <Empty
          title={translate('mail.filteredNothing')}
          text={query.length >= 2 ? translate('mail.searchOnlyView') : undefined}
          action={{ label: translate('mail.clearFilter'), run: () => (setQueryText(''), setFilter({})) }}
          primary={query.length >= 2 ? { label: translate('mail.searchAll'), run: () => app.mailSearch(query) } : undefined}
        />
      );
    if (scope === 'snoozed') return <Empty title={translate('mail.snoozedEmpty')} text={translate('mail.snoozedEmptyHint')} />;
    if (scope === 'flagged') return <Empty title={translate('mail.nothingFlagged')} />;
    if (typeof scope === 'string') return <Empty title={translate('mail.boxEmpty')} />;
    if (typeof scope === 'object' && 'category' in scope) return <Empty title={translate('mail.categoryEmpty')} text={translate('mail.categoryEmptyHint')} />;
    if (savedSearch?.gone)
      return <Empty title={translate(savedSearch.gone === 'folder' ? 'sidebar.savedGoneFolder' : 'sidebar.savedGoneCategory')} action={{ label: translate('sidebar.savedEdit'), run: () => openSavedSearchEditor({ search: savedSearch }) }} />;
    if (typeof scope === 'object' && 'saved' in scope) return <Empty title={translate('mail.savedEmpty')} text={translate('mail.savedEmptyHint')} />;
    if (typeof scope === 'object' && 'group' in scope) return <Empty title={translate('mail.favoriteEmpty')} />;
    if (typeof scope === 'object' && 'vip' in scope) return <Empty title={translate('mail.personEmpty')} />;
    if (folder?.role === 'trash') return <Empty title={translate('mail.trashEmpty')} />;
    if (folder?.role === 'drafts') return <Empty title={translate('mail.noDrafts')} />;
    return <Empty title={translate('mail.folderEmpty')} text={folder?.role === 'inbox' ? translate('mail.inboxEmptyHint') : undefined} />;
  })();

  const footer = (
    <div className="list-foot">
      {list.more && (
        <>
          <button type="button" className="secondary" title={translate('mail.showOlderTitle')} disabled={list.loading} onClick={() => setPages((p) => p + 1)}>
            {translate('mail.showOlder')}
          </button>
          <button type="button" className="secondary" title={translate('mail.showAllTitle')} disabled={list.loading} onClick={() => setPages(kAllPages)}>
            {translate('mail.showAll')}
          </button>
        </>
      )}
      {!list.more && folder && folderEntry && !query && !anyFilter && <HistoryFooter folder={folder} shown={shown.length} reload={list.reload} />}
    </div>
  );

  const readerFolder = openRow ? (folderOf(openRow.folderId) ?? null) : null;
  const readerAccount = openRow ? accounts.find((a) => a.id === openRow.accountId) : undefined;
  return (
    <section className="view mail" data-view="poczta">
      <div className="mail-list" ref={(el) => void (el && (el.style.width = `${app.listWidth}px`))}>
        {head}
        {toolbar}
        {!search && (queryText.trim().length >= 2 || (canSaveSearch && (queryText.trim() || anyFilter))) && (
          <div className="linkrow">
            {queryText.trim().length >= 2 && (
              <button type="button" className="link" title={translate('mail.searchAllFoldersTitle', { query: queryText.trim() })} onClick={() => app.mailSearch(queryText.trim())}>
                {translate('mail.searchAllFolders')}
              </button>
            )}
            {canSaveSearch && (queryText.trim() || anyFilter) && (
              <button type="button" className="link" title={translate('mail.saveSearchTitle')} onClick={saveSearch}>
                {translate('mail.saveSearch')}
              </button>
            )}
          </div>
        )}
        {(scope === 'flagged' || scope === 'vip' || (scope !== null && typeof scope === 'object' && 'vip' in scope)) && (
          <div className="labelchips" role="radiogroup" aria-label={translate('mail.label')}>
            {[undefined, 1, 2, 3, 4, 5, 0].map((l) => {
              const on = filter.label === l;
              return (
                <button
                  key={String(l)}
                  type="button"
                  role="radio"
                  aria-checked={on}
                  className={on ? 'chip on' : 'chip'}
                  title={l === 0 ? translate('mail.anyLabelTitle') : undefined}
                  onClick={() => {
                    const next = { ...filter };
                    if (l === undefined || on) delete next.label;
                    else next.label = l;
                    setFilter(next);
                  }}
                >
                  {l === undefined ? translate('common.all') : l === 0 ? translate('mail.withLabel') : labelName(l)}
                </button>
              );
            })}
          </div>
        )}
        <FilterChips filter={filter} setFilter={setFilter} categories={cats} hideLabel={scope === 'flagged' || scope === 'vip'} />
        {sel.checked.length > 0 && (
          <BulkBar
            count={sel.checked.length}
            total={order.length}
            busy={runner.busy}
            onSelectAll={() => setSel({ checked: [...order], anchor: order[0] ?? null })}
            onSelectAllMatching={list.more ? selectAllMatching : undefined}
            onDeselect={() => setSel({ checked: [], anchor: null })}
            moveAccounts={scopeAccounts}
            moveExclude={moveExclude}
            onMove={(id) => void actions.move(sel.checked, id)}
            onPriority={(p) => void actions.ticketPatch(sel.checked, { priority: p }, translate('mail.patchPriority', { priority: String(p) }))}
            onStatus={(s) => void actions.ticketPatch(sel.checked, { status: s }, translate('mail.patchStatus', { status: s }))}
            onAi={() => void actions.assessAi(sel.checked)}
            onClose={() => void actions.ticketPatch(sel.checked, { status: 'closed' }, translate('mail.patchClosed'))}
          >
            <button type="button" className="secondary" disabled={busy} onClick={() => void actions.createTickets(sel.checked)}>
              {translate('mail.makeTicket')}
            </button>
            <button type="button" className="secondary" disabled={busy} title={translate('mail.shortcut', { key: 'O' })} onClick={toggleFlag}>
              {translate(allFlagged ? 'mail.unflag' : 'mail.flag')}
            </button>
            <button type="button" className="secondary" disabled={busy} title={translate('mail.shortcut', { key: 'M' })} onClick={toggleRead}>
              {translate(allRead ? 'mail.bulkUnread' : 'mail.bulkRead')}
            </button>
            <select aria-label={translate('mail.bulkLabelAria')} disabled={busy} value="" onChange={(e) => e.target.value !== '' && flags(sel.checked, { label: Number(e.target.value) })}>
              <option value="">{translate('mail.labelEllipsis')}</option>
              {[1, 2, 3, 4, 5].map((l) => (
                <option key={l} value={l}>
                  {l} · {labelName(l)}
                </option>
              ))}
              <option value="0">{translate('mail.noLabel')}</option>
            </select>
          </BulkBar>
        )}
        <MoveProgressBar progress={runner.progress} />
        {aiBox && <AiStatusBox initial={aiBox} names={(id) => translate('mail.ticketN', { id })} onClose={() => setAiBox(null)} />}
        <BulkReportLine report={runner.report} onClose={() => runner.setReport(null)} />
        {note && (
          <div className={note.bad ? 'bulkreport bad' : 'bulkreport'} role={note.bad ? 'alert' : 'status'}>
            <span>{note.text}</span>
            <button type="button" className="link" onClick={() => setNote(null)}>
              {translate('common.close')}
            </button>
          </div>
        )}
        {list.error && (
          <div className="err" role="alert">
            {translate('mail.loadFailed', { error: list.error })}
            <button type="button" className="secondary" onClick={list.reload}>
              {translate('common.retry')}
            </button>
          </div>
        )}
        {list.more && (
          <div className="partialbar">
            {translate('mail.partialShown', { n: shown.length })}
            <button type="button" className="link" title={translate('mail.showAllTitle')} onClick={() => setPages(kAllPages)}>
              {translate('mail.showAll')}
            </button>
          </div>
        )}
        {empty ?? (
          <MessageList
            ref={listRef}
            items={items}
            openId={openId}
            checked={new Set(sel.checked)}
            picking={picking || sel.checked.length > 0}
            long={shown.length > 1500}
            grouped={grouped}
            ctx={ctx}
            onRowClick={onRowClick}
            onCheckbox={onCheckbox}
            onContextMenu={onContextMenu}
            onDragStart={onDragStart}
            onToggleGroup={toggleGroup}
            groupTitle={groupTitle}
            onNearEnd={nearEnd}
            footer={footer}
          />
        )}
      </div>
      <div className="mail-detail">
        {openRow ? (
          <Reader
            key={openRow.id}
            row={openRow}
            folder={readerFolder}
            accountEmail={multiFolder ? (readerAccount?.email ?? null) : null}
            ownAddress={readerAccount?.email ?? ''}
            isDrafts={readerFolder?.role === 'drafts'}
            isSentFolder={readerFolder?.role === 'sent'}
            ticketOnReply={ticketOnReply}
            setTicketOnReply={setTicketOnReply}
            replyError={replyError}
            onReply={(mode, withAi) => void reply(openRow, mode, withAi)}
            onEditDraft={() => openCompose({ draftOf: openRow.id })}
            onEditAsNew={() => openCompose({ editAsNew: openRow.id })}
            onDeleteDraft={() => void actions.toRole([openRow.id], 'trash')}
            onCreateTicket={() => void actions.createTickets([openRow.id])}
            onOpenTicket={app.openTicket}
            onFlags={(change) => flags([openRow.id], change)}
            onUnsnooze={() => void actions.snooze([openRow.id], null)}
            headerTools={null}
            categoryChips={null}
            attachments={(m: MessageRecord) => (m.attachments?.length ? <AttachmentList accountId={openRow.accountId} messageId={m.id} attachments={m.attachments as unknown as MessageAttachment[]} /> : null)}
          />
        ) : (
          <p className="empty-state pick">{translate('mail.pickMessage')}</p>
        )}
      </div>
      {menu && (
        <RowMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          items={[
            { label: translate('compose.reply'), run: () => void reply(menu.row, 'replyAll', false) },
            { label: translate('compose.forward'), run: () => void reply(menu.row, 'forward', false) },
            { label: translate('compose.editAsNew'), title: translate('compose.editAsNewTitle'), run: () => openCompose({ editAsNew: menu.row.id }) },
          ]}
        />
      )}
      <span hidden data-page-size={kPageSize} />
    </section>
  );
}

function Empty({ title, text, action, primary }: { title: string; text?: string; action?: { label: string; run: () => void }; primary?: { label: string; run: () => void } }) {
  return (
    <div className="empty">
      <Icon name="envelope" size={32} />
      <h2>{title}</h2>
      {text && <p>{text}</p>}
      {primary && (
        <button type="button" className="primary" onClick={primary.run}>
          {primary.label}
        </button>
      )}
      {action && (
        <button type="button" className="secondary" onClick={action.run}>
          {action.label}
        </button>
      )}
    </div>
  );
}

function RowMenu({ x, y, items, onClose }: { x: number; y: number; items: { label: string; title?: string; run: () => void }[]; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.querySelector<HTMLElement>('button')?.focus();
    const down = (e: MouseEvent) => !box.current?.contains(e.target as Node) && onClose();
    const key = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    document.addEventListener('mousedown', down);
    window.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('mousedown', down);
      window.removeEventListener('keydown', key, true);
    };
  }, [onClose]);
  return (
    <div className="menu rowmenu" role="menu" ref={(el) => {
      box.current = el;
      if (el) {
        el.style.left = `${x}px`;
        el.style.top = `${y}px`;
      }
    }}>
      {items.map((it) => (
        <button key={it.label} type="button" role="menuitem" className="menu-item" title={it.title} onClick={() => (onClose(), it.run())}>
          {it.label}
        </button>
      ))}
    </div>
  );
}

function CategoriesMenu({ targets, categories, disabled, keywordsRefused, onSet, onCreated }: { targets: MessageRow[]; categories: Category[]; disabled: boolean; keywordsRefused: boolean; onSet: (add: number[], remove: number[]) => void; onCreated: (c: Category) => void }) {
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const any = targets.some((t) => (t.categories ?? []).length > 0);
  const local = targets.some((t) => (t.categoriesLocal ?? []).length > 0);
  const create = async () => {
    const n = name.trim().slice(0, 40);
    if (!n) return;
    try {
      const c = (await categoriesApi.create(n)) as Category | number;
      const cat = typeof c === 'number' ? { id: c, name: n } : c;
      onCreated(cat);
      onSet([cat.id], []);
      setName('');
    } catch (e) {
      setError(String((e as Error)?.message ?? e));
    }
  };
  return (
    <Menu label={translate('mail.categories')} className="secondary" disabled={disabled} pressed={any}>
      {() => (
        <div className="catmenu">
          <div className="menu-head">{targets.length > 1 ? translate('mail.categoriesSelected', { n: targets.length }) : translate('mail.categories')}</div>
          {!categories.length && <p className="hint">{translate('mail.noCategoriesHint')}</p>}
          {categories.map((c) => {
            const have = targets.filter((t) => (t.categories ?? []).includes(c.id)).length;
            const all = have === targets.length && have > 0;
            return (
              <label key={c.id} className="check">
                <input
                  type="checkbox"
                  checked={all}
                  ref={(el) => {
        if (el) el.indeterminate = have > 0 && !all;
      }}
                  onChange={() => (all ? onSet([], [c.id]) : onSet([c.id], []))}
                />{' '}
                {c.name}
                {targets.some((t) => (t.categoriesLocal ?? []).includes(c.id)) && <span className="hint"> {translate('mail.onlyInApp')}</span>}
              </label>
            );
          })}
          <span className="newcat">
            <input
              type="text"
              maxLength={40}
              placeholder={translate('mail.newCategory')}
              aria-label={translate('mail.newCategoryAria')}
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && void create()}
            />
            <button type="button" className="secondary" onClick={() => void create()}>
              {translate('common.add')}
            </button>
          </span>
          {error && <div className="err">{error}</div>}
          {(keywordsRefused || local) && <p className="hint">{translate('mail.localCategoryNote')}</p>}
          <button type="button" className="link" onClick={openCategoriesManager}>
            {translate('sidebar.catManage')}
          </button>
        </div>
      )}
    </Menu>
  );
}

function HistoryFooter({ folder, shown, reload }: { folder: FolderInfo; shown: number; reload: () => void }) {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ text: string; bad: boolean; retry?: boolean; whole?: boolean } | null>(null);
  if (folder.mode === 'off') return null;
  const complete = !!folder.historyComplete && (folder.serverTotal ?? 0) <= (folder.total ?? 0);
  if ((complete && !result) || result?.whole) {
    return result ? <div className="histfoot"><span>{result.text}</span></div> : null;
  }
  const load = async () => {
    setBusy(true);
    setResult(null);
    try {
      const r = (await mailOps.folderLoadOlder(folder.id)) as { added?: number; more?: boolean };
      const added = r?.added ?? 0;
      const whole = r?.more === false;
      setResult({ text: (added > 0 ? translatePlural('mail.addedN', added) : translate('mail.noOlder')) + (whole ? ` ${translate('mail.wholeHistory')}` : ''), bad: false, whole });
      reload();
    } catch (e) {
      setResult({ text: translate('mail.loadOlderFailed', { error: String((e as Error)?.message ?? e) }), bad: true, retry: true });
    }
    setBusy(false);
  };
  return (
    <div className="histfoot">
      {folder.serverTotal != null && <span>{translate('mail.shownOfServer', { shown, total: folder.serverTotal })}</span>}
      <button type="button" className="secondary" disabled={busy} title={translate('mail.loadOlderTitle')} onClick={load}>
        {busy ? translate('mail.loading') : translate('mail.loadOlder')}
      </button>
      {result && <span className={result.bad ? 'err' : 'note'}>{result.text}</span>}
    </div>
  );
}
