// The outbox items the Scheduled view lists: later sends and failed sends, in the status's order.
export interface OutboxItem {
  id: number;
  kind: 'undo' | 'scheduled' | string;
  status: 'waiting' | 'sending' | 'sent' | 'failed' | string;
  sendAt: number;
  subject: string;
  to: string;
  accountId: number;
  attachments: number;
  ticketId: number | null;
  error: string | null;
}

export interface OutboxStatus {
  items?: OutboxItem[];
  now?: number;
}

export function scheduledItems(status: OutboxStatus | undefined): OutboxItem[] {
  return (status?.items ?? []).filter((i) => i.status !== 'sent' && (i.kind === 'scheduled' || i.status === 'failed'));
}
