// The account's server storage: used of limit with a bar, the message count limit, and the
// warning when the mailbox is nearly full.
import { translate } from '../../i18n';
import { quotaState, tableSize } from './table';

export function QuotaBlock({ used, limit, messages, messagesLimit }: { used: number | null | undefined; limit: number | null | undefined; messages?: number | null; messagesLimit?: number | null }) {
  if (!limit || limit <= 0) return null;
  const q = quotaState(used ?? 0, limit);
  return (
    <div className="quota">
      <h3>{translate('sidebar.quota')}</h3>
      <p>{translate('sidebar.quotaUsed', { used: tableSize(used ?? 0), limit: tableSize(limit), pct: q.pct })}</p>
      <div
        className={`quota-bar ${q.tone}`}
        role="meter"
        aria-label={translate('sidebar.quotaAria')}
        aria-valuenow={q.pct}
        aria-valuemin={0}
        aria-valuemax={100}
        ref={(el) => {
          if (el) el.style.setProperty('--pct', `${q.fill}%`);
        }}
      >
        <span />
      </div>
      {messagesLimit ? <p>{translate('sidebar.quotaMessages', { used: messages ?? 0, limit: messagesLimit })}</p> : null}
      {q.full && <p className="quota-full">{translate('sidebar.quotaFull')}</p>}
    </div>
  );
}
