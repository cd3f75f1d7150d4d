// The unified boxes: which folders of all accounts each one gathers, and its numbers.
import type { CounterNumbers } from './counters';
import type { CounterMode } from './prefs';
import type { SidebarCounts } from './SidebarPrefsProvider';
import { isWatched, type SideAccount, type SideFolder } from './types';

export type BoxId = 'inbox' | 'flagged' | 'vip' | 'sent' | 'snoozed';
export const kBoxes: { id: BoxId; icon: string }[] = [
  { id: 'inbox', icon: 'inbox' },
  { id: 'flagged', icon: 'flagFilled' },
  { id: 'vip', icon: 'vipFilled' },
  { id: 'sent', icon: 'send' },
  { id: 'snoozed', icon: 'calendar' },
];

export function boxMembers(box: BoxId, accounts: SideAccount[]): SideFolder[] {
  const watched = accounts.flatMap((a) => a.folders.filter(isWatched));
  switch (box) {
    case 'inbox':
    case 'sent':
      return watched.filter((f) => f.role === box);
    case 'flagged':
      return watched.filter((f) => f.role !== 'trash' && f.role !== 'junk');
    case 'vip':
      return watched.filter((f) => !['sent', 'drafts', 'trash', 'junk'].includes(f.role ?? ''));
    default:
      return [];
  }
}

export function boxNumbers(box: BoxId, accounts: SideAccount[], counts: SidebarCounts | undefined): CounterNumbers {
  const members = boxMembers(box, accounts);
  const tickets = members.reduce((s, f) => s + (counts?.folders?.[String(f.id)] ?? 0), 0);
  if (box === 'vip') return { total: counts?.vip?.total ?? 0, unread: counts?.vip?.unread ?? 0, size: 0, tickets };
  if (box === 'snoozed') return { total: counts?.snoozed ?? 0, unread: 0, size: 0, tickets };
  if (box === 'flagged')
    return { total: members.reduce((s, f) => s + (f.flagged ?? 0), 0), unread: members.reduce((s, f) => s + (f.flaggedUnread ?? 0), 0), size: 0, tickets };
  return {
    total: members.reduce((s, f) => s + (f.total ?? 0), 0),
    unread: members.reduce((s, f) => s + (f.unread ?? 0), 0),
    size: members.reduce((s, f) => s + (f.sizeBytes ?? 0), 0),
    tickets,
  };
}

export function boxShown(box: BoxId, counts: SidebarCounts | undefined, selected: boolean): boolean {
  if (box === 'vip') return (counts?.vip?.total ?? 0) > 0;
  if (box === 'snoozed') return (counts?.snoozed ?? 0) > 0 || selected;
  return true;
}

// The Snoozed box has no unread messages to speak of: it always shows its total unless off.
export function boxMode(box: BoxId, mode: CounterMode): CounterMode {
  if (box !== 'snoozed') return mode;
  return mode === 'none' ? 'none' : 'all';
}
