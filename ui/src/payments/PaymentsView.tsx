// The To Pay view: the settings card, the three sum cards, the status filter and one card per
// item with its due pill, marks and editor. The list follows "mail-changed" through the loader;
// every change reloads it, and a failure stays inside the card it came from.
import { useState } from 'react';
import { payments } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { errorText } from '../api/errorText';
import { mailFocusSlot } from '../api/windowEvents';
import { useApp } from '../frame/AppContext';
import { ErrorBox } from '../frame/Views';
import { translate, translatePlural, uiLanguage } from '../i18n';
import { shortDate } from '../i18n/format';
import { amountForEdit, countByStatus, dueRelation, isIncomplete, paySums, type CurrencySum, type PaymentItem, type PayStatus } from './model';
import { amountText, DuePill } from './parts';
import './payments.css';

interface PaySettings {
  enabled: boolean;
  ai: boolean;
  remindDays: number;
}

const kRemindDays = [0, 1, 2, 3, 5, 7, 14];
const kCurrencies = ['PLN', 'EUR', 'USD', 'GBP', 'CHF', 'CZK'];

export function PaymentsView() {
  const [showSettings, setShowSettings] = useState(false);
  const [filter, setFilter] = useState<PayStatus>('open');
  const list = useDataLoader(() => payments.list() as Promise<PaymentItem[]>, []);
  const items = Array.isArray(list.data) ? list.data : [];
  const today = new Date();
  const sums = paySums(items, today);
  const counts = countByStatus(items);
  const incomplete = items.filter(isIncomplete).length;
  const shown = items.filter((i) => i.status === filter);

  return (
    <section className="view payments" data-view="platnosci" aria-label={translate('mail.payTitle')}>
      <div className="view-head">
        <h1 className="view-title">{translate('mail.payTitle')}</h1>
        <button type="button" className="secondary" aria-pressed={showSettings} onClick={() => setShowSettings((s) => !s)}>
          {translate('mail.paySettings')}
        </button>
      </div>
      <p className="hint">{translate('mail.payIntro')}</p>
      <p className="hint">{translate('mail.payNever')}</p>
      {showSettings && <SettingsCard reloadList={list.reload} />}
      {list.error && <ErrorBox text={translate('common.loadFailed', { error: list.error })} retry={list.reload} />}
      {list.loading && list.data === undefined && <p className="empty-state">{translate('common.loading')}</p>}
      {list.data !== undefined && (
        <>
          <div className="pay-sums">
            <SumCard title={translate('mail.paySum7')} sums={sums.next7} />
            <SumCard title={translate('mail.paySum30')} sums={sums.next30} />
            <SumCard title={translate('mail.payOverdue')} sums={sums.overdue} warn />
          </div>
          {incomplete > 0 && <p className="hint pay-incomplete">{translatePlural('mail.payIncomplete', incomplete)}</p>}
          <div className="pay-seg" role="group" aria-label={translate('mail.payTitle')}>
            {(
              [
                ['open', 'mail.payFilterOpen'],
                ['paid', 'mail.payFilterPaid'],
                ['ignored', 'mail.payFilterIgnored'],
              ] as const
            ).map(([status, key]) => (
              <button key={status} type="button" className={filter === status ? 'on' : undefined} aria-pressed={filter === status} onClick={() => setFilter(status)}>
                {translate(key, { count: counts[status] })}
              </button>
            ))}
          </div>
          {shown.length === 0 ? (
            <p className="empty-state">{translate(filter === 'open' ? 'mail.payEmpty' : 'mail.payEmptyOther')}</p>
          ) : (
            <div className="pay-list">
              {shown.map((i) => (
                <PayCard key={i.id} item={i} today={today} reload={list.reload} />
              ))}
            </div>
          )}
        </>
      )}
    </section>
  );
}

function SumCard({ title, sums, warn }: { title: string; sums: CurrencySum[]; warn?: boolean }) {
  return (
    <div className={warn && sums.length ? 'pay-sum warn' : 'pay-sum'}>
      <div className="pay-sum-title">{title}</div>
      {sums.length === 0 ? (
        <div className="pay-sum-line">—</div>
      ) : (
        sums.map((s) => (
          <div key={s.currency} className="pay-sum-line">
            {amountText(s.amount, s.currency)}
          </div>
        ))
      )}
    </div>
  );
}

