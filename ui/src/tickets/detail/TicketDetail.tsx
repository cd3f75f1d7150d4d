// The ticket detail: one ticket with its header and actions, the hint bars, the fields, the AI
// assessment, the thread of messages and internal notes, the reply area and the history. It
// reloads on "mail-changed", follows a ticket merged away to the one that kept it, and lets a
// reminder ticket drop back into its group once the user has seen it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ai, core, forwarding, mailOps, resolvedHint, snooze, statusHint, summary, ticketTools } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { emitWindow } from '../../api/windowEvents';
import { ClientCard, useCollapsedCard } from '../../clients/ClientCard';
import { InlineComposer, type ComposeRequest, type ComposerHandle, type Finish, type ReplyMode } from '../../compose';
import { useApp } from '../../frame/AppContext';
import { translate, translatePlural } from '../../i18n';
import { dateTime, fromLocalField, pastRelativeTime, toLocalField } from '../../i18n/format';
import { labelName } from '../../mail/labels';
import { detailWide, setDetailWide } from '../../prefs';
import { confirmPermanentDelete, SnoozeMenu, type SnoozeMenuHandle } from '../../shared';
import { registerContextActions } from '../../shell/CommandPalette';
import { isEditable, matches, modalOpen } from '../../shell/shortcuts';
import { labelToast } from '../../shell/ticketToasts';
import { showToast } from '../../shell/toasts';
import { notTicket } from '../actions';
import { customerLine, kLevelNames, kStatuses, priorityTone, statusName } from '../model';
import { pendingRemoval } from '../pendingRemoval';
import { CloseButton, type CloseAccountInfo } from './CloseButton';
import {
  changeTicket,
  deadlineText,
  defaultReplyMessage,
  detailLayout,
  expandArrivals,
  flagOutcome,
  forwardedWho,
  initialExpanded,
  replyAllReachesMore,
  replySubject,
  setByLabel,
  threadItems,
  actorLabel,
  type DetailMessage,
  type Note,
  type TicketDetailData,
  type TicketPatch,
} from './logic';
import { FollowBar, StatusHintBar } from './Bars';
import { RuleSuggestion, SummaryCard } from './Extras';
import { handOverMerge, MergeDialog } from './MergeDialog';
import { OutsideSystems } from './Outside';
import { NoteEditor, NoteItem } from './Notes';
import { StatusHintAsker, type StatusHint } from './statusHint';
import { ThreadMessage, type FlagChange } from './ThreadMessage';
import './detail.css';

interface AiState {
  error?: string | null;
  errorAt?: number | null;
  model?: string | null;
  needsReply?: boolean | null;
}

interface Duplicate {
  ticketId: number;
  subject: string;
  clientName?: string | null;
  clientEmail?: string | null;
  createdAt: number;
}

interface DetailAccount extends CloseAccountInfo {
  id: number;
  aiApply?: string;
  categories?: (string | { name: string })[];
  folders?: { id: number; name: string; path?: string }[];
}

interface Props {
  ticketId: number;
  keysActive: boolean; // no ticket is checked in the list
  inDrawer?: boolean;
  onOpenTicket: (id: number) => void;
  onClosePane: () => void;
}

// Capture phase: the detail's keys go before the list's, which would otherwise act on the open
// ticket through its bulk path.
function useDetailKeys(active: boolean, handler: (e: KeyboardEvent) => boolean) {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    if (!active) return;
    const listener = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing || modalOpen() || isEditable(e.target)) return;
      if ((e.target as HTMLElement | null)?.closest?.('.compose, .menu, [role=dialog]')) return;
      if (ref.current(e)) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    window.addEventListener('keydown', listener, true);
    return () => window.removeEventListener('keydown', listener, true);
  }, [active]);
}

function usePaneWidth(): [React.RefCallback<HTMLElement>, number] {
  const [width, setWidth] = useState(1200);
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((el: HTMLElement | null) => {
    observer.current?.disconnect();
    if (!el || typeof ResizeObserver === 'undefined') return;
    observer.current = new ResizeObserver((entries) => setWidth(entries[0]?.contentRect.width ?? el.clientWidth));
    observer.current.observe(el);
  }, []);
  return [ref, width];
}

const categoryName = (c: string | { name: string }) => (typeof c === 'string' ? c : c.name);

