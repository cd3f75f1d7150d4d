// The ticket texts of the account settings (cleanup of untouched tickets) in German.
import type { Group } from '../types';

export const ticketsSettings: Group = {
  cleanupHint: 'Verwirft Tickets, die niemand angefasst hat: ohne Bewertung, Kategorie, Notizen, manuelle Änderungen, Antworten von Ihnen oder Verknüpfungen zu anderen Systemen. Ihre Nachrichten bleiben normale E-Mails, und die Unterhaltungen kommen nicht als Tickets zurück. Nützlich nach dem Wechsel zur Regel „Ausgewählte“.',
  allFolders: 'Alle Ordner',
  cleanupFolder: 'Nur aus Ordner',
  cleanupRun: 'Unbewertete Tickets aufräumen',
  checking: 'Wird geprüft…',
  cleanupNone: 'Es gibt keine unberührten Tickets zum Verwerfen.',
  cleanupToDismiss: { one: 'Zu verwerfen: {count} Ticket', other: 'Zu verwerfen: {count} Tickets' },
  cleanupMore: '… und {count} weitere',
  dismissN: '{count} verwerfen',
  dismissing: 'Wird verworfen…',
  cleanupDone: { one: '{count} Ticket verworfen. Seine E-Mails sind unter E-Mail.', other: '{count} Tickets verworfen. Ihre E-Mails sind unter E-Mail.' },
  cleanupCheckFailed: 'Tickets konnten nicht geprüft werden: {error}',
  cleanupFailed: 'Aufräumen fehlgeschlagen: {error}',
};
