// The sidebar group in English; its views add their texts here.
import type { Group } from '../types';

export const sidebar: Group = {
  boxInbox: 'All Inboxes',
  boxFlagged: 'Flagged',
  boxVip: 'VIP',
  boxSent: 'All Sent',
  boxSnoozed: 'Snoozed',
  chooseFolder: 'Choose a folder…',
  folderFallback: 'folder',
  modeHeaders: 'Headers Only',
};