export function TicketDetail({ ticketId, keysActive, inDrawer, onOpenTicket, onClosePane }: Props) {
  const app = useApp();
  const [allowRemote, setAllowRemote] = useState(false);
  // The answer remembers the number it was asked for: while the next ticket loads, the previous
  // answer is not mistaken for a redirect of a merged-away ticket.
  const loaded = useDataLoader(
    () => (core.ticketGet(ticketId, allowRemote) as Promise<TicketDetailData>).then((data) => ({ asked: ticketId, data })),
    [ticketId, allowRemote],
  );
  const answer = loaded.data && loaded.data.asked === ticketId ? loaded.data.data : undefined;
  const aiState = useDataLoader(() => ai.ticketState(ticketId) as Promise<AiState | null>, [ticketId]);
  const dup = useDataLoader(() => ticketTools.ticketDuplicate(ticketId) as Promise<Duplicate | null>, [ticketId]);
  const t = answer;
  const [error, setError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const known = useRef<Set<number> | null>(null);
  const [editing, setEditing] = useState<Note | 'new' | null>(null);
  const [request, setRequest] = useState<ComposeRequest | null>(null);
  const composer = useRef<ComposerHandle | null>(null);
  const replyBox = useRef<HTMLDivElement>(null);
  const snoozeMenu = useRef<SnoozeMenuHandle>(null);
  const [wide, setWide] = useState(detailWide);
  const [paneRef, width] = usePaneWidth();
  const [assessing, setAssessing] = useState(false);
  // The ticket whose assessment just went to AI Suggestions instead of onto the ticket.
  const [proposedFor, setProposedFor] = useState<number | null>(null);
  const [clientForm, setClientForm] = useState<{ email: string; name: string; error: string | null } | null>(null);
  const [dueField, setDueField] = useState<string | null>(null);
  const [merging, setMerging] = useState(false);
  const [sumMade, setSumMade] = useState(0);
  const [draftNote, setDraftNote] = useState<string | null>(null);
  const [hint, setHint] = useState<StatusHint | null>(null);
  const hints = useRef<StatusHintAsker | null>(null);
  hints.current ??= new StatusHintAsker((id, html) => statusHint.suggest(id, html), setHint);
  const [cardCollapsed] = useCollapsedCard();
  const now = Date.now();

  // A ticket merged away answers with the ticket that kept its mail.
  useEffect(() => {
    if (answer && answer.id !== ticketId) onOpenTicket(answer.id);
  }, [answer, ticketId, onOpenTicket]);

  // A new ticket starts fresh: its own expanded messages, no editor, the default reply.
  useEffect(() => {
    known.current = null;
    setEditing(null);
    setError(null);
    setAllowRemote(false);
    setRequest(null);
    setDueField(null);
    setClientForm(null);
    setMerging(false);
    hints.current?.reset();
  }, [ticketId]);

  // A suggestion the ticket has reached meanwhile is no longer one.
  const shownStatus = t && t.id === ticketId ? t.status : null;
  useEffect(() => {
    if (hint && hint.status === shownStatus) hints.current?.reset();
  }, [hint, shownStatus]);

  useEffect(() => {
    if (!t || t.id !== ticketId) return;
    const messages = t.messages ?? [];
    if (known.current === null) setExpanded(initialExpanded(messages));
    else setExpanded((e) => expandArrivals(e, known.current!, messages));
    known.current = new Set(messages.map((m) => m.id));
  }, [t, ticketId]);

  // Leaving a reminder ticket acknowledges it, so it drops back into its priority group.
  const reminder = !!(t && t.id === ticketId && t.reminder);
  useEffect(() => {
    if (!reminder) return;
    return () => void snooze.ackTicket(ticketId).catch(() => undefined);
  }, [reminder, ticketId]);

  useEffect(() => {
    document.body.classList.toggle('wide-detail', wide);
    return () => document.body.classList.remove('wide-detail');
  }, [wide]);

  const account = useMemo(() => (t ? ((app.accounts as unknown as DetailAccount[]).find((a) => a.id === t.accountId) ?? null) : null), [app.accounts, t]);
  const closeFolder = account?.onCloseFolderId ? (account.folders ?? []).find((f) => f.id === account.onCloseFolderId)?.name ?? null : null;

  const change = useCallback(
    async (patch: TicketPatch, fromKeyboard = false) => {
      if (!t) return;
      setError(null);
      const r = await changeTicket(t, account, patch, fromKeyboard, {
        confirm: (accounts, n) => confirmPermanentDelete(accounts, n),
        update: (id, p) => core.ticketUpdate(id, p),
        // The pane shows the undone value at once rather than after the next "mail-changed".
        toast: (toast) =>
          showToast(
            toast.undo
              ? {
                  ...toast,
                  undo: async () => {
                    try {
                      return await toast.undo!();
                    } finally {
                      loaded.reload();
                    }
                  },
                }
              : toast,
          ),
        dateText: (x) => dateTime(x),
      });
      if (typeof r === 'object') setError(translate('tickets.saveFailed', { error: r.error }));
      else if (r === 'done') loaded.reload();
    },
    [t, account, loaded],
  );

  const run = useCallback(
    async (fn: () => Promise<unknown>, failKey: string) => {
      setError(null);
      try {
        await fn();
        loaded.reload();
      } catch (e) {
        setError(translate(failKey, { error: errorText(e) }));
      }
    },
    [loaded],
  );

  // The reply area: asks the current draft first, then loads the new request and shows it.
  const openReply = useCallback(
    async (next: ComposeRequest) => {
      if (composer.current && !(await composer.current.settle())) return;
      setRequest(next);
      window.setTimeout(() => replyBox.current?.scrollIntoView({ block: 'nearest' }), 0);
    },
    [],
  );
  const replyTo = useCallback(
    (m: DetailMessage | null, mode: ReplyMode, ai = false) => {
      if (!t) return;
      if (!m) {
        void openReply({ accountId: t.accountId, to: t.clientEmail ?? '', subject: replySubject(t.subject ?? ''), ticketId: t.id });
        return;
      }
      const wanted = mode === 'replyAll' && !replyAllReachesMore(m, t.accountEmail) ? 'reply' : mode;
      void openReply({ source: { messageId: m.id, mode: wanted }, ticketId: t.id, ...(ai ? { aiPrompt: true } : {}) });
    },
    [t, openReply],
  );

  // A flag, label or read change of one message; the thread shows it after the reload.
  const setFlags = useCallback(
    async (m: DetailMessage, change: FlagChange) => {
      setError(null);
      try {
        const r = flagOutcome(await mailOps.messagesSetFlags([m.id], change));
        if (r.error) setError(translate('tickets.flagsFailed', { error: r.error }));
      } catch (e) {
        setError(translate('tickets.flagsFailed', { error: errorText(e) }));
      }
      loaded.reload();
    },
    [loaded],
  );

  const composerFinished = useCallback(
    (f: Finish) => {
      setRequest(null);
      if (f.kind !== 'sent' && f.kind !== 'queued') return;
      loaded.reload();
      const id = ticketId;
      void hints.current?.afterSend(id, f.sent, () => (core.ticketGet(id, false) as Promise<{ status?: string } | null>).then((x) => x?.status ?? null));
    },
    [loaded, ticketId],
  );

  const setLabelAll = useCallback(
    async (label: number) => {
      if (!t) return;
      const before = (t.messages ?? []).map((m) => ({ messageId: m.id, label: m.label ?? 0 }));
      if (!before.length) return;
      try {
        const r = flagOutcome(await mailOps.messagesSetFlags(before.map((m) => m.messageId), { label }));
        if (r.error) setError(translate('tickets.flagsFailed', { error: r.error }));
        showToast(labelToast(label ? translate('shell.labelChanged', { label: labelName(label) }) : translate('shell.labelRemoved'), before));
        loaded.reload();
      } catch (e) {
        setError(translate('tickets.flagsFailed', { error: errorText(e) }));
      }
    },
    [t, loaded],
  );

  const dismiss = useCallback(() => {
    if (!t) return;
    const id = t.id;
    notTicket([id]);
    onClosePane();
  }, [t, onClosePane]);

  const summarize = useCallback(async () => {
    try {
      const setup = (await ai.replySetup()) as { ready?: boolean } | null;
      if (!setup?.ready) {
        setError(translate('tickets.sumNeedsAi'));
        return;
      }
      await summary.make(ticketId);
      setSumMade((n) => n + 1);
    } catch (e) {
      setError(translate('tickets.sumFailed', { error: errorText(e) }));
    }
  }, [ticketId]);

  const merged = useCallback(
    (keep: number, gone: number[]) => {
      setMerging(false);
      if (gone.includes(ticketId)) onOpenTicket(keep);
    },
    [ticketId, onOpenTicket],
  );
  const reopenFirst = useCallback(() => onOpenTicket(ticketId), [ticketId, onOpenTicket]);
  const closed = t?.status === 'closed';
  const replyDefault = t ? defaultReplyMessage(t.messages ?? []) : null;

  useDetailKeys(keysActive && !!t && t.id === ticketId, (e) => {
    if (!t || e.ctrlKey || e.metaKey || e.altKey) return false;
    if (matches(e, 'mail.reply')) return (replyTo(replyDefault, 'replyAll'), true);
    if (matches(e, 'mail.replySender')) return (replyTo(replyDefault, 'reply'), true);
    if (matches(e, 'mail.forward')) return (replyDefault ? replyTo(replyDefault, 'forward') : undefined, true);
    if (matches(e, 'mail.noLabel')) return (void setLabelAll(0), true);
    if (matches(e, 'mail.label')) {
      const n = Number(e.code.replace('Digit', ''));
      if (n >= 1 && n <= 5) return (void setLabelAll(n), true);
    }
    for (const p of [1, 2, 3, 4, 5]) if (matches(e, `ticket.prio${p}`)) return (void change({ priority: p }, true), true);
    if (matches(e, 'ticket.close')) return (!closed && void change({ status: 'closed' }, true), true);
    if (matches(e, 'ticket.waiting')) return (!closed && void change({ status: 'waiting' }, true), true);
    if (matches(e, 'ticket.open')) return (t.status !== 'open' && void change({ status: 'open' }, true), true);
    if (matches(e, 'ticket.notTicket')) return (dismiss(), true);
    if (matches(e, 'mail.snooze')) return (!closed && snoozeMenu.current?.open(), true);
    if (matches(e, 'ticket.note')) return (setEditing('new'), true);
    if (matches(e, 'ticket.summary')) return (void summarize(), true);
    return false;
  });

  // The palette's actions for the shown ticket.
  useEffect(() => {
    if (!t || t.id !== ticketId) return;
    const tomorrowPreset = async (preset: string) => {
      const options = (await snooze.options().catch(() => [])) as { preset: string; until: number }[];
      const o = Array.isArray(options) ? options.find((x) => x.preset === preset) : undefined;
      if (o) void change({ snoozedUntil: o.until });
    };
    return registerContextActions('ticket', () => [
      ...(t.status === 'closed'
        ? [{ id: 'tickets.cmdReopen', label: translate('tickets.cmdReopen'), keys: 'W', run: () => void change({ status: 'open' }) }]
        : [
            { id: 'tickets.cmdClose', label: translate('tickets.cmdClose'), keys: 'E', run: () => void change({ status: 'closed' }) },
            { id: 'tickets.cmdSnooze', label: translate('tickets.cmdSnooze'), run: () => void tomorrowPreset('tomorrow') },
            { id: 'shell.cmdSnoozeLater', label: translate('shell.cmdSnoozeLater'), run: () => void tomorrowPreset('later') },
            { id: 'shell.cmdSnoozePick', label: translate('shell.cmdSnoozePick'), keys: 'H', run: () => snoozeMenu.current?.open() },
            { id: 'tickets.cmdWaiting', label: translate('tickets.cmdWaiting'), keys: 'S', run: () => void change({ status: 'waiting' }) },
          ]),
      { id: 'tickets.cmdReply', label: translate('tickets.cmdReply'), keys: 'R', run: () => replyTo(replyDefault, 'replyAll') },
      { id: 'tickets.notTicket', label: translate('tickets.notTicket'), keys: 'X', run: dismiss },
      { id: 'tickets.cmdNote', label: translate('tickets.cmdNote'), keys: 'Shift+N', run: () => setEditing('new') },
      { id: 'tickets.sumMake', label: translate('tickets.sumMake'), keys: 'U', run: () => void summarize() },
      { id: 'tickets.cmdMergeWith', label: translate('tickets.cmdMergeWith'), run: () => setMerging(true) },
    ]);
  }, [t, ticketId, change, replyTo, replyDefault, dismiss, summarize]);

  const layout = detailLayout(width, cardCollapsed);

  if (!t) {
    if (loaded.error)
      return (
        <div className="detail" ref={paneRef}>
          <div className="err" role="alert">
            {translate('tickets.loadOneFailed', { error: loaded.error })}{' '}
            <button type="button" onClick={loaded.reload}>
              {translate('common.retry')}
            </button>
          </div>
        </div>
      );
    return (
      <div className="detail" ref={paneRef}>
        <p className="hint" role="status">
          {translate('tickets.wait')}
        </p>
      </div>
    );
  }

  const messages = t.messages ?? [];
  const notes = t.notes ?? [];
  const events = t.events ?? [];
  const items = threadItems(messages, notes);
  const snoozedFuture = !!t.snoozedUntil && t.snoozedUntil * 1000 > now;
  const rd = deadlineText(t.replyDeadline, t.status, t.priority, (x) => dateTime(x));
  const categories = (account?.categories ?? []).map(categoryName);
  if (t.category && !categories.includes(t.category)) categories.push(t.category);
  const st = aiState.data;
  const duplicate = dup.data && !pendingRemoval.current.has(dup.data.ticketId) ? dup.data : null;
  const setBy = setByLabel(t.assessedBy);
  const resolved = t.resolvedHint && !closed ? (t.resolvedHint as { reason?: string | null }) : null;
  const showFollow = t.followup || t.followupSilenced || (t.followupMuted && !closed);
  const fwd = t.forwardedByAddr ? forwardedWho(t.forwardedByName, t.forwardedByAddr) : null;

  const message = (m: DetailMessage) => (
    <ThreadMessage
      key={`m${m.id}`}
      m={m}
      accountId={t.accountId}
      accountEmail={t.accountEmail}
      expanded={expanded.has(m.id)}
      onExpand={() => setExpanded((e) => new Set([...e, m.id]))}
      onCollapse={() => setExpanded((e) => new Set([...e].filter((x) => x !== m.id)))}
      onReply={replyTo}
      onFlags={(x, c) => void setFlags(x, c)}
      reload={loaded.reload}
    />
  );
  const card = (form: 'side' | 'bar') => (
    <ClientCard
      form={form}
      onOpenTicket={onOpenTicket}
      input={{ ticketId: t.id, companyId: t.companyId ?? null, contactId: t.contactId ?? null, clientEmail: t.clientEmail ?? null, clientName: t.clientName ?? null, companyName: t.companyName ?? null }}
    />
  );

  const note = (n: Note) =>
    editing !== null && editing !== 'new' && editing.id === n.id ? (
      <NoteEditor key={`n${n.id}`} ticketId={t.id} note={n} onDone={(saved) => (setEditing(null), saved && loaded.reload())} />
    ) : (
      <NoteItem key={`n${n.id}`} note={n} onEdit={() => setEditing(n)} onDeleted={loaded.reload} />
    );

  const dueValue = dueField ?? (t.due ? toLocalField(t.due) : '');
  const dueChanged = dueField !== null && dueField !== (t.due ? toLocalField(t.due) : '');

  return (
    <div className={`detail${layout.twoColumns ? '' : ' narrow'}`} ref={paneRef} data-ticket={t.id}>
      <header className="td-head">
        <div className="td-title">
          <h2>{t.subject?.trim() ? t.subject : translate('tickets.noSubject')}</h2>
          <p className="hint">
            <button type="button" className="link" onClick={() => t.clientEmail && emitWindow('person-card', { email: t.clientEmail, name: t.clientName ?? '' })}>
              {customerLine(t)}
            </button>
            {' · '}
            {t.accountEmail}
            {' · '}
            {translatePlural('tickets.msgShort', t.messageCount ?? messages.length)}
          </p>
          {fwd && (
            <p className="fwd-line hint" title={translate('tickets.forwardedByTitle')}>
              {translate('tickets.forwardedBy', { who: fwd })}{' '}
              <button type="button" className="link" onClick={() => setClientForm({ email: t.clientEmail ?? '', name: t.clientName && t.clientName.toLowerCase() !== (t.clientEmail ?? '').toLowerCase() ? t.clientName : '', error: null })}>
                {translate('tickets.changeClient')}
              </button>
            </p>
          )}
          {clientForm && (
            <form
              className="fwd-form"
              onSubmit={(e) => {
                e.preventDefault();
                const email = clientForm.email.trim();
                const name = clientForm.name.trim();
                forwarding.ticketSetClient(t.id, email, name || undefined).then(
                  () => (setClientForm(null), loaded.reload()),
                  (err: unknown) => setClientForm({ ...clientForm, error: errorText(err) }),
                );
              }}
            >
              <label>
                {translate('tickets.changeClientEmail')}
                <input type="email" required value={clientForm.email} onChange={(e) => setClientForm({ ...clientForm, email: e.target.value })} />
              </label>
              <label>
                {translate('tickets.changeClientName')}
                <input value={clientForm.name} onChange={(e) => setClientForm({ ...clientForm, name: e.target.value })} />
              </label>
              {clientForm.error && <div className="err">{clientForm.error}</div>}
              <button type="submit" className="primary">
                {translate('common.save')}
              </button>
              <button type="button" onClick={() => setClientForm(null)}>
                {translate('common.cancel')}
              </button>
            </form>
          )}
        </div>
        <div className="td-actions row">
          <SnoozeMenu
            ref={snoozeMenu}
            snoozedUntil={snoozedFuture ? t.snoozedUntil ?? null : null}
            disabled={closed}
            onChoose={(until) => void change({ snoozedUntil: until })}
            onUnsnooze={() => void change({ snoozedUntil: null })}
          />
          {closed ? (
            <button type="button" onClick={() => void change({ status: 'open' })}>
              {translate('tickets.reopen')}
            </button>
          ) : (
            <CloseButton account={account} folderName={closeFolder} onClose={(action) => void change(action ? { status: 'closed', onClose: action } : { status: 'closed' })} />
          )}
          <button type="button" title={translate('mail.dismissHint')} onClick={dismiss}>
            {translate('tickets.notTicket')}
          </button>
          <button type="button" title={translate('tickets.mergeWithTitle')} onClick={() => setMerging(true)}>
            {translate('tickets.mergeWith')}
          </button>
          <button
            type="button"
            title={translate(wide ? 'tickets.wideOnTitle' : 'tickets.wideOffTitle')}
            onClick={() => {
              setDetailWide(!wide);
              setWide(!wide);
            }}
          >
            {translate(wide ? 'tickets.shrink' : 'tickets.expand')}
          </button>
          {inDrawer && (
            <button type="button" className="icon-btn" aria-label={translate('tickets.closePanel')} title={translate('tickets.closePanel')} onClick={onClosePane}>
              ×
            </button>
          )}
        </div>
      </header>

      {error && (
        <div className="err" role="alert">
          {error}
        </div>
      )}
      {loaded.error && <div className="err">{translate('tickets.refreshFailed', { error: loaded.error })}</div>}
      {t.reminder && (
        <p>
          <span className="pill tone-p2" title={translate('shell.snoozeReminderTitle', { date: t.snoozedUntil ? dateTime(t.snoozedUntil) : '' })}>
            {translate('shell.snoozeReminder')}
          </span>
        </p>
      )}
      {snoozedFuture && (
        <p className="snoozenotice">
          {translate('tickets.snoozedUntil', { date: dateTime(t.snoozedUntil!) })}{' '}
          <button type="button" className="link" onClick={() => void change({ snoozedUntil: null })}>
            {translate('tickets.resumeNow')}
          </button>
        </p>
      )}

      {showFollow && <FollowBar t={t} now={now} run={run} onDraft={(d) => (setDraftNote(d.warning ?? null), void openReply({ source: { messageId: d.messageId, mode: 'replyAll' }, ticketId: t.id, body: d.html }))} onError={setError} />}
      {resolved && (
        <div className="resolvedbar">
          {translate('tickets.resolvedAsk')}
          {resolved.reason ? ` · ${resolved.reason}` : t.resolvedSource === 'sync' ? ` · ${translate('tickets.resolvedSync')}` : ''}{' '}
          <button type="button" className="primary" onClick={() => void change({ status: 'closed' })}>
            {translate('tickets.resolvedClose')}
          </button>
          <button type="button" title={translate('tickets.resolvedNoTitle')} onClick={() => void run(() => resolvedHint.dismiss(t.id), 'tickets.resolvedFailed')}>
            {translate('tickets.resolvedNo')}
          </button>
        </div>
      )}
      {duplicate && (
        <div className="dupbar">
          {translate('tickets.dupBar', { id: duplicate.ticketId, subject: duplicate.subject })}
          {' · '}
          {translate('tickets.dupBarWho', { who: duplicate.clientName || duplicate.clientEmail || '', when: pastRelativeTime(duplicate.createdAt) })}{' '}
          <button type="button" className="link" onClick={() => onOpenTicket(duplicate.ticketId)}>
            {translate('tickets.dupOpen', { id: duplicate.ticketId })}
          </button>
          <button type="button" title={translate('tickets.dupMergeTitle')} onClick={() => void handOverMerge([t.id, duplicate.ticketId], null, reopenFirst).then((r) => merged(r.keep, r.gone), (e: unknown) => setError(errorText(e)))}>
            {translate('tickets.dupMerge')}
          </button>
          <button type="button" onClick={() => void ticketTools.ticketDuplicateDismiss(t.id, duplicate.ticketId).then(dup.reload, (e: unknown) => setError(errorText(e)))}>
            {translate('tickets.dupNot')}
          </button>
        </div>
      )}

      {merging && <MergeDialog ticket={{ id: t.id, accountId: t.accountId, contactId: t.contactId ?? null }} onClose={() => setMerging(false)} onMerged={merged} onUndone={reopenFirst} />}

      <div className={`td-cols${layout.miniGrid ? ' mini' : ''}${layout.stacked ? ' stack' : ''}${layout.twoColumns ? ` two${cardCollapsed ? ' card-mini' : ''}` : ''}`}>
        <div className="td-main td-flow">
          <div className="kv">
            <div className="stat">
              <div className="label">
                {t.priority === 0 ? translate('tickets.priority') : translate('tickets.priorityKeys')}
                {t.priority === 0 && <span className="pill tone-violet">{translate('shell.levelToReview')}</span>}
              </div>
              <div className="row" role="radiogroup" aria-label={translate('tickets.priority')}>
                {[1, 2, 3, 4, 5].map((p) => (
                  <button key={p} type="button" role="radio" aria-checked={t.priority === p} className={`chip tone-${priorityTone(p)}${t.priority === p ? ' on' : ''}`} onClick={() => void change({ priority: p })}>
                    {translate(kLevelNames[p])}
                  </button>
                ))}
              </div>
              {setBy && <div className="hint">{translate('tickets.setBy', { who: setBy })}</div>}
            </div>
            <div className="stat">
              <label className="label" htmlFor={`td-status-${t.id}`}>
                {translate('tickets.statusField')}
              </label>
              <select id={`td-status-${t.id}`} value={t.status} onChange={(e) => void change({ status: e.target.value })}>
                {kStatuses.map((s) => (
                  <option key={s} value={s}>
                    {statusName(s)}
                  </option>
                ))}
              </select>
            </div>
            <div className="stat">
              <label className="label" htmlFor={`td-cat-${t.id}`}>
                {translate('tickets.category')}
              </label>
              <select id={`td-cat-${t.id}`} value={t.category ?? ''} onChange={(e) => void change({ category: e.target.value || null })}>
                <option value="">{translate('tickets.categoryNone')}</option>
                {categories.map((c) => (
                  <option key={c} value={c}>
                    {c}
                  </option>
                ))}
              </select>
            </div>
            <div className="stat due">
              <label className="label" htmlFor={`td-due-${t.id}`}>
                {translate('tickets.due')}
              </label>
              <input id={`td-due-${t.id}`} type="datetime-local" value={dueValue} onChange={(e) => setDueField(e.target.value)} />
              {dueChanged && (
                <button
                  type="button"
                  onClick={() => {
                    const due = dueField ? fromLocalField(dueField) : null;
                    setDueField(null);
                    void change({ due });
                  }}
                >
                  {translate(dueField ? 'common.save' : 'tickets.dueRevert')}
                </button>
              )}
              <div className="hint">{translate(t.dueManual ? 'tickets.dueManual' : t.due ? 'tickets.dueCalculated' : 'tickets.dueNone')}</div>
            </div>
            <div className="stat wide">
              <div className="label">{translate('tickets.replyDeadline')}</div>
              <div className={`td-deadline ${rd.tone}`}>{rd.text}</div>
              {rd.explain && <div className="hint">{rd.explain}</div>}
            </div>
          </div>

          {st?.error && (
            <div className="err">
              {translate('tickets.lastAiFailed', { when: st.errorAt ? ` (${pastRelativeTime(st.errorAt)})` : '', error: st.error })}
            </div>
          )}
          <div className="ai">
            {t.summary || t.why || t.nextStep ? (
              <>
                <div className="label">
                  {translate('tickets.analysis')}
                  {st?.model ? ` · ${st.model}` : ''}
                  {st?.needsReply === true ? translate('tickets.needsReply') : st?.needsReply === false ? translate('tickets.noReplyNeeded') : ''}
                </div>
                {t.summary && <p>{t.summary}</p>}
                {t.why && (
                  <p className="why">
                    <b>{translate('tickets.why', { level: translate(kLevelNames[t.priority] ?? 'shell.levelNone').toLocaleLowerCase() })}</b> {t.why}
                  </p>
                )}
                {t.nextStep && (
                  <p>
                    <b>{translate('tickets.nextStep')}</b> {t.nextStep}
                  </p>
                )}
              </>
            ) : (
              <p className="hint">{translate('tickets.notAssessed')}</p>
            )}
            <button
              type="button"
              disabled={assessing}
              onClick={() => {
                setAssessing(true);
                setProposedFor(null);
                ai.analyzeTicket(t.id)
                  .then(
                    () => (setProposedFor(account?.aiApply === 'review' ? t.id : null), loaded.reload(), aiState.reload()),
                    (e: unknown) => setError(translate('tickets.aiFailed', { error: errorText(e) })),
                  )
                  .finally(() => setAssessing(false));
              }}
            >
              {translate(assessing ? 'tickets.assessing' : 'tickets.reassess')}
            </button>
            {proposedFor === t.id && (
              <p className="hint" role="status" data-reassess-proposed>
                {translate('tickets.reassessProposed')}{' '}
                <button type="button" className="link" onClick={() => app.show('propozycje')}>
                  {translate('shell.navProposals')}
                </button>
              </p>
            )}
          </div>

          <SummaryCard ticketId={t.id} threadKey={`${messages.length}:${defaultNewest(messages)?.date ?? 0}:${sumMade}`} />

          <OutsideSystems ticketId={t.id} accountId={t.accountId} />

          {!layout.twoColumns && card('bar')}

          <section className="thread">
            <div className="row td-thread-head">
              <h3>
                {translate('tickets.thread')} · {messages.length}
                {notes.length ? ` · ${translate('tickets.threadNotes', { n: notes.length })}` : ''}
              </h3>
              <button type="button" title={translate('tickets.noteAddTitle')} onClick={() => setEditing('new')}>
                {translate('tickets.noteAdd')}
              </button>
              {messages.length > 1 &&
                (expanded.size > 1 ? (
                  <button type="button" onClick={() => setExpanded(new Set([defaultNewest(messages)!.id]))}>
                    {translate('tickets.collapseOlder')}
                  </button>
                ) : (
                  <button type="button" onClick={() => setExpanded(new Set(messages.map((m) => m.id)))}>
                    {translate('tickets.expandAll')}
                  </button>
                ))}
              {!allowRemote && messages.some((m) => m.remoteBlocked) && (
                <button type="button" onClick={() => setAllowRemote(true)}>
                  {translate('tickets.showImages')}
                </button>
              )}
            </div>
            {editing === 'new' && <NoteEditor ticketId={t.id} note={null} onDone={(saved) => (setEditing(null), saved && loaded.reload())} />}
            {items.map((it) => (it.kind === 'message' ? message(it.message) : note(it.note)))}
          </section>

          <section className="td-reply" ref={replyBox}>
            <h3>{translate('tickets.reply')}</h3>
            {draftNote && request && <p className="hint">{draftNote}</p>}
            <RuleSuggestion ticketId={t.id} onReply={() => void openReply(defaultRequest(t, replyDefault))} />
            {hint && hint.status !== t.status && (
              <StatusHintBar
                hint={hint}
                onSet={(status) => (hints.current?.reset(), void change({ status }))}
                onLater={() => hints.current?.reset()}
                onOff={async () => {
                  await statusHint.enabledSet(false);
                  hints.current?.reset();
                }}
              />
            )}
            {request ? (
              <InlineComposer key={JSON.stringify(request)} request={request} handle={composer} onFinish={composerFinished} />
            ) : (
              <button type="button" className="td-reply-open" onClick={() => void openReply(defaultRequest(t, replyDefault))}>
                {translate('tickets.cmdReply')}
              </button>
            )}
          </section>

          <section className="events">
            <h3>{translate('tickets.history')}</h3>
            {events.length === 0 ? (
              <p className="hint">{translate('tickets.noEvents')}</p>
            ) : (
              events.map((ev) => (
                <div key={ev.id} className="ev">
                  <span className="when" title={dateTime(ev.at)}>
                    {pastRelativeTime(ev.at)}
                  </span>{' '}
                  <span className="pill">{actorLabel(ev.actor)}</span> {ev.what}
                </div>
              ))
            )}
          </section>
        </div>
        {layout.twoColumns && card('side')}
      </div>
    </div>
  );
}

const defaultNewest = (messages: DetailMessage[]) => messages.reduce<DetailMessage | null>((b, m) => (!b || m.date > b.date ? m : b), null);

function defaultRequest(t: TicketDetailData, m: DetailMessage | null): ComposeRequest {
  if (!m) return { accountId: t.accountId, to: t.clientEmail ?? '', subject: replySubject(t.subject ?? ''), ticketId: t.id };
  return { source: { messageId: m.id, mode: replyAllReachesMore(m, t.accountEmail) ? 'replyAll' : 'reply' }, ticketId: t.id };
}