function SettingsCard({ reloadList }: { reloadList: () => void }) {
  const settings = useDataLoader(() => payments.settings() as Promise<PaySettings>, []);
  const [error, setError] = useState<string | null>(null);
  const s = settings.data;
  const save = async (next: PaySettings) => {
    setError(null);
    try {
      await payments.saveSettings({ enabled: next.enabled, ai: next.ai, remindDays: next.remindDays });
    } catch (e) {
      setError(errorText(e));
    }
    settings.reload();
    reloadList();
  };
  return (
    <div className="card pay-settings">
      {settings.error && <ErrorBox text={translate('common.loadFailed', { error: settings.error })} retry={settings.reload} />}
      {!s && !settings.error && <p className="empty-state">{translate('common.loading')}</p>}
      {s && (
        <>
          <label className="check">
            <input type="checkbox" role="switch" checked={!!s.enabled} onChange={(e) => void save({ ...s, enabled: e.target.checked })} /> {translate('mail.paySetEnabled')}
          </label>
          <label className="check">
            <input type="checkbox" checked={!!s.ai} onChange={(e) => void save({ ...s, ai: e.target.checked })} /> {translate('mail.paySetAi')}
          </label>
          <p className="hint">{translate('mail.paySetAiHint')}</p>
          <label className="field">
            <span>{translate('mail.paySetRemind')}</span>
            <select value={s.remindDays} onChange={(e) => void save({ ...s, remindDays: Number(e.target.value) })}>
              {kRemindDays.map((d) => (
                <option key={d} value={d}>
                  {d === 0 ? translate('mail.paySetRemindOnDay') : translatePlural('mail.paySetRemindDays', d)}
                </option>
              ))}
            </select>
          </label>
          <p className="hint">{translate('mail.paySetRemindHint')}</p>
        </>
      )}
      {error && <div className="err">{error}</div>}
    </div>
  );
}

