// The tickets view: the list (grouped or sorted) or the board, the head's filters, the selection
// with its bulk bar, the keys, the drag to folders and the detail beside the list or in the
// board's drawer.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent as ReactDragEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { publishContext } from '../settings/currentContext';
import { categories as categoriesApi, core } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { folderLeaf, useApp, type Folder } from '../frame/AppContext';
import { translate, translatePlural } from '../i18n';
import { FilterChips, FilterMenu } from '../mail/FilterMenu';
import { filterActive } from '../mail/listModel';
import type { Category, MailFilter } from '../mail/types';
import { AiStatusBox, BulkBar, BulkReportLine, checkboxClick, MoveProgressBar, rowClick, shrinkSelection, useBulkRunner, useSelection, type AiQueueStatus } from '../shared';
import { MOVE_TYPE } from '../sidebar/dropMove';
import { registerContextActions } from '../shell/CommandPalette';
import { keyPlace, listKey } from '../shell/listKeys';
import { isApple, matches, modalOpen, registerKeys } from '../shell/shortcuts';
import { assessTickets, dropStatus, mergeTickets, moveTickets, notTicket, patchLabel, patchTickets, type AccountLike } from './actions';
import { Board } from './Board';
import { TicketDetail } from './detail/TicketDetail';
import { Drawer } from './Drawer';
import { connectorNames, firstToOpen, kGroupNames, kScopes, kSorts, listFilter, listShape, localRows, mergeable, priorityCounts, ticketName, type SortOrder, type TicketRow, type TicketScope } from './model';
import { usePendingRemoval } from './pendingRemoval';
import { readSort, writeSort } from './prefs';
import { TicketList, type TicketListHandle } from './TicketList';
import '../mail/mail.css';
import './tickets.css';

const kScopeNames: Record<TicketScope, string> = {
  open: 'tickets.scopeOpen',
  followup: 'tickets.scopeFollowup',
  reply: 'tickets.scopeReply',
  upset: 'tickets.scopeUpset',
  snoozed: 'tickets.scopeSnoozed',
  closed: 'tickets.scopeClosed',
  all: 'common.all',
};
const kSortNames: Record<SortOrder, string> = { priority: 'tickets.sortPriority', newest: 'tickets.sortNewest', oldest: 'tickets.sortOldest', reply: 'tickets.sortReply' };
const kSearchDelayMs = 300;
const kPaletteProvider = 'tickets.selection';

function useDebounced(value: string, ms: number): string {
  const [v, setV] = useState(value);
  useEffect(() => {
    const h = setTimeout(() => setV(value), ms);
    return () => clearTimeout(h);
  }, [value, ms]);
  return v;
}

function useMinuteTick(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const h = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(h);
  }, []);
  return now;
}

export interface ScopeRequest {
  scope: TicketScope;
  n: number;
}

