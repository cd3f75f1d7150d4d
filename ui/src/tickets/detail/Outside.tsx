// Tasks in outside systems: the ticket's links with their state and the enabled connectors that
// could take it. One action runs at a time; a failure is shown with the action's own text.
import { useState } from 'react';
import { connectors, shellOps } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { pastRelativeTime } from '../../i18n/format';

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

const kZeltra = 'zeltra';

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

export function OutsideSystems({ ticketId, accountId }: { ticketId: number; accountId: number }) {
  const links = useDataLoader(() => connectors.ticketLinks(ticketId) as Promise<TaskLink[]>, [ticketId]);
  const list = useDataLoader(() => connectors.list() as Promise<Connector[]>, []);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const have = Array.isArray(links.data) ? links.data : [];
  const offered = offeredConnectors(list.data, have, accountId).filter((c) => c.kind !== kZeltra);
  if (!have.length && !offered.length) return null;

  const act = (fn: () => Promise<unknown>, failKey: string) => {
    setBusy(true);
    setError(null);
    fn()
      .then(links.reload, (e: unknown) => setError(`${translate(failKey)}: ${errorText(e)}`))
      .finally(() => setBusy(false));
  };

  return (
    <section className="td-outside">
      <h3>{translate('mail.externalSystems')}</h3>
      {have.map((l) => (
        <div key={l.connectorId} className="row">
          <b>{l.connectorName}</b>
          <span className="selectable">{l.externalId}</span>
          <span className={`pill ${l.done ? 'tone-ok' : ''}`}>
            {translate(l.done ? 'mail.taskDone' : 'mail.taskOpen')}
            {l.status ? ` · ${l.status}` : ''}
          </span>
          {webUrl(l.url) && l.connectorKind !== kZeltra && (
            <button type="button" className="link" onClick={() => void shellOps.openUrl(webUrl(l.url)!).catch((e: unknown) => setError(errorText(e)))}>
              {translate('common.open')}
            </button>
          )}
          <button type="button" disabled={busy} onClick={() => act(() => connectors.refreshLink(ticketId, l.connectorId), 'mail.refreshFailed')}>
            {translate('mail.refresh')}
          </button>
          {!l.done && l.connectorKind !== kZeltra && (
            <button type="button" disabled={busy} onClick={() => act(() => connectors.completeLink(ticketId, l.connectorId), 'mail.markTaskFailed')}>
              {translate('mail.markDone')}
            </button>
          )}
          <span className="hint">
            {l.lastChecked ? translate('mail.checkedAt', { when: pastRelativeTime(l.lastChecked) }) : translate('mail.neverChecked')}
            {l.lastError ? ` · ${translate('mail.lastError', { error: l.lastError })}` : ''}
          </span>
        </div>
      ))}
      {offered.map((c) => (
        <div key={`c${c.id}`} className="row">
          <b>{c.name}</b>
          <span className="hint">{translate('mail.noTaskForTicket')}</span>
          <button type="button" disabled={busy} onClick={() => act(() => connectors.sendTicket(ticketId, c.id), 'mail.createTaskFailed')}>
            {translate('mail.createTask')}
          </button>
        </div>
      ))}
      {error && (
        <div className="err" role="alert">
          {error}
        </div>
      )}
    </section>
  );
}