function PayCard({ item, today, reload }: { item: PaymentItem; today: Date; reload: () => void }) {
  const app = useApp();
  const [editing, setEditing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const open = item.status === 'open';
  const overdue = open && dueRelation(item.due, today) === 'overdue';
  const setStatus = async (status: PayStatus) => {
    setBusy(true);
    setError(null);
    try {
      await payments.setStatus(item.id, status);
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
    reload();
  };
  const meta: string[] = [];
  if (item.docNumber) meta.push(translate('mail.payNumberShort', { number: item.docNumber }));
  meta.push(translate('mail.payReceived', { date: shortDate(item.receivedAt) }));
  if (app.accounts.length > 1) {
    const a = app.accounts.find((x) => x.id === item.accountId);
    if (a) meta.push(a.email);
  }
  const cls = ['pay-item', overdue ? 'overdue' : '', open ? '' : 'closed'].filter(Boolean).join(' ');
  return (
    <article className={cls} data-payment={item.id}>
      <div className="pay-line">
        <strong className="pay-issuer" title={item.sender}>
          {item.issuer || item.sender}
        </strong>
        {typeof item.amount === 'number' && <b className="pay-amount">{amountText(item.amount, item.currency)}</b>}
        <DuePill item={item} today={today} />
        {item.status === 'paid' && <span className="pill tone-ok">{translate('mail.payPaid')}</span>}
        {item.status === 'ignored' && <span className="pill tone-muted">{translate('mail.payIgnored')}</span>}
      </div>
      <div className="pay-subject">{item.subject}</div>
      <div className="hint pay-meta">
        {meta.join(' · ')}
        {item.source === 'ai' && (
          <>
            {' · '}
            <span title={translate('mail.paySourceAiTitle')}>{translate('mail.paySourceAi')}</span>
          </>
        )}
        {item.source === 'manual' && ` · ${translate('mail.paySourceManual')}`}
        {item.aiState === 'pending' && ` · ${translate('mail.payAiPending')}`}
      </div>
      {item.bankAccount && (
        <div className="pay-bank">
          {translate('mail.payBank')} <code>{item.bankAccount}</code>
        </div>
      )}
      {item.bankChangedFrom && (
        <div className="err pay-bank-changed" role="alert">
          {translate('mail.payBankChanged', { previous: item.bankChangedFrom })}
        </div>
      )}
      {item.autoIgnored && <p className="hint">{translate('mail.payAutoIgnored')}</p>}
      {isIncomplete(item) && (
        <p className="hint pay-missing">
          {translate('mail.payMissing')}{' '}
          <button type="button" className="link" onClick={() => setEditing(true)}>
            {translate('mail.payFillIn')}
          </button>
        </p>
      )}
      {editing ? (
        <PayEditor item={item} onClose={() => setEditing(false)} reload={reload} />
      ) : (
        <div className="pay-actions">
          {open ? (
            <>
              <button type="button" className="primary" disabled={busy} onClick={() => void setStatus('paid')}>
                {translate('mail.payMarkPaid')}
              </button>
              <button type="button" className="secondary" disabled={busy} title={translate('mail.payMarkIgnoredTitle')} onClick={() => void setStatus('ignored')}>
                {translate('mail.payMarkIgnored')}
              </button>
            </>
          ) : (
            <button type="button" className="secondary" disabled={busy} onClick={() => void setStatus('open')}>
              {translate('mail.payRestore')}
            </button>
          )}
          <button type="button" className="secondary" disabled={busy} onClick={() => setEditing(true)}>
            {translate('mail.payEdit')}
          </button>
          {typeof item.messageId === 'number' && typeof item.folderId === 'number' && (
            <button
              type="button"
              className="link"
              onClick={() => {
                mailFocusSlot.send({ folderId: item.folderId, messageId: item.messageId });
                app.selectMail(item.folderId!);
              }}
            >
              {translate('mail.payShowMessage')}
            </button>
          )}
        </div>
      )}
      {error && <div className="err">{error}</div>}
    </article>
  );
}

function PayEditor({ item, onClose, reload }: { item: PaymentItem; onClose: () => void; reload: () => void }) {
  const [issuer, setIssuer] = useState(item.issuer ?? '');
  const [amount, setAmount] = useState(amountForEdit(item.amount));
  const [currency, setCurrency] = useState(item.currency ?? '');
  const [due, setDue] = useState(item.due ?? '');
  const [docNumber, setDocNumber] = useState(item.docNumber ?? '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await payments.update(item.id, { issuer, amount, currency, due, docNumber });
      onClose();
      reload();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  const listId = `pay-cur-${item.id}`;
  return (
    <form
      className="pay-editor"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <label className="field">
        <span>{translate('mail.payIssuer')}</span>
        <input type="text" maxLength={120} value={issuer} onChange={(e) => setIssuer(e.target.value)} />
      </label>
      <label className="field">
        <span>{translate('mail.payAmount')}</span>
        <input type="text" inputMode="decimal" placeholder={uiLanguage() === 'en' ? '1234.56' : '1234,56'} value={amount} onChange={(e) => setAmount(e.target.value)} />
      </label>
      <label className="field">
        <span>{translate('mail.payCurrency')}</span>
        <input type="text" maxLength={3} placeholder="PLN" list={listId} value={currency} onChange={(e) => setCurrency(e.target.value)} />
        <datalist id={listId}>
          {kCurrencies.map((c) => (
            <option key={c} value={c} />
          ))}
        </datalist>
      </label>
      <label className="field">
        <span>{translate('mail.payDue')}</span>
        <input type="date" value={due} onChange={(e) => setDue(e.target.value)} />
      </label>
      <label className="field">
        <span>{translate('mail.payNumber')}</span>
        <input type="text" maxLength={60} value={docNumber} onChange={(e) => setDocNumber(e.target.value)} />
      </label>
      {error && <div className="err">{error}</div>}
      <div className="pay-actions">
        <button type="submit" className="primary" disabled={busy}>
          {translate('common.save')}
        </button>
        <button type="button" className="secondary" disabled={busy} onClick={onClose}>
          {translate('common.cancel')}
        </button>
      </div>
    </form>
  );
}
