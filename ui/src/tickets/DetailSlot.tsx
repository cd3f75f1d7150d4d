// The place of the ticket detail beside the list and in the board's drawer. Until the detail view
// is mounted here it shows the ticket's subject and customer, so opening a ticket is visible.
import { translate } from '../i18n';
import { customerLine, type TicketRow } from './model';

export function TicketDetailSlot({ ticketId, row }: { ticketId: number; row: TicketRow | null }) {
  return (
    <div className="ticket-slot" data-ticket={ticketId}>
      <h2>{row?.subject?.trim() ? row.subject : translate('tickets.noSubject')}</h2>
      <p className="hint">
        #{ticketId}
        {row ? ` · ${customerLine(row)}` : ''}
      </p>
    </div>
  );
}
