// Tasks in outside systems: the ticket's links with their state and the enabled connectors that
// could take it. One action runs at a time; a failure is shown with the action's own text. A task
// of the Zeltra kind is worked through its task dialogs, which open as a card in this panel.
import { useEffect, useState } from 'react';
import { connectors, shellOps } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { pastRelativeTime } from '../../i18n/format';
import { ZeltraTaskCreate } from './zeltra/CreateDialog';
import { ZeltraTaskFiles } from './zeltra/FilesDialog';
import { ZeltraTaskComment, ZeltraTaskEdit, ZeltraTaskFinish, ZeltraTaskLink } from './zeltra/TaskDialogs';
import './zeltra/zeltra.css';

export interface TaskLink {
  connectorId: number;
  connectorName: string;
  connectorKind: string;
  externalId: string;
  status: string | null;
  done: boolean;
  url: string | null;
  lastChecked: number | null;
  lastError: string | null;
}

export interface Connector {
  id: number;
  name: string;
  kind: string;
  enabled: boolean;
  accountId: number | null;
}

// The connectors offered for a new task: enabled, of no account or the ticket's, not linked yet.
export function offeredConnectors(list: unknown, links: TaskLink[], accountId: number): Connector[] {
  const linked = new Set(links.map((l) => l.connectorId));
  return (Array.isArray(list) ? (list as Connector[]) : []).filter((c) => c && c.enabled && (c.accountId === null || c.accountId === undefined || c.accountId === accountId) && !linked.has(c.id));
}

export const kZeltra = 'zeltra';
// The task state in which Zeltra lets a task be started.
const kZeltraEntered = 'Wprowadzone';

// A task's address from the outside system, opened only as a web page.
export function webUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const u = new URL(url.trim());
    return u.protocol === 'https:' || u.protocol === 'http:' ? u.href : null;
  } catch {
    return null;
  }
}

export type ZeltraDialog = 'create' | 'link' | 'comment' | 'edit' | 'files' | 'finish';

interface DialogLoad {
  loading: string;
  failed: string;
  load: (ticketId: number, connectorId: number) => Promise<unknown>;
}

// What each task dialog asks Zeltra first, and its texts while loading and on failure.
const kDialogs: Record<ZeltraDialog, DialogLoad> = {
  create: { loading: 'settings.zeltraLoadingCustomers', failed: 'settings.zeltraLoadFailed', load: (t, c) => connectors.zeltraPrepare(t, c) },
  link: { loading: 'settings.zeltraLoadingTasks', failed: 'settings.zeltraTasksLoadFailed', load: (t, c) => connectors.zeltraTicketTasks(t, c) },
  comment: { loading: 'settings.zeltraLoadingTask', failed: 'settings.zeltraTaskLoadFailed', load: (t, c) => connectors.zeltraTaskGet(t, c) },
  edit: { loading: 'settings.zeltraLoadingTask', failed: 'settings.zeltraTaskLoadFailed', load: (t, c) => connectors.zeltraTaskGet(t, c) },
  files: { loading: 'settings.zeltraFilesLoading', failed: 'settings.zeltraFilesLoadFailed', load: (t, c) => connectors.zeltraFiles(t, c) },
  finish: { loading: 'settings.zeltraLoadingTask', failed: 'settings.zeltraTaskLoadFailed', load: (t, c) => connectors.zeltraFinishPrepare(t, c) },
};

export type DialogState = { phase: 'loading'; text: string } | { phase: 'failed'; text: string } | { phase: 'loaded'; data: unknown };

// A task dialog's first load, as the card shows it.
export async function loadZeltraDialog(kind: ZeltraDialog, ticketId: number, connectorId: number): Promise<DialogState> {
  const d = kDialogs[kind];
  try {
    return { phase: 'loaded', data: await d.load(ticketId, connectorId) };
  } catch (e) {
    return { phase: 'failed', text: translate(d.failed, { error: errorText(e) }) };
  }
}

