// The question before closing tickets whose accounts delete their mail permanently on close.
import { translate, translatePlural } from '../i18n';
import { shellOps } from '../api';

export interface CloseAccount {
  email: string;
  onClose?: string | null;
  deleteMode?: string | null;
  keepLocalCopy?: boolean | null;
}

// The question's text, or null when no account involved deletes permanently.
export function permanentDeleteText(accounts: CloseAccount[], ticketCount: number): string | null {
  const risky = accounts.filter((a) => a.onClose === 'delete' && a.deleteMode === 'permanent');
  if (!risky.length) return null;
  const who = [...new Set(risky.map((a) => a.email))].join(', ');
  const copy = risky.every((a) => a.keepLocalCopy) ? 'shell.closeDeleteCopy' : 'shell.closeDeleteNoCopy';
  return `${translatePlural('shell.closeDeleteMsg', ticketCount, { who })} ${translate(copy)}`;
}

// True when closing may go ahead: nothing permanent is involved, or the user agreed. A native
// question that cannot be shown falls back to the page's own confirmation.
export async function confirmPermanentDelete(
  accounts: CloseAccount[],
  ticketCount: number,
  fallback: (text: string) => Promise<boolean> = (text) => Promise.resolve(window.confirm(text)),
): Promise<boolean> {
  const text = permanentDeleteText(accounts, ticketCount);
  if (text === null) return true;
  const okLabel = translate('shell.closeDeleteOk');
  try {
    const chosen = await shellOps.message(text, translate('shell.closeDeleteTitle'), 'warning', { OkCancelCustom: [okLabel, translate('common.cancel')] });
    return chosen === okLabel;
  } catch {
    return fallback(text);
  }
}
