// The status suggestion after a reply sent from the ticket: the core reads the sent text and may
// propose another status. Only the answer to the latest send counts, and a proposal of the status
// the ticket already has is no suggestion.
import type { Sent } from '../../compose';

export interface StatusHint {
  status: string;
  reason: string;
  source: string | null;
}

function readHint(v: unknown): StatusHint | null {
  const h = v as { status?: unknown; reason?: unknown; source?: unknown } | null;
  if (!h || typeof h.status !== 'string' || !h.status) return null;
  return { status: h.status, reason: typeof h.reason === 'string' ? h.reason : '', source: typeof h.source === 'string' ? h.source : null };
}

export class StatusHintAsker {
  private serial = 0;

  constructor(
    private readonly suggest: (ticketId: number, html: string) => Promise<unknown>,
    private readonly show: (hint: StatusHint | null) => void,
  ) {}

  // `status` is read when the answer comes: the send itself may have moved the ticket.
  async afterSend(ticketId: number, sent: Sent, status: () => Promise<string | null> | string | null): Promise<void> {
    if (sent.forward || sent.scheduled) return;
    const n = ++this.serial;
    this.show(null);
    let hint: StatusHint | null;
    let current: string | null;
    try {
      hint = readHint(await this.suggest(ticketId, sent.html));
      current = hint ? await status() : null;
    } catch {
      // No suggestion is no loss: the reply went out either way.
      return;
    }
    if (n !== this.serial) return;
    this.show(hint && current !== null && hint.status !== current ? hint : null);
  }

  // Another ticket, or the bar answered: an answer still on its way is dropped.
  reset(): void {
    this.serial++;
    this.show(null);
  }
}
