// The tray panel's compact interface: header counts, open tickets by priority, the four most
// urgent tickets and the open, sync and quit buttons. Rows are not links: tickets open in the
// main window.
import { useState } from 'react';
import { core, type CurrentProfile } from '../api';
import { errorText } from '../api/errorText';
import { useDataLoader } from '../api/dataLoader';
import { translate } from '../i18n';
import { dueLabel, pastRelativeTime } from '../i18n/format';
import { UpdateBanner } from '../frame/Banners';
import { ProfileSwitcher } from '../frame/Profiles';
import type { Stats } from '../frame/AppContext';
import { Icon } from '../shell/Icon';
import { replyPill, urgentTickets, type PanelTicket } from './urgent';
import './panel.css';

const kStatsPollMs = 3000;
const kTiles = [
  { priority: 1, label: 'shell.groupCritical' },
  { priority: 2, label: 'shell.groupHigh' },
  { priority: 3, label: 'shell.groupNormal' },
  { priority: 4, label: 'shell.groupLow' },
];

function Retry({ text, retry }: { text: string; retry: () => void }) {
  return (
    <div className="err" role="alert">
      <span>{text}</span>
      <button type="button" className="secondary" onClick={retry}>
        {translate('common.retry')}
      </button>
    </div>
  );
}

function UrgentRow({ t, now }: { t: PanelTicket; now: number }) {
  const due = t.due ? dueLabel(t.due, now) : null;
  const reply = replyPill(t.replyDeadline, now);
  const who = t.clientName || t.clientEmail || '';
  return (
    <li className="tk" data-ticket={t.id}>
      <span className={`bar fill-p${t.priority}`} aria-hidden="true" />
      <div className="tk-main">
        <div className="tk-subject">{t.subject || translate('shell.noSubject')}</div>
        <div className="tk-meta">
          {who}
          {t.lastMessageAt ? ` · ${pastRelativeTime(t.lastMessageAt, now)}` : ''}
        </div>
      </div>
      <div className="tk-pills">
        {due && <span className={due.overdue ? 'pill tone-p1' : 'pill'}>{due.text}</span>}
        {reply && (
          <span className={`pill tone-${reply.tone}`} title={reply.title}>
            {reply.dot && <span className="dot" aria-hidden="true" />}
            {reply.text}
          </span>
        )}
      </div>
    </li>
  );
}

export function PanelInterface({ current }: { current: CurrentProfile }) {
  const stats = useDataLoader(() => core.stats() as Promise<Stats>, [], { pollMs: kStatsPollMs });
  const s = stats.data;
  const hasAccounts = !!s && s.accounts > 0;
  const tickets = useDataLoader(() => core.ticketsList({ scope: 'open' }) as Promise<PanelTicket[]>, [], { enabled: hasAccounts });
  const [syncError, setSyncError] = useState<string | null>(null);
  const syncing = !!s?.syncing;
  const now = Date.now();
  const open = s?.open ?? [];
  const count = (p: number) => Number(open[p]) || 0;

  const sync = () => {
    setSyncError(null);
    core.syncNow().then(
      () => stats.reload(),
      (e) => {
        setSyncError(translate('shell.syncFailed', { error: errorText(e) }));
        stats.reload();
      },
    );
  };

  const status = !s ? translate('common.loading') : syncing ? translate('shell.syncing') : translate('shell.accountsCount', { count: s.accounts });
  const urgent = Array.isArray(tickets.data) ? urgentTickets(tickets.data) : [];

  return (
    <div className="panel">
      <header className="panel-head">
        <span className="appicon" aria-hidden="true">
          <Icon name="mail" set="nav" />
        </span>
        <div className="panel-title">
          <b>Torvelle</b>
          <small>{status}</small>
        </div>
        {s && s.overdue > 0 && <span className="pill tone-p1 overdue">{translate('shell.overdueCount', { count: s.overdue })}</span>}
      </header>
      <ProfileSwitcher current={current} compact />
      <UpdateBanner compact />
      {stats.error && !s && <Retry text={translate('common.loadFailed', { error: stats.error })} retry={stats.reload} />}
      {s && !hasAccounts && (
        <section className="panel-card">
          <h2>{translate('shell.noAccounts')}</h2>
          <p>{translate('shell.panelNoAccounts')}</p>
        </section>
      )}
      {hasAccounts && (
        <>
          <section className="panel-card">
            <h2>{translate('shell.openTickets')}</h2>
            <div className="stats">
              {kTiles.map((tile) => (
                <div key={tile.priority} className={`stat p${tile.priority}`} data-priority={tile.priority}>
                  <b>{count(tile.priority)}</b>
                  <span>{translate(tile.label)}</span>
                </div>
              ))}
            </div>
            <div className="stats-line">
              {translate('shell.levelToReview')}: <b data-priority="0">{count(0)}</b> · {translate('shell.levelNone')}: <b data-priority="5">{count(5)}</b>
            </div>
          </section>
          <section className="panel-card grow">
            <h2>{translate('shell.mostUrgent')}</h2>
            {tickets.error ? (
              <Retry text={translate('shell.ticketsLoadFailed', { error: tickets.error })} retry={tickets.reload} />
            ) : tickets.data === undefined ? (
              <p className="empty-state">{translate('common.loading')}</p>
            ) : urgent.length === 0 ? (
              <p className="empty-state">{translate('shell.noUrgent')}</p>
            ) : (
              <ul className="panel-list">
                {urgent.map((t) => (
                  <UrgentRow key={t.id} t={t} now={now} />
                ))}
              </ul>
            )}
          </section>
        </>
      )}
      {syncError && (
        <div className="err" role="alert">
          {syncError}
        </div>
      )}
      <div className="panel-actions">
        <button type="button" className="primary open-app" onClick={() => core.showMain().catch(() => undefined)}>
          {translate('shell.openApp')}
        </button>
        <button type="button" className={syncing ? 'secondary syncbtn spin' : 'secondary syncbtn'} disabled={syncing || !hasAccounts} onClick={sync}>
          <Icon name="sync" set="nav" />
          {syncing ? translate('shell.syncingNow') : translate('shell.sync')}
        </button>
        <button type="button" className="secondary" onClick={() => core.quit().catch(() => undefined)}>
          {translate('shell.quit')}
        </button>
      </div>
    </div>
  );
}