// The card of a task dialog inside the panel: loading, the failure with Close, then the form.
function ZeltraTaskCard({ kind, ticketId, connectorId, connectorName, onClose }: { kind: ZeltraDialog; ticketId: number; connectorId: number; connectorName: string; onClose: () => void }) {
  const [state, setState] = useState<DialogState>({ phase: 'loading', text: translate(kDialogs[kind].loading) });
  useEffect(() => {
    let live = true;
    setState({ phase: 'loading', text: translate(kDialogs[kind].loading) });
    void loadZeltraDialog(kind, ticketId, connectorId).then((s) => live && setState(s));
    return () => void (live = false);
  }, [kind, ticketId, connectorId]);
  const form = state.phase === 'loaded' ? dialogForm(kind, { ticketId, connectorId, connectorName, data: state.data, onDone: onClose, onClose }) : null;
  return (
    <div className="zeltra-card" data-zeltra-dialog={kind}>
      {state.phase === 'loading' && (
        <p className="hint" role="status">
          {state.text}
        </p>
      )}
      {state.phase === 'failed' && (
        <div className="err" role="alert">
          {state.text}
        </div>
      )}
      {form}
      {!form && (
        <button type="button" onClick={onClose}>
          {translate('common.close')}
        </button>
      )}
    </div>
  );
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
function dialogForm(kind: ZeltraDialog, { connectorName, ...p }: { ticketId: number; connectorId: number; connectorName: string; data: any; onDone: () => void; onClose: () => void }) {
  if (kind === 'create') return <ZeltraTaskCreate {...p} connectorName={connectorName} />;
  if (kind === 'files') return <ZeltraTaskFiles {...p} />;
  if (kind === 'link') return <ZeltraTaskLink {...p} />;
  if (kind === 'comment') return <ZeltraTaskComment {...p} />;
  if (kind === 'edit') return <ZeltraTaskEdit {...p} />;
  if (kind === 'finish') return <ZeltraTaskFinish {...p} />;
  return null;
}

interface RowActions {
  busy: boolean;
  act: (fn: () => Promise<unknown>, failKey: string) => void;
  open: (kind: ZeltraDialog, connectorId: number) => void;
  openUrl: (url: string) => void;
}

// One linked task: its state, and what can be done with it by its kind.
export function TaskLinkRow({ ticketId, l, a }: { ticketId: number; l: TaskLink; a: RowActions }) {
  const zeltra = l.connectorKind === kZeltra;
  const url = webUrl(l.url);
  const dialog = (kind: ZeltraDialog, key: string) => (
    <button type="button" disabled={a.busy} onClick={() => a.open(kind, l.connectorId)}>
      {translate(key)}
    </button>
  );
  return (
    <div className="row" data-link={l.connectorId}>
      <b>{l.connectorName}</b>
      <span className="selectable">{l.externalId}</span>
      <span className={`pill ${l.done ? 'tone-ok' : ''}`}>
        {translate(l.done ? 'mail.taskDone' : 'mail.taskOpen')}
        {l.status ? ` · ${l.status}` : ''}
      </span>
      {url && !zeltra && (
        <button type="button" className="link" onClick={() => a.openUrl(url)}>
          {translate('common.open')}
        </button>
      )}
      <button type="button" disabled={a.busy} onClick={() => a.act(() => connectors.refreshLink(ticketId, l.connectorId), 'mail.refreshFailed')}>
        {translate('mail.refresh')}
      </button>
      {!l.done && zeltra && (
        <>
          {l.status === kZeltraEntered && (
            <button type="button" disabled={a.busy} title={translate('mail.zeltraStartTitle')} onClick={() => a.act(() => connectors.zeltraStart(ticketId, l.connectorId), 'mail.startTaskFailed')}>
              {translate('mail.start')}
            </button>
          )}
          {dialog('comment', 'mail.addComment')}
          {dialog('files', 'mail.attachFiles')}
          {dialog('edit', 'mail.editTask')}
          {dialog('finish', 'mail.finishTask')}
        </>
      )}
      {!l.done && !zeltra && (
        <button type="button" disabled={a.busy} onClick={() => a.act(() => connectors.completeLink(ticketId, l.connectorId), 'mail.markTaskFailed')}>
          {translate('mail.markDone')}
        </button>
      )}
      <span className="hint">
        {l.lastChecked ? translate('mail.checkedAt', { when: pastRelativeTime(l.lastChecked) }) : translate('mail.neverChecked')}
        {l.lastError ? ` · ${translate('mail.lastError', { error: l.lastError })}` : ''}
      </span>
    </div>
  );
}

// A connector that holds no task of this ticket yet.
export function OfferedRow({ ticketId, c, a }: { ticketId: number; c: Connector; a: RowActions }) {
  const zeltra = c.kind === kZeltra;
  return (
    <div className="row" data-connector={c.id}>
      <b>{c.name}</b>
      <span className="hint">{translate('mail.noTaskForTicket')}</span>
      <button type="button" disabled={a.busy} onClick={() => (zeltra ? a.open('create', c.id) : a.act(() => connectors.sendTicket(ticketId, c.id), 'mail.createTaskFailed'))}>
        {translate('mail.createTask')}
      </button>
      {zeltra && (
        <button type="button" disabled={a.busy} onClick={() => a.open('link', c.id)}>
          {translate('mail.linkExisting')}
        </button>
      )}
    </div>
  );
}

export function OutsideSystems({ ticketId, accountId }: { ticketId: number; accountId: number }) {
  const links = useDataLoader(() => connectors.ticketLinks(ticketId) as Promise<TaskLink[]>, [ticketId]);
  const list = useDataLoader(() => connectors.list() as Promise<Connector[]>, []);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<{ kind: ZeltraDialog; connectorId: number } | null>(null);
  useEffect(() => setDialog(null), [ticketId]);
  const have = Array.isArray(links.data) ? links.data : [];
  const offered = offeredConnectors(list.data, have, accountId);
  if (!have.length && !offered.length) return null;

  const a: RowActions = {
    busy: busy || dialog !== null,
    act: (fn, failKey) => {
      setBusy(true);
      setError(null);
      fn()
        .then(links.reload, (e: unknown) => setError(`${translate(failKey)}: ${errorText(e)}`))
        .finally(() => setBusy(false));
    },
    open: (kind, connectorId) => {
      setError(null);
      setDialog({ kind, connectorId });
    },
    openUrl: (url) => void shellOps.openUrl(url).catch((e: unknown) => setError(errorText(e))),
  };

  return (
    <section className="td-outside">
      <h3>{translate('mail.externalSystems')}</h3>
      {have.map((l) => (
        <TaskLinkRow key={l.connectorId} ticketId={ticketId} l={l} a={a} />
      ))}
      {offered.map((c) => (
        <OfferedRow key={`c${c.id}`} ticketId={ticketId} c={c} a={a} />
      ))}
      {dialog && <ZeltraTaskCard kind={dialog.kind} ticketId={ticketId} connectorId={dialog.connectorId} connectorName={(Array.isArray(list.data) ? list.data : []).find((c) => c.id === dialog.connectorId)?.name ?? ''} onClose={() => (setDialog(null), links.reload())} />}
      {error && (
        <div className="err" role="alert">
          {error}
        </div>
      )}
    </section>
  );
}
