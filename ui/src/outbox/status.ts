// The outbox status as the page knows it: read at start, on the core's outbox and profile events
// and every 30 seconds; the difference between the core's clock and this one is kept, so counts
// follow the core's time.
export interface OutboxItem {
  id: number;
  kind: 'undo' | 'scheduled';
  status: 'waiting' | 'sending' | 'sent' | 'failed';
  sendAt: number;
  subject: string;
  to: string;
  accountId?: number;
  attachments?: number;
  ticketId?: number | null;
  error?: string | null;
}

export interface OutboxNotice {
  id: number;
  outboxId?: number;
  sent: boolean;
  late: boolean;
  text: string | null;
  subject: string;
  savedToSent: boolean;
  sentFolderAccount: number | null;
}

export interface OutboxState {
  items: OutboxItem[];
  notices: OutboxNotice[];
  offset: number;
}

// Seconds left before an undo item goes, by the core's clock.
export function secondsLeft(sendAt: number, localNow: number, offset: number): number {
  return Math.max(0, Math.ceil((sendAt - (localNow + offset)) / 1000));
}

// A notice that only says a message went: it goes away by itself.
export const plainNotice = (n: OutboxNotice) => n.sent && !n.late && !n.text;
