// Pieces shared by the To Pay view and the reader's bar: the due pill, the amount, the bill icon.
import { localeTag, translate, translatePlural } from '../i18n';
import { daysToDue, dueRelation, formatHundredths, type PaymentItem } from './model';

// The due date as day, short month name and year; the text itself when it is no date.
export function dueDateText(due: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(due);
  if (!m) return due;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).toLocaleDateString(localeTag(), { day: 'numeric', month: 'short', year: 'numeric' });
}

export const amountText = (amount: number, currency: string) => `${formatHundredths(amount)} ${currency || translate('mail.payNoCurrency')}`;

export function DuePill({ item, today }: { item: PaymentItem; today: Date }) {
  if (!item.due || dueRelation(item.due, today) === null) return <span className="pill tone-muted">{translate('mail.payNoDue')}</span>;
  const on = translate('mail.payDueOn', { date: dueDateText(item.due) });
  if (item.status !== 'open') return <span className="pill tone-muted">{on}</span>;
  const days = daysToDue(item.due, today)!;
  const rel = dueRelation(item.due, today);
  if (rel === 'overdue')
    return (
      <span className="pill tone-p1" title={on} data-due="overdue">
        {translatePlural('mail.payOverdueDays', -days)}
      </span>
    );
  if (rel === 'today')
    return (
      <span className="pill tone-p2" data-due="today">
        {translate('mail.payDueToday')}
      </span>
    );
  return (
    <span className={rel === 'soon' ? 'pill tone-p2' : 'pill tone-p3'} title={translatePlural('mail.payDueIn', days)} data-due={rel}>
      {on}
    </span>
  );
}

export function BillIcon() {
  return (
    <svg className="bill-icon" width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3.5 1.5h9v13l-1.5-1-1.5 1-1.5-1-1.5 1-1.5-1-1.5 1z" fill="none" stroke="currentColor" strokeWidth="1.2" strokeLinejoin="round" />
      <path d="M5.5 5h5M5.5 7.5h5M5.5 10h3" stroke="currentColor" strokeWidth="1.2" strokeLinecap="round" />
    </svg>
  );
}
