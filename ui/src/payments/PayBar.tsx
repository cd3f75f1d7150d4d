// The reader's To Pay bar: the message's item with its amount, status or due pill and a way to the
// list, or, for an incoming message with a PDF that is not on the list, the link that adds it.
// Nothing shows until the core has answered, and nothing when the lookup fails.
import { useState } from 'react';
import { payments } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { errorText } from '../api/errorText';
import { emitWindow } from '../api/windowEvents';
import { translate } from '../i18n';
import { hasPdf, type PaymentItem } from './model';
import { amountText, BillIcon, DuePill } from './parts';
import './payments.css';

interface MessageLike {
  id: number;
  outgoing?: boolean;
  attachments?: readonly { name?: string; mime?: string }[];
}

export function PayBar({ message }: { message: MessageLike }) {
  const found = useDataLoader(() => payments.forMessage(message.id) as Promise<PaymentItem | null>, [message.id]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (found.data === undefined || found.error) return null;
  const item = found.data;
  if (item) {
    return (
      <div className="paybar" data-payment={item.id}>
        <BillIcon />
        <span>{translate('mail.payBarOnList')}</span>
        {typeof item.amount === 'number' && <b>{amountText(item.amount, item.currency)}</b>}
        {item.status === 'paid' && <span>{` · ${translate('mail.payPaid')}`}</span>}
        {item.status === 'ignored' && <span>{` · ${translate('mail.payIgnored')}`}</span>}
        {item.status === 'open' && <DuePill item={item} today={new Date()} />}
        {item.bankChangedFrom && (
          <span className="pill tone-p1" title={translate('mail.payBankChanged', { previous: item.bankChangedFrom })}>
            {translate('mail.payBankChangedShort')}
          </span>
        )}
        <button type="button" className="link" onClick={() => emitWindow('navigate', 'do-zaplaty')}>
          {translate('mail.payBarOpen')}
        </button>
      </div>
    );
  }
  if (message.outgoing || !hasPdf(message.attachments)) return null;
  const add = async () => {
    setBusy(true);
    setError(null);
    try {
      await payments.addFromMessage(message.id);
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
    found.reload();
  };
  return (
    <div className="paybar quiet">
      <BillIcon />
      <button type="button" className="link" disabled={busy} title={translate('mail.payBarAddTitle')} onClick={() => void add()}>
        {translate('mail.payBarAdd')}
      </button>
      {error && <span className="pay-bar-err">{error}</span>}
    </div>
  );
}
