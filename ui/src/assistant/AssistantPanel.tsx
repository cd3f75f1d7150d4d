// The assistant beside (or over) the content: the conversation the core keeps, the tools each
// answer used, the changes waiting for a decision and the request field with its context line.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { ai, assistant, core, onEvent as events } from '../api';
import { errorText } from '../api/errorText';
import { useDataLoader } from '../api/dataLoader';
import { useSubscription } from '../api/subscribe';
import { openCompose } from '../compose';
import { DictationControl, type DictationPhase } from '../compose/aids';
import { draftMarkdownToHtml } from '../editor/draftMarkdown';
import type { Account, ViewId } from '../frame/AppContext';
import { translate } from '../i18n';
import { MessageView } from '../mail/MessageView';
import type { MessageRecord } from '../mail/types';
import { read, write } from '../prefs';
import { useCurrentContext } from '../settings/currentContext';
import { copyText } from '../shared/clipboard';
import { showToast } from '../shell/toasts';
import {
  approvalLayout,
  clampWidth,
  dockLayout,
  draftRequest,
  entersSend,
  kDefaultWidth,
  kEmptyView,
  parseAssistantText,
  storedWidth,
  submitRequest,
  toolNames,
  type AssistantSetup,
  type AssistantView,
  type Draft,
  type Entry,
  type PendingAction,
  type ToolCall,
} from './logic';

const kWidthKey = 'quillmar.panel.asst';
const kSideKey = 'quillmar.asst.side';
const t = (k: string, v?: Record<string, string | number>) => translate(`compose.${k}`, v);

interface Props {
  open: boolean;
  onClose: () => void;
  onOpenTicket: (id: number) => void;
  onOpenAiSettings: () => void;
  viewName: ViewId;
  viewAccountId: number | null;
  accounts: Account[];
  // The width the panel takes beside the content (0 while it is over it or closed), so the frame
  // can leave the detail its room.
  onDock?: (px: number) => void;
}

function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return w;
}