export function TicketsView({ scopeRequest }: { scopeRequest?: ScopeRequest | null }) {
  const app = useApp();
  const [scope, setScope] = useState<TicketScope>('open');
  const [layout, setLayout] = useState<'lista' | 'tablica'>('lista');
  const [queryText, setQueryText] = useState('');
  const query = useDebounced(queryText.trim(), kSearchDelayMs);
  const [mail, setMail] = useState<MailFilter>({});
  const [prio, setPrio] = useState<number | null>(null);
  const [ext, setExt] = useState('');
  const [p5Open, setP5Open] = useState(false);
  const [sort, setSortState] = useState<SortOrder>(readSort);
  const [picking, setPicking] = useState(false);
  const [openId, setOpenId] = useState<number | null>(app.selectedTicket);
  const [drawer, setDrawer] = useState(false);
  const [cats, setCats] = useState<Category[]>([]);
  const [aiBox, setAiBox] = useState<AiQueueStatus | null>(null);
  const [moved, setMoved] = useState<Map<number, string>>(new Map());
  const { selection: sel, setSelection: setSel } = useSelection<number>();
  const runner = useBulkRunner();
  const pending = usePendingRemoval();
  const listRef = useRef<TicketListHandle>(null);
  const now = useMinuteTick();
  const board = layout === 'tablica';
  // The assistant's context: the checked tickets and the one whose detail is on screen (on the
  // board only while its drawer shows it), under the frame's account filter.
  const shownTicket = board && !drawer ? null : openId;
  useEffect(() => {
    publishContext({ accountId: app.accountFilter, ticketIds: sel.checked, openTicketId: shownTicket });
  }, [app.accountFilter, sel.checked, shownTicket]);
  useEffect(() => () => publishContext({}), []);

  useEffect(() => {
    categoriesApi.list().then((c: Category[]) => setCats(Array.isArray(c) ? c : []), () => setCats([]));
  }, []);
  useEffect(() => {
    if (app.selectedTicket !== null) setOpenId(app.selectedTicket);
  }, [app.selectedTicket]);
  useEffect(() => {
    if (!scopeRequest) return;
    setScope(scopeRequest.scope);
    setLayout('lista');
  }, [scopeRequest?.n]); // eslint-disable-line react-hooks/exhaustive-deps

  const filter = listFilter(scope, board, app.accountFilter, query, mail);
  const loader = useDataLoader<TicketRow[]>(() => core.ticketsList(filter), [filter]);
  // While a new search or filter loads, the previous answer stays on screen instead of a blank list.
  const lastData = useRef<TicketRow[] | undefined>(undefined);
  if (Array.isArray(loader.data)) lastData.current = loader.data;
  const all = useMemo(() => (Array.isArray(loader.data) ? loader.data : (lastData.current ?? [])), [loader.data]);
  // A board drop shows its status before the core confirms it.
  const withMoves = useMemo(() => (moved.size ? all.map((t) => (moved.has(t.id) ? { ...t, status: moved.get(t.id)! } : t)) : all), [all, moved]);
  const local = useMemo(() => localRows(withMoves, pending, ext), [withMoves, pending, ext]);
  const counts = useMemo(() => priorityCounts(local), [local]);
  const rows = useMemo(() => (prio === null ? local : local.filter((t) => t.priority === prio)), [local, prio]);
  const byId = useMemo(() => new Map(all.map((t) => [t.id, t])), [all]);
  const shape = useMemo(() => listShape(rows, sort, p5Open || prio === 5), [rows, sort, p5Open, prio]);
  const order = shape.order;
  const connectors = useMemo(() => connectorNames(all), [all]);
  const accounts = app.accounts as unknown as (AccountLike & { folders: Folder[] })[];

  useEffect(() => setSel((s) => shrinkSelection(s, rows.map((t) => t.id))), [rows, setSel]);
  useEffect(() => {
    if (openId !== null || board || !rows.length) return;
    const first = firstToOpen(rows, order.length ? order : rows.map((t) => t.id));
    if (first !== null) setOpenId(first);
  }, [openId, board, rows, order]);
  useEffect(() => {
    if (moved.size && loader.data) setMoved(new Map());
  }, [loader.data]); // eslint-disable-line react-hooks/exhaustive-deps

  const open = useCallback((id: number | null) => {
    setOpenId(id);
    if (id !== null) listRef.current?.scrollToRow(id);
  }, []);

  const setSort = (s: SortOrder) => {
    setSortState(s);
    writeSort(s);
  };

  const checkedSet = useMemo(() => new Set(sel.checked), [sel.checked]);
  const checkedRows = sel.checked.map((id) => byId.get(id)).filter((t): t is TicketRow => !!t);
  const busy = !!runner.busy;

  // --- actions ---------------------------------------------------------------------------
  // A change's run ends once the list shows it, whether the change went through or failed part
  // way: a key pressed right after it reads the changed rows, so its toast and its Undo start
  // from what the core now holds.
  const reloadAfter =
    <R,>(job: () => Promise<R>) =>
    async (): Promise<R> => {
      try {
        return await job();
      } finally {
        await loader.reload();
      }
    };
  const patch = useCallback(
    async (ids: number[], p: { priority?: number; status?: string }, fromKeyboard: boolean) => {
      if (!ids.length) return;
      await runner.run(
        patchLabel(p),
        reloadAfter(async () => {
          const r = await patchTickets(ids, p, byId, accounts, fromKeyboard);
          return r === 'declined' ? null : r;
        }),
      );
    },
    [runner, byId, accounts, loader],
  );
  const dismiss = useCallback(
    (ids: number[]) => {
      if (!ids.length) return;
      notTicket(ids);
      setSel({ checked: [], anchor: null });
      if (openId !== null && ids.includes(openId)) setOpenId(null);
    },
    [openId, setSel],
  );
  const merge = useCallback(
    async (ids: number[]) => {
      await runner.run(translate('shell.mergeAction'), async () => {
        const { keep, gone } = await mergeTickets(ids);
        setSel({ checked: [], anchor: null });
        if (openId !== null && gone.includes(openId)) setOpenId(keep);
        return null;
      });
    },
    [runner, openId, setSel],
  );
  const move = useCallback(
    async (ids: number[], folderId: number) => {
      const account = accounts.find((a) => a.folders.some((f) => f.id === folderId));
      const folder = account?.folders.find((f) => f.id === folderId);
      if (!account || !folder) return;
      await runner.run(
        translate('tickets.movedMail', { folder: folderLeaf(folder) }),
        reloadAfter(() => moveTickets(ids, folderId, account.id, folderLeaf(folder), byId)),
      );
    },
    [accounts, runner, byId, loader],
  );
  const assess = useCallback(
    async (ids: number[]) => {
      await runner.run(translate('tickets.aiAssess'), async () => {
        const r = await assessTickets(ids);
        setAiBox(r.status);
        return r.report;
      });
    },
    [runner],
  );

  // --- keys ------------------------------------------------------------------------------
  const state = useRef({ order, openId, sel, busy, board, drawer });
  state.current = { order, openId, sel, busy, board, drawer };
  const acts = useRef({ patch, dismiss });
  acts.current = { patch, dismiss };
  useEffect(
    () =>
      registerKeys((e) => {
        const s = state.current;
        if (s.board) {
          if (e.key === 'Escape' && s.drawer) {
            setDrawer(false);
            return true;
          }
          return false;
        }
        const used = listKey(
          e,
          keyPlace(e.target),
          {
            ids: s.order,
            current: s.openId,
            focused: listRef.current?.focusedId() ?? null,
            checkable: true,
            open: (id) => open(id),
            focusItem: (id) => listRef.current?.focusRow(id),
            focusPane: () => document.querySelector<HTMLElement>('.tickets [data-panel]')?.focus(),
            extendSelection: (from, to) => setSel((x) => ({ checked: [...new Set([...x.checked, from, to])], anchor: x.anchor ?? from })),
            toggle: (id) => setSel((x) => checkboxClick(x, id, false, s.order)),
            selectAll: () => setSel({ checked: [...s.order], anchor: s.order[0] ?? null }),
            clearSelection: () => setSel({ checked: [], anchor: null }),
          },
          modalOpen(),
        );
        if (used) return true;
        if (e.ctrlKey || e.metaKey || e.altKey || s.busy) return false;
        const ids = s.sel.checked.length ? s.sel.checked : s.openId !== null ? [s.openId] : [];
        if (!ids.length) return false;
        for (const p of [1, 2, 3, 4, 5]) if (matches(e, `ticket.prio${p}`)) return (void acts.current.patch(ids, { priority: p }, true), true);
        if (matches(e, 'ticket.close')) return (void acts.current.patch(ids, { status: 'closed' }, true), true);
        if (matches(e, 'ticket.waiting')) return (void acts.current.patch(ids, { status: 'waiting' }, true), true);
        if (matches(e, 'ticket.open')) return (void acts.current.patch(ids, { status: 'open' }, true), true);
        if (matches(e, 'ticket.notTicket')) return (acts.current.dismiss(ids), true);
        return false;
      }),
    [open, setSel],
  );

  // The palette's merge action for the checked tickets.
  useEffect(() => {
    if (sel.checked.length < 2 || busy) return;
    const ids = sel.checked;
    return registerContextActions(kPaletteProvider, () => [{ id: 'tickets.cmdMergeSelected', label: translate('tickets.cmdMergeSelected'), icon: 'check', run: () => void merge(ids) }]);
  }, [sel.checked, busy, merge]);

  // --- row interaction -------------------------------------------------------------------
  const selRef = useRef(sel);
  selRef.current = sel;
  const orderRef = useRef(order);
  orderRef.current = order;
  const openRef = useRef(openId);
  openRef.current = openId;
  const onRowClick = useCallback(
    (id: number, e: ReactMouseEvent) => {
      const r = rowClick(selRef.current, id, { mod: isApple() ? e.metaKey : e.ctrlKey, shift: e.shiftKey }, orderRef.current, openRef.current);
      setSel(r.selection);
      if (r.open !== null) setOpenId(r.open);
    },
    [setSel],
  );
  const onCheckbox = useCallback((id: number, shift: boolean) => setSel((s) => checkboxClick(s, id, shift, orderRef.current)), [setSel]);
  const onDragStart = useCallback((row: TicketRow, e: ReactDragEvent) => {
    const checked = selRef.current.checked;
    const ids = checked.includes(row.id) ? checked : [row.id];
    e.dataTransfer.setData(MOVE_TYPE, JSON.stringify({ messageIds: [], ticketIds: ids }));
    e.dataTransfer.effectAllowed = 'move';
    if (ids.length > 1) {
      const badge = document.createElement('div');
      badge.className = 'dragbadge';
      badge.textContent = translatePlural('common.tickets', ids.length);
      document.body.appendChild(badge);
      e.dataTransfer.setDragImage(badge, 10, 10);
      window.setTimeout(() => badge.remove(), 0);
    }
  }, []);

  const onDrop = useCallback(
    async (t: TicketRow, status: string) => {
      setMoved((m) => new Map(m).set(t.id, status));
      const went = await dropStatus(t, status, accounts);
      if (!went)
        setMoved((m) => {
          const next = new Map(m);
          next.delete(t.id);
          return next;
        });
      loader.reload();
    },
    [accounts, loader],
  );

  // --- head ------------------------------------------------------------------------------
  const filtering = !!query || filterActive(mail) || prio !== null || !!ext;
  const clearFilters = () => {
    setQueryText('');
    setMail({});
    setPrio(null);
    setExt('');
  };
  const filterAccount = app.accountFilter !== null ? app.accounts.find((a) => a.id === app.accountFilter) : undefined;
  const head = (
    <div className="list-head tickets-head">
      <h1>
        {translate('tickets.title')}
        <span className="seg" role="radiogroup" aria-label={translate('tickets.title')}>
          {(['lista', 'tablica'] as const).map((l) => (
            <button key={l} type="button" role="radio" aria-checked={layout === l} className={layout === l ? 'chip on' : 'chip'} onClick={() => setLayout(l)}>
              {translate(l === 'lista' ? 'tickets.layoutList' : 'tickets.layoutBoard')}
            </button>
          ))}
        </span>
      </h1>
      <div className="toolbar" role="toolbar" aria-label={translate('tickets.title')}>
        <span title={translate('tickets.filterTitle')}>
          <FilterMenu filter={mail} setFilter={setMail} categories={cats} />
        </span>
        <input
          type="search"
          className="search"
          value={queryText}
          placeholder={translate('tickets.searchPlaceholder')}
          aria-label={translate('tickets.searchPlaceholder')}
          onChange={(e) => setQueryText(e.target.value)}
        />
      </div>
      <FilterChips filter={mail} setFilter={setMail} categories={cats} hideLabel={false} />
      <div className="filterchips prio-chips" role="radiogroup" aria-label={translate('tickets.priority')}>
        <button type="button" role="radio" aria-checked={prio === null} className={prio === null ? 'chip on' : 'chip'} onClick={() => setPrio(null)}>
          {translate('common.all')} · {local.length}
        </button>
        {[0, 1, 2, 3, 4, 5]
          .filter((p) => counts[p] > 0 || prio === p)
          .map((p) => (
            <button
              key={p}
              type="button"
              role="radio"
              aria-checked={prio === p}
              className={prio === p ? `chip on prio-${p}` : `chip prio-${p}`}
              onClick={() => {
                setPrio(prio === p ? null : p);
                if (p === 5) setP5Open(true);
              }}
            >
              {translate(kGroupNames[`p${p}` as 'p0'])} · {counts[p]}
            </button>
          ))}
      </div>
      <div className="head-row">
        {!board && (
          <label className="inline">
            <span className="sr-only">{translate('tickets.scopeLabel')}</span>
            <select aria-label={translate('tickets.scopeLabel')} value={scope} onChange={(e) => setScope(e.target.value as TicketScope)}>
              {kScopes.map((s) => (
                <option key={s} value={s}>
                  {translate(kScopeNames[s])}
                </option>
              ))}
            </select>
          </label>
        )}
        <button
          type="button"
          className={picking ? 'secondary on' : 'secondary'}
          aria-pressed={picking}
          onClick={() => {
            if (picking) setSel({ checked: [], anchor: null });
            setPicking(!picking);
          }}
        >
          {translate(picking ? 'tickets.pickEnd' : 'tickets.pick')}
        </button>
        {(connectors.length > 0 || ext) && (
          <select aria-label={translate('tickets.extAll')} value={ext} onChange={(e) => setExt(e.target.value)}>
            <option value="">{translate('tickets.extAll')}</option>
            <option value="*">{translate('tickets.extAny')}</option>
            {connectors.map((c) => (
              <option key={c} value={c}>
                {translate('tickets.extIn', { name: c })}
              </option>
            ))}
            <option value="-">{translate('tickets.extNone')}</option>
          </select>
        )}
        {!board && (
          <select aria-label={translate('tickets.sortLabel')} title={translate('tickets.sortLabel')} value={sort} onChange={(e) => setSort(e.target.value as SortOrder)}>
            {kSorts.map((s) => (
              <option key={s} value={s}>
                {translate(kSortNames[s])}
              </option>
            ))}
          </select>
        )}
        {filterAccount && (
          <button type="button" className="pill tone-violet acc-pill" title={translate('tickets.allAccountsTitle')} onClick={() => app.setAccountFilter(null)}>
            {filterAccount.email} ×
          </button>
        )}
      </div>
    </div>
  );

  const empty = (() => {
    if (loader.error && loader.data === undefined)
      return (
        <div className="err" role="alert">
          <span>{translate('tickets.loadFailed', { error: loader.error })}</span>
          <button type="button" className="secondary" onClick={loader.reload}>
            {translate('common.retry')}
          </button>
        </div>
      );
    if (loader.data === undefined && (lastData.current === undefined || !rows.length)) return <p className="empty-state">{translate('common.loading')}</p>;
    if (rows.length) return null;
    if (filtering)
      return (
        <div className="empty-state">
          <p>{translate('tickets.emptyFiltered')}</p>
          <button type="button" className="secondary" onClick={clearFilters}>
            {translate('tickets.clearFilter')}
          </button>
          {scope !== 'all' && !board && <p className="hint">{translate('tickets.emptyFilteredHint')}</p>}
        </div>
      );
    const acc = app.accountFilter !== null;
    const s = board ? 'all' : scope;
    const [title, text] = (
      {
        open: ['tickets.emptyOpenTitle', acc ? 'tickets.emptyOpenAccount' : 'tickets.emptyOpen'],
        reply: ['tickets.emptyReplyTitle', 'tickets.emptyReply'],
        upset: ['tickets.emptyUpsetTitle', 'tickets.emptyUpset'],
        followup: ['tickets.emptyFollowupTitle', 'tickets.emptyFollowup'],
        snoozed: ['tickets.emptySnoozedTitle', 'tickets.emptySnoozed'],
        closed: [null, acc ? 'tickets.emptyClosedAccount' : 'tickets.emptyClosed'],
        all: [acc ? 'tickets.emptyNoneAccount' : 'tickets.emptyNone', 'tickets.emptyNoneHint'],
      } as Record<TicketScope, [string | null, string]>
    )[s];
    return (
      <div className="empty-state">
        {title && <h2>{translate(title)}</h2>}
        <p>{translate(text)}</p>
        {acc && (
          <button type="button" className="secondary" onClick={() => app.setAccountFilter(null)}>
            {translate('tickets.showAllAccounts')}
          </button>
        )}
      </div>
    );
  })();

  const moveAccounts = useMemo(() => {
    const ids = new Set(checkedRows.map((t) => t.accountId));
    return app.accounts.filter((a) => ids.has(a.id));
  }, [checkedRows, app.accounts]);

  const bulk = sel.checked.length > 0 && (
    <BulkBar
      count={sel.checked.length}
      total={order.length}
      busy={runner.busy}
      onSelectAll={() => setSel({ checked: [...order], anchor: order[0] ?? null })}
      onDeselect={() => setSel({ checked: [], anchor: null })}
      moveAccounts={moveAccounts}
      onMove={(id) => void move(sel.checked, id)}
      onPriority={(p) => void patch(sel.checked, { priority: p }, false)}
      onStatus={(s) => void patch(sel.checked, { status: s }, false)}
      onAi={() => void assess(sel.checked)}
      onClose={() => void patch(sel.checked, { status: 'closed' }, false)}
    >
      <button type="button" className="secondary" disabled={busy} title={translate('mail.dismissHint')} onClick={() => dismiss(sel.checked)}>
        {translate('tickets.notTicket')}
      </button>
      {sel.checked.length >= 2 && (
        <button
          type="button"
          className="secondary"
          disabled={busy || !mergeable(checkedRows)}
          title={translate(mergeable(checkedRows) ? 'tickets.mergeSelectedTitle' : 'tickets.mergeOtherAccount')}
          onClick={() => void merge(sel.checked)}
        >
          {translate('tickets.mergeSelected')}
        </button>
      )}
    </BulkBar>
  );

  const reports = (
    <>
      <MoveProgressBar progress={runner.progress} />
      {aiBox && <AiStatusBox initial={aiBox} names={(id) => ticketName(byId.get(id), id)} onClose={() => setAiBox(null)} />}
      <BulkReportLine report={runner.report} onClose={() => runner.setReport(null)} />
    </>
  );

  if (board)
    return (
      <section className="view tickets board-layout" data-view="zgloszenia">
        <div className="boardwrap">
          {head}
          {bulk}
          {reports}
          {empty ?? (
            <Board
              rows={rows}
              now={now}
              openId={drawer ? openId : null}
              onOpen={(id) => {
                setOpenId(id);
                setDrawer(true);
              }}
              onDrop={(t, s) => void onDrop(t, s)}
              onDragStart={onDragStart}
            />
          )}
        </div>
        {drawer && openId !== null && <Drawer onClose={() => setDrawer(false)}><TicketDetail ticketId={openId} keysActive={sel.checked.length === 0} inDrawer onOpenTicket={setOpenId} onClosePane={() => setDrawer(false)} /></Drawer>}
      </section>
    );

  return (
    <section className="view tickets" data-view="zgloszenia">
      <div className="list tickets-list" ref={(el) => void (el && (el.style.width = `${app.listWidth}px`))}>
        {head}
        {bulk}
        {reports}
        {empty ?? (
          <TicketList
            ref={listRef}
            items={shape.items}
            openId={openId}
            checked={checkedSet}
            picking={picking || sel.checked.length > 0}
            now={now}
            onRowClick={onRowClick}
            onCheckbox={onCheckbox}
            onDragStart={onDragStart}
            onToggleP5={() => setP5Open((o) => !o)}
          />
        )}
      </div>
      <div className="ticket-detail" data-panel tabIndex={-1}>
        {openId === null ? <p className="empty-state">{translate('tickets.pickFromList')}</p> : <TicketDetail ticketId={openId} keysActive={sel.checked.length === 0} onOpenTicket={setOpenId} onClosePane={() => setOpenId(null)} />}
      </div>
    </section>
  );
}
