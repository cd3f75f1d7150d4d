// The outbox items the Scheduled view lists: later sends and failed sends, in the status's order.
import type { OutboxItem } from '../outbox/status';

export type { OutboxItem };

export interface OutboxStatus {
  items?: OutboxItem[];
  now?: number;
}

export function scheduledItems(status: OutboxStatus | undefined): OutboxItem[] {
  return (status?.items ?? []).filter((i) => i.status !== 'sent' && (i.kind === 'scheduled' || i.status === 'failed'));
}