export function AssistantPanel({ open, onClose, onOpenTicket, onOpenAiSettings, viewName, viewAccountId, accounts, onDock }: Props) {
  const [view, setView] = useState<AssistantView>(kEmptyView);
  const [setup, setSetup] = useState<AssistantSetup | null>(null);
  const [error, setError] = useState('');
  const [text, setText] = useState('');
  const [inFlight, setInFlight] = useState(0);
  const [switching, setSwitching] = useState(false);
  const [peek, setPeek] = useState<number | null>(null);
  const [dictating, setDictating] = useState(false);
  const [width, setWidth] = useState(() => storedWidth(read(kWidthKey)));
  const [beside, setBeside] = useState(() => read(kSideKey) !== '0');
  const windowWidth = useWindowWidth();
  const input = useRef<HTMLTextAreaElement | null>(null);
  const body = useRef<HTMLDivElement | null>(null);
  const context = useCurrentContext();

  const shownWidth = clampWidth(width, windowWidth);
  const layout = dockLayout(open, beside, shownWidth, windowWidth);
  // Stop may run while a send waits for its turn, so calls in flight are counted.
  const busy = view.busy || inFlight > 0;
  const ready = !!setup?.ready;

  // The conversation changes while the panel is closed too (a turn keeps running), so the view is
  // always followed.
  useSubscription(events.assistantChanged<AssistantView>, (v) => {
    if (v) setView(v);
  });
  useSubscription(events.aiSettingsChanged, () => {
    assistant.status().then((s: { setup: AssistantSetup }) => setSetup(s.setup), () => undefined);
  });

  useEffect(() => {
    if (!open) return;
    assistant.status().then(
      (s: { setup: AssistantSetup; view: AssistantView }) => {
        setSetup(s.setup);
        setView(s.view);
      },
      (e: unknown) => setError(errorText(e)),
    );
    const timer = setTimeout(() => input.current?.focus(), 50);
    return () => clearTimeout(timer);
  }, [open]);

  useLayoutEffect(() => {
    const root = document.documentElement.style;
    root.setProperty('--asst-dock', layout.docked ? `${shownWidth}px` : '0px');
    root.setProperty('--asst-open', open ? `${shownWidth}px` : '0px');
    onDock?.(layout.docked ? shownWidth : 0);
    return () => {
      root.setProperty('--asst-dock', '0px');
      root.setProperty('--asst-open', '0px');
      onDock?.(0);
    };
  }, [layout.docked, open, shownWidth, onDock]);

  const last = view.entries[view.entries.length - 1];
  useEffect(() => {
    const el = body.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [view.entries.length, view.pending.length, busy, last?.text]);

  const call = useCallback(async (run: () => Promise<AssistantView | void>) => {
    setInFlight((n) => n + 1);
    setError('');
    try {
      const v = await run();
      if (v) setView(v);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setInFlight((n) => n - 1);
    }
  }, []);

  // The tickets view publishes the ticket its detail shows, whether picked in its list, on its
  // board or through a link the frame followed.
  const ticket = viewName === 'zgloszenia' ? context.openTicketId : null;
  const chatContext = () => ({
    openTicketId: ticket,
    selectedTicketIds: context.ticketIds,
    selectedMessageIds: context.messageIds,
    openMessageId: context.openMessageId,
    view: viewName,
    accountId: context.accountId ?? viewAccountId,
    folderId: context.folderId,
  });

  const send = async (typed: string) => {
    setInFlight((n) => n + 1);
    setError('');
    const outcome = await submitRequest(typed, busy || !ready, (body) => assistant.send(body, chatContext()), setText);
    setInFlight((n) => n - 1);
    if (!outcome) return;
    if ('view' in outcome) setView(outcome.view);
    else setError(errorText(outcome.error));
  };

  const stop = () => call(async () => {
    await assistant.stop();
    return ((await assistant.status()) as { view: AssistantView }).view;
  });
  const decide = (ids: string[], approve: boolean) =>
    call(() => assistant.decide(ids.map((id) => ({ id, approve }))));

  const switchModel = async (id: string) => {
    setSwitching(true);
    setError('');
    try {
      await ai.modelActivate(id);
      setSetup(((await assistant.status()) as { setup: AssistantSetup }).setup);
    } catch (e) {
      setError(t('asstSwitchFailed', { error: errorText(e) }));
    } finally {
      setSwitching(false);
    }
  };

  const storeWidth = (w: number) => {
    const c = clampWidth(w, window.innerWidth);
    setWidth(c);
    write(kWidthKey, String(c));
  };
  const handleKey = (e: KeyboardEvent) => {
    if (e.key === 'Home') storeWidth(kDefaultWidth);
    else if (e.key === 'ArrowLeft') storeWidth(shownWidth + 20);
    else if (e.key === 'ArrowRight') storeWidth(shownWidth - 20);
    else return;
    e.preventDefault();
  };
  const dragFrom = (e: React.PointerEvent) => {
    e.preventDefault();
    let w = shownWidth;
    const move = (ev: PointerEvent) => {
      w = clampWidth(window.innerWidth - ev.clientX, window.innerWidth);
      setWidth(w);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      storeWidth(w);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  if (!open) return null;

  const email = accounts.find((a) => a.id === (context.accountId ?? viewAccountId))?.email;
  const contextLine = email
    ? ticket ? t('asstAccountTicket', { email, id: ticket }) : t('asstAccount', { email })
    : ticket ? t('asstContextTicket', { id: ticket }) : t('asstNoAccount');

  return (
    <aside
      className={layout.docked ? 'asst docked' : 'asst over'}
      aria-label={t('assistant')}
      ref={(el) => el?.style.setProperty('width', `${shownWidth}px`)}
      onKeyDown={(e) => {
        if (e.key !== 'Escape') return;
        e.stopPropagation();
        if (peek !== null) setPeek(null);
        else onClose();
      }}
    >
      <div
        className="asst-grip"
        role="separator"
        aria-orientation="vertical"
        aria-label={t('asstWidth')}
        aria-valuenow={shownWidth}
        tabIndex={0}
        onPointerDown={dragFrom}
        onDoubleClick={() => storeWidth(kDefaultWidth)}
        onKeyDown={handleKey}
      />
      <div className="asst-head">
        <h2>✦ {t('assistant')}</h2>
        {setup && setup.models.length > 1 ? (
          <select
            className="asst-model"
            value={setup.active}
            disabled={switching || busy}
            title={setup.model ? t('asstModelTitle', { model: setup.model }) : t('asstModelTitleNoName')}
            onChange={(e) => switchModel(e.target.value)}
          >
            {setup.models.map((m) => (
              <option key={m.id} value={m.id}>{m.name}</option>
            ))}
          </select>
        ) : setup?.model ? (
          <span className="muted" title={t('asstModelFrom')}>{setup.model}</span>
        ) : null}
        <button type="button" className="secondary" disabled={busy || view.entries.length === 0} onClick={() => call(() => assistant.reset())}>
          {t('asstNewChat')}
        </button>
        {layout.toggle && (
          <button
            type="button"
            className={beside ? 'icon-btn on' : 'icon-btn'}
            aria-pressed={beside}
            aria-label={t('asstSide')}
            title={beside ? t('asstSideOn') : t('asstSideOff')}
            onClick={() => {
              write(kSideKey, beside ? '0' : '1');
              setBeside(!beside);
            }}
          >
            ◧
          </button>
        )}
        <button type="button" className="icon-btn" aria-label={t('asstClose')} title={t('asstCloseTitle', { key: 'Ctrl+J' })} onClick={onClose}>
          ×
        </button>
      </div>
      <div className="asst-body" ref={body}>
        {setup && !setup.ready ? (
          <div className="asst-setup">
            <h3>{setup.noKey ? t('asstNeedKey') : t('asstNotReady')}</h3>
            <p>{setup.noKey ? t('asstNeedKeyText') : setup.problem}</p>
            <button type="button" className="primary" onClick={onOpenAiSettings}>{t('asstOpenAiSettings')}</button>
          </div>
        ) : setup && view.entries.length === 0 ? (
          <div className="asst-empty">
            <h3>{t('asstEmptyTitle')}</h3>
            <p>{t('asstEmptyText')}</p>
            <p className="muted">{t('asstExamples')}</p>
            {[1, 2, 3, 4, 5].map((n) => (
              <button key={n} type="button" className="secondary asst-example" disabled={busy} onClick={() => send(t(`asstExample${n}`))}>
                {t(`asstExample${n}`)}
              </button>
            ))}
            <p className="muted small">{t('asstPrivacy')}</p>
          </div>
        ) : null}
        {view.entries.map((e) => (
          <EntryView key={e.id} entry={e} onTicket={onOpenTicket} onMessage={setPeek} />
        ))}
        {view.pending.length > 0 && <Approvals pending={view.pending} disabled={busy} decide={decide} />}
        {busy && (
          <div className="asst-busy" role="status">
            <span className="asst-dots" aria-hidden="true"><i /><i /><i /></span>
            <span>{t('asstWorking')}</span>
            <button type="button" className="secondary" onClick={stop}>{t('asstStop')}</button>
          </div>
        )}
        {error && <div className="err" role="alert">{error}</div>}
      </div>
      <div className="asst-input">
        <textarea
          ref={input}
          rows={3}
          value={text}
          disabled={!ready}
          aria-label={t('assistant')}
          placeholder={view.pending.length ? t('asstPlaceholderPending') : t('asstPlaceholder')}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (!entersSend({ key: e.key, shiftKey: e.shiftKey, isComposing: e.nativeEvent.isComposing }, dictating)) return;
            e.preventDefault();
            void send(text);
          }}
        />
        <div className="asst-input-row">
          <DictationControl
            field={input}
            value={text}
            onValue={setText}
            globalShortcut={ready}
            disabled={!ready}
            onPhase={(ph: DictationPhase) => setDictating(ph !== 'idle')}
          />
          <span className="muted small" title={t('asstAccountTitle')}>{contextLine}</span>
          {busy ? (
            <button type="button" className="secondary" onClick={stop}>{t('asstStop')}</button>
          ) : (
            <button type="button" className="primary" disabled={!ready || !text.trim() || dictating} onClick={() => send(text)}>
              {t('asstSend')}
            </button>
          )}
        </div>
      </div>
      {peek !== null && <MessagePeek id={peek} onClose={() => setPeek(null)} />}
    </aside>
  );
}

const kTone: Record<ToolCall['status'], string> = { running: 'p3', done: 'ok', error: 'p1', waiting: 'p2', rejected: 'muted', refused: 'p1', draft: 'violet' };
const kStatusKey: Record<ToolCall['status'], string> = {
  running: 'asstStatusRunning', done: 'asstStatusDone', error: 'asstStatusError', waiting: 'asstStatusWaiting',
  rejected: 'asstStatusRejected', refused: 'asstStatusRefused', draft: 'asstStatusDraft',
};

function EntryView({ entry, onTicket, onMessage }: { entry: Entry; onTicket: (id: number) => void; onMessage: (id: number) => void }) {
  if (entry.role === 'user') return <div className="asst-user">{entry.text}</div>;
  if (entry.role === 'notice') return <p className="asst-notice muted small">{entry.text}</p>;
  if (entry.role === 'error') return <p className="asst-error err">{entry.text}</p>;
  return (
    <div className="asst-answer">
      {entry.tools && entry.tools.length > 0 && <ToolActivity tools={entry.tools} />}
      {entry.text && <AssistantText text={entry.text} onTicket={onTicket} onMessage={onMessage} />}
      {(entry.drafts ?? []).map((d) => (
        <AssistantDraft key={d.id} draft={d} />
      ))}
    </div>
  );
}

function ToolActivity({ tools }: { tools: ToolCall[] }) {
  const live = tools.some((x) => x.status === 'waiting' || x.status === 'running');
  const [opened, setOpened] = useState(false);
  const [shown, setShown] = useState<string | null>(null);
  const isOpen = live || opened;
  return (
    <div className="asst-tools">
      <button type="button" className="link" aria-expanded={isOpen} onClick={() => setOpened(!opened)}>
        {isOpen ? '▾' : '▸'} {t('asstTools', { count: tools.length, names: toolNames(tools) })}
      </button>
      {isOpen && tools.map((x) => (
        <div key={x.id} className="asst-tool">
          {/* A button, so the details open from the keyboard too. */}
          <button type="button" className="asst-tool-row" aria-expanded={shown === x.id} onClick={() => setShown(shown === x.id ? null : x.id)}>
            <b>{x.label || x.name}</b> <span className="muted">{x.summary}</span> <span className={`pill ${kTone[x.status]}`}>{t(kStatusKey[x.status])}</span>
          </button>
          {shown === x.id && (
            <dl className="asst-tool-details">
              <dt>{t('asstTool')}</dt><dd>{x.name}</dd>
              <dt>{t('asstArgs')}</dt><dd>{x.summary}</dd>
              <dt>{t('asstResult')}</dt><dd><pre>{x.result}</pre></dd>
            </dl>
          )}
        </div>
      ))}
    </div>
  );
}

// The model's text stays text: only the ticket and message references become buttons.
function AssistantText({ text, onTicket, onMessage }: { text: string; onTicket: (id: number) => void; onMessage: (id: number) => void }) {
  return (
    <div className="asst-text">
      {parseAssistantText(text).map((p, i) => {
        if (p.kind === 'text') return <span key={i}>{p.text}</span>;
        if (p.kind === 'ticket')
          return (
            <button key={i} type="button" className="link" title={t('asstOpenTicket')} onClick={() => onTicket(p.id)}>#{p.id}</button>
          );
        return (
          <span key={i}>
            {p.ids.map((id, j) => (
              <span key={id}>
                {j === 0 ? `${t('asstMessageWord')} ` : ', '}
                <button type="button" className="link" title={t('asstOpenMessage')} onClick={() => onMessage(id)}>#{id}</button>
              </span>
            ))}
          </span>
        );
      })}
    </div>
  );
}

function AssistantDraft({ draft }: { draft: Draft }) {
  return (
    <div className="asst-draft">
      <p className="small">{t('asstDraftLabel')}</p>
      <p>{translate('compose.to')}: {draft.to.join(', ')}</p>
      {draft.cc.length > 0 && <p>Cc: {draft.cc.join(', ')}</p>}
      <p>{translate('compose.subject')}: {draft.subject}</p>
      <pre>{draft.bodyMarkdown}</pre>
      <button type="button" className="primary" onClick={() => openCompose(draftRequest(draft, draftMarkdownToHtml(draft.bodyMarkdown)))}>
        {t('asstOpenInEditor')}
      </button>
      <button
        type="button"
        className="secondary"
        onClick={() => copyText(draft.bodyMarkdown).then(
          () => showToast({ text: t('asstCopied') }),
          () => showToast({ text: t('asstCopyFailed'), bad: true }),
        )}
      >
        {t('asstCopy')}
      </button>
    </div>
  );
}

function Approvals({ pending, disabled, decide }: { pending: PendingAction[]; disabled: boolean; decide: (ids: string[], approve: boolean) => void }) {
  const layout = approvalLayout(pending);
  const all = pending.map((p) => p.id);
  return (
    <div className="asst-pending">
      {pending.length > 1 && (
        <div className="asst-pending-head">
          <p>
            {layout.danger
              ? t('asstPendingDanger', { count: pending.length, danger: t('asstPendingDangerPart', { count: layout.danger }) })
              : t('asstPending', { count: pending.length })}
          </p>
          <button type="button" className="primary" disabled={disabled} onClick={() => decide(all, true)}>{t('asstApproveAll')}</button>
          <button type="button" className="secondary" disabled={disabled} onClick={() => decide(all, false)}>{t('asstRejectAll')}</button>
        </div>
      )}
      {pending.map((p) => (
        <div key={p.id} className={p.destructive ? 'asst-card danger' : 'asst-card'} data-compact={layout.compact || undefined}>
          {layout.compact ? (
            <>
              <b>
                {p.destructive && <span className="danger">{t('asstIrreversible')} · </span>}
                {p.warning && <span className="danger">{t('asstWarning')} · </span>}
                {p.title}
              </b>
              <details open={layout.openDetails.includes(p.id)}>
                <summary>{t('asstDetails', { label: p.label, count: p.details.length })}</summary>
                <ul>{p.details.map((d, i) => <li key={i}>{d}</li>)}</ul>
              </details>
            </>
          ) : (
            <>
              <p className="small">
                {t('asstWants', { label: p.label })}
                {p.destructive && <span className="danger"> · {t('asstIrreversibleLower')}</span>}
                {p.warning && <span className="danger"> · {t('asstWarningLower')}</span>}
              </p>
              <b>{p.title}</b>
              <ul>{p.details.map((d, i) => <li key={i}>{d}</li>)}</ul>
            </>
          )}
          <button type="button" className="primary" disabled={disabled} onClick={() => decide([p.id], true)}>{t('asstApprove')}</button>
          <button type="button" className="secondary" disabled={disabled} onClick={() => decide([p.id], false)}>{t('asstReject')}</button>
        </div>
      ))}
    </div>
  );
}

function MessagePeek({ id, onClose }: { id: number; onClose: () => void }) {
  const message = useDataLoader(() => core.messageGet(id) as Promise<MessageRecord>, [id]);
  const m = message.data as (MessageRecord & { subject?: string; folderName?: string }) | null | undefined;
  return (
    <div className="dlg-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dlg wide" role="dialog" aria-modal="true" aria-label={m ? m.subject || translate('mail.noSubject') : t('asstMessageNo', { id })}>
        <div className="dlg-head">
          <h3>{m ? m.subject || translate('mail.noSubject') : t('asstMessageNo', { id })}</h3>
          {m?.folderName && <span className="muted">{m.folderName}</span>}
          <button type="button" className="icon-btn" aria-label={t('asstClosePeek')} onClick={onClose}>×</button>
        </div>
        {message.error && <p className="err">{t('asstPeekFailed', { id, error: message.error })}</p>}
        {m && <MessageView message={m} reload={message.reload} />}
      </div>
    </div>
  );
}
