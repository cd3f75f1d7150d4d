// The morning digest above the columns: what the core prepared today, until it is closed.
import { useState } from 'react';
import { digest, onEvent } from '../api';
import { errorText } from '../api/errorText';
import { useDataLoader } from '../api/dataLoader';
import { useSubscription } from '../api/subscribe';
import { useApp } from '../frame/AppContext';
import { translate } from '../i18n';

const kPollMs = 60_000;

interface Digest {
  urgent: number;
  overdue: number;
  followup: number;
  longest: { ticketId: number; who: string | null; subject: string | null; since: number } | null;
}

// Local calendar days from `since` to now.
export function waitedText(since: number, now = Date.now()): string {
  const day = (ms: number) => {
    const d = new Date(ms);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  };
  const days = Math.round((day(now) - day(since * 1000)) / 86_400_000);
  if (days <= 0) return translate('shell.waitedToday');
  if (days === 1) return translate('shell.waitedYesterday');
  return translate('shell.waitedDays', { count: days });
}

export function DigestBar() {
  const app = useApp();
  const pending = useDataLoader(() => digest.pending() as Promise<Digest | null>, [], { pollMs: kPollMs });
  useSubscription(onEvent.digestChanged, () => pending.reload());
  const [error, setError] = useState<string | null>(null);
  const d = pending.data;
  if (!d) return null;
  const openTickets = () => {
    app.setAccountFilter(null);
    app.show('zgloszenia');
  };
  const chips = [
    { key: 'shell.digestUrgent', count: d.urgent },
    { key: 'shell.overdue', count: d.overdue },
    { key: 'shell.statusWaiting', count: d.followup },
  ].filter((c) => c.count > 0);
  return (
    <div className="digestbar" role="status">
      <b>{translate('shell.digestTitle')}</b>
      <span className="digest-nums">
        {chips.map((c) => (
          <button key={c.key} type="button" className="secondary" onClick={openTickets}>
            {translate(c.key)} · {c.count}
          </button>
        ))}
      </span>
      {d.longest && (
        <span>
          {' · '}
          {translate('shell.digestLongest')}{' '}
          <button type="button" className="link" title={d.longest.subject || translate('shell.noSubject')} onClick={() => app.openTicket(d.longest!.ticketId)}>
            {d.longest.who || d.longest.subject || translate('shell.customer')}
          </button>{' '}
          {waitedText(d.longest.since)}
        </span>
      )}
      <button type="button" className="secondary" onClick={openTickets}>
        {translate('shell.showTickets')}
      </button>
      <button
        type="button"
        className="icon-btn"
        aria-label={translate('shell.closeDigest')}
        title={translate('shell.closeDigest')}
        onClick={() => {
          setError(null);
          digest.dismiss().then(
            () => pending.reload(),
            (e: unknown) => setError(errorText(e)),
          );
        }}
      >
        ×
      </button>
      {error && <div className="err" role="alert">{error}</div>}
    </div>
  );
}
