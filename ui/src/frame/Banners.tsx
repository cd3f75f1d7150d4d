import { useEffect, useState } from 'react';
import { onEvent, stateSync, updates, vacation } from '../api';
import { errorText } from '../api/errorText';
import { useDataLoader } from '../api/dataLoader';
import { useSubscription } from '../api/subscribe';
import { translate } from '../i18n';
import { shortDate } from '../i18n/format';
import { richText } from '../i18n/rich';
import type { Account, ViewId } from './AppContext';

interface UpdateStatus {
  phase: string;
  version?: string | null;
  notes?: string | null;
  progress?: number | null;
}

export function UpdateBanner({ compact = false }: { compact?: boolean }) {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [notes, setNotes] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    updates.status().then((s: UpdateStatus) => setStatus(s), () => undefined);
  }, []);
  useSubscription(onEvent.updateChanged, (p) => p && setStatus(p as UpdateStatus));
  if (!status || !['available', 'downloading', 'ready'].includes(status.phase)) return null;
  const version = status.version ?? '';
  const act = (run: () => Promise<unknown>) => () => {
    setError(null);
    run().catch((e) => setError(errorText(e)));
  };
  return (
    <div className={compact ? 'updbar compact' : 'updbar'} role="status">
      {status.phase === 'available' && (
        <>
          <span>{translate('shell.updAvailable', { version })}</span>
          {status.notes && (
            <button type="button" className="link" onClick={() => setNotes(!notes)}>
              {translate(notes ? 'shell.updHideNotes' : 'shell.updNotes')}
            </button>
          )}
          <button type="button" onClick={act(() => updates.install())}>
            {translate('shell.updInstall')}
          </button>
        </>
      )}
      {status.phase === 'downloading' && (
        <>
          <span>
            {translate('shell.updDownloading', { version })}
            {status.progress == null ? '…' : `: ${Math.round(status.progress * 100)}%`}
          </span>
          <progress className="updprog" max={1} value={status.progress ?? undefined} />
        </>
      )}
      {status.phase === 'ready' && (
        <>
          <span>{translate('shell.updReady', { version })}</span>
          <button type="button" onClick={act(() => updates.restart())}>
            {translate('shell.updRestart')}
          </button>
        </>
      )}
      {notes && status.notes && <pre className="updnotes">{status.notes}</pre>}
      {error && <div className="err" role="alert">{error}</div>}
    </div>
  );
}

interface Hint {
  accountId: number;
  host?: string | null;
  devices?: number;
  at?: number | null;
  tickets?: boolean;
  vip?: boolean;
  rules?: boolean;
  knowledge?: boolean;
}

export function hintTexts(hint: Hint, account: Account): { head: string; what: string } {
  let who = hint.host
    ? translate('shell.fromHost', { host: hint.host })
    : (hint.devices ?? 0) > 1
      ? translate('shell.fromDevices', { count: hint.devices ?? 0 })
      : translate('shell.fromOther');
  if (hint.at) who = translate('shell.fromAt', { who, date: shortDate(hint.at) });
  const what: string[] = [];
  if (hint.tickets) what.push(translate(hint.vip ? 'shell.foundTicketsVip' : 'shell.foundTickets'));
  else if (hint.vip) what.push(translate('shell.foundVip'));
  if (hint.rules) what.push(translate('shell.foundRules'));
  if (hint.knowledge) what.push(translate('shell.foundKnowledge'));
  return { head: translate('shell.hintBannerHead', { name: account.name || account.email, from: who }), what: what.join(', ') };
}

export function SyncHintBanner({ accounts, openSettings }: { accounts: Account[]; openSettings: (accountId: number) => void }) {
  const hints = useDataLoader(() => stateSync.hints() as Promise<Hint[]>, [], { pollMs: 60_000 });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const list = Array.isArray(hints.data) ? hints.data : [];
  const hint = list.find((h) => accounts.some((a) => a.id === h.accountId));
  if (!hint) return null;
  const account = accounts.find((a) => a.id === hint.accountId)!;
  const { head, what } = hintTexts(hint, account);
  const run = (fn: () => Promise<unknown>) => async () => {
    setBusy(true);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
      hints.reload();
    }
  };
  return (
    <div className="updbar hintbar" role="status">
      <span>
        <b>{head}</b> {translate('shell.hintBannerTail', { what })}
      </span>
      <button type="button" className="link" onClick={() => openSettings(account.id)}>
        {translate('shell.details')}
      </button>
      <button type="button" disabled={busy} onClick={run(() => stateSync.enableFound(account.id))}>
        {translate('shell.enableSync')}
      </button>
      <button type="button" className="secondary" disabled={busy} onClick={run(() => stateSync.dismissHint(account.id))}>
        {translate('shell.notNow')}
      </button>
      {error && <div className="err" role="alert">{error}</div>}
    </div>
  );
}

interface VacationItem {
  email: string;
  activeNow: boolean;
  start?: string | null;
  end?: string | null;
}

const isoToSeconds = (d: string) => Math.floor(new Date(`${d}T00:00:00`).getTime() / 1000);

export function vacationSummary(items: VacationItem[]): { label: string; line: string } | null {
  if (!items.length) return null;
  const active = items.some((i) => i.activeNow);
  const planned = items.filter((i) => !i.activeNow && i.start).map((i) => i.start!).sort()[0];
  const ends = new Set(items.map((i) => i.end ?? ''));
  const end = ends.size === 1 ? [...ends][0] : '';
  const label = active ? translate('shell.vacBadge') : translate('shell.vacBadgePlanned', { date: planned ? shortDate(isoToSeconds(planned)) : '' });
  let line = items.length > 1 ? translate('shell.vacBadgeAccounts', { count: items.length }) : items[0].email;
  if (active && end) line += ` · ${translate('shell.vacBadgeUntil', { date: shortDate(isoToSeconds(end)) })}`;
  return { label, line };
}

export function VacationBadge({ show }: { show: (view: ViewId) => void }) {
  const items = useDataLoader(() => vacation.active() as Promise<VacationItem[]>, [], { pollMs: 60_000 });
  useSubscription(onEvent.vacationChanged, items.reload);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const summary = vacationSummary(Array.isArray(items.data) ? items.data : []);
  if (!summary) return null;
  return (
    <div className="vac-badge on">
      <button type="button" className="link" title={translate('shell.vacBadgeOpen')} onClick={() => show('ustawienia')}>
        <span>{summary.label}</span>
        <small>{summary.line}</small>
      </button>
      <button
        type="button"
        className="secondary"
        disabled={busy}
        title={translate('shell.vacBadgeOffTitle')}
        onClick={async () => {
          setBusy(true);
          setError(null);
          try {
            await vacation.off();
          } catch (e) {
            setError(errorText(e));
          } finally {
            setBusy(false);
            items.reload();
          }
        }}
      >
        {translate(busy ? 'shell.vacBadgeOffBusy' : 'shell.vacBadgeOff')}
      </button>
      {error && <div className="err" role="alert">{error}</div>}
    </div>
  );
}

// Keeps richText reachable for banners that embed links in their sentences.
export { richText };
