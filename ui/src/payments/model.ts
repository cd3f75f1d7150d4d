// The "to pay" items as the view reckons with them: the due relation of an item by calendar days,
// the three sum cards per currency, and the amount as the editor shows and the cards print it.
// Pure: "today" is passed in, so tests pin it.
import { localeTag, uiLanguage } from '../i18n';

export type PayStatus = 'open' | 'paid' | 'ignored';

export interface PaymentItem {
  id: number;
  status: PayStatus | string;
  issuer: string;
  sender: string;
  amount: number | null;
  currency: string;
  due: string | null;
  docNumber: string;
  receivedAt: number;
  subject: string;
  source: string;
  aiState?: string | null;
  bankAccount?: string | null;
  bankChangedFrom?: string | null;
  autoIgnored?: boolean;
  messageId?: number | null;
  folderId?: number | null;
  accountId?: number | null;
}

export type DueRelation = 'overdue' | 'today' | 'soon' | 'later';

const kDayMs = 86_400_000;

// A YYYY-MM-DD text as a day number; anything else is no date.
function dayNumber(date: string | null | undefined): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date ?? '');
  if (!m) return null;
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(ms) ? null : Math.round(ms / kDayMs);
}

// The local calendar day of a moment, on the same scale as dayNumber.
function localDayNumber(today: Date): number {
  return Math.round(Date.UTC(today.getFullYear(), today.getMonth(), today.getDate()) / kDayMs);
}

// Calendar days from today to the due date (negative when it has passed); null without a date.
export function daysToDue(due: string | null | undefined, today: Date): number | null {
  const d = dayNumber(due);
  return d === null ? null : d - localDayNumber(today);
}

export function dueRelation(due: string | null | undefined, today: Date): DueRelation | null {
  const d = daysToDue(due, today);
  if (d === null) return null;
  if (d < 0) return 'overdue';
  if (d === 0) return 'today';
  return d <= 7 ? 'soon' : 'later';
}

export interface CurrencySum {
  currency: string;
  amount: number;
}

export interface PaySums {
  next7: CurrencySum[];
  next30: CurrencySum[];
  overdue: CurrencySum[];
}

function sumBy(items: PaymentItem[]): CurrencySum[] {
  const totals = new Map<string, number>();
  for (const i of items) {
    const c = i.currency ?? '';
    totals.set(c, (totals.get(c) ?? 0) + (i.amount as number));
  }
  return [...totals]
    .map(([currency, amount]) => ({ currency, amount }))
    .sort((a, b) => b.amount - a.amount || (a.currency < b.currency ? -1 : a.currency > b.currency ? 1 : 0));
}

// Open items with an amount count; overdue ones belong to both windows as well as to Overdue.
export function paySums(items: PaymentItem[], today: Date): PaySums {
  const counted = items
    .filter((i) => i.status === 'open' && typeof i.amount === 'number')
    .map((i) => ({ item: i, d: daysToDue(i.due, today) }))
    .filter((x): x is { item: PaymentItem; d: number } => x.d !== null);
  return {
    next7: sumBy(counted.filter((x) => x.d <= 7).map((x) => x.item)),
    next30: sumBy(counted.filter((x) => x.d <= 30).map((x) => x.item)),
    overdue: sumBy(counted.filter((x) => x.d < 0).map((x) => x.item)),
  };
}

export const isIncomplete = (i: PaymentItem) => i.status === 'open' && (typeof i.amount !== 'number' || dayNumber(i.due) === null);

// Hundredths as the cards print them: exactly two decimals in the UI locale.
export function formatHundredths(amount: number): string {
  return (amount / 100).toLocaleString(localeTag(), { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

// Hundredths as the editor's field starts: two decimals, no grouping, a comma in Polish and German.
export function amountForEdit(amount: number | null | undefined, lang = uiLanguage()): string {
  if (typeof amount !== 'number') return '';
  const text = (amount / 100).toFixed(2);
  return lang === 'en' ? text : text.replace('.', ',');
}

export function countByStatus(items: PaymentItem[]): Record<PayStatus, number> {
  const out: Record<PayStatus, number> = { open: 0, paid: 0, ignored: 0 };
  for (const i of items) if (i.status in out) out[i.status as PayStatus]++;
  return out;
}

// A message the bar offers to add: incoming, with a PDF by name or type.
export function hasPdf(attachments: readonly { name?: string; mime?: string }[] | undefined): boolean {
  return (attachments ?? []).some((a) => /\.pdf$/i.test(a.name ?? '') || (a.mime ?? '').toLowerCase() === 'application/pdf');
}
