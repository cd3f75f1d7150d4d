// The ticket texts of the account settings (cleanup of untouched tickets) in English.
import type { Group } from '../types';

export const ticketsSettings: Group = {
  cleanupHint: 'Dismisses tickets nobody has touched: no assessment, category, notes, manual changes, replies from you or links to other systems. Their messages stay as regular mail, and the threads won’t come back as tickets. Useful after switching to the “Selected” rule.',
  allFolders: 'All Folders',
  cleanupFolder: 'Only from folder',
  cleanupRun: 'Clean Up Unassessed Tickets',
  checking: 'Checking…',
  cleanupNone: 'There are no untouched tickets to dismiss.',
  cleanupToDismiss: { one: 'To dismiss: {count} ticket', other: 'To dismiss: {count} tickets' },
  cleanupMore: '… and {count} more',
  dismissN: 'Dismiss {count}',
  dismissing: 'Dismissing…',
  cleanupDone: { one: 'Dismissed {count} ticket. Its mail is in Mail.', other: 'Dismissed {count} tickets. Their mail is in Mail.' },
  cleanupCheckFailed: 'Couldn’t check tickets: {error}',
  cleanupFailed: 'Cleanup failed: {error}',
};
