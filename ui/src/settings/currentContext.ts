// What the user is working on, for the assistant: the account and folder in view, the selected
// tickets or messages and the open ticket or message. Views publish it while they are shown; the assistant
// reads it when a turn starts and follows its changes. One value per page; a publisher replaces
// the whole value so nothing of a view that closed stays behind.
import { useSyncExternalStore } from 'react';

export interface CurrentContext {
  accountId: number | null;
  folderId: number | null;
  ticketIds: number[];
  messageIds: number[];
  openMessageId: number | null;
  openTicketId: number | null;
}

export const kNoContext: CurrentContext = { accountId: null, folderId: null, ticketIds: [], messageIds: [], openMessageId: null, openTicketId: null };

let value: CurrentContext = kNoContext;
const listeners = new Set<() => void>();

export function publishContext(next: Partial<CurrentContext>): void {
  value = { ...kNoContext, ...next };
  for (const l of [...listeners]) l();
}

export const currentContext = (): CurrentContext => value;

export function subscribeContext(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useCurrentContext(): CurrentContext {
  return useSyncExternalStore(subscribeContext, currentContext, currentContext);
}
