// The mail group in German; its views add their texts here.
import type { Group } from '../types';

export const mail: Group = {
  payTitle: 'Zu bezahlen',
  openUrlFailed: 'Die Adresse konnte nicht geöffnet werden: {error}',
  selectAllMatching: 'Alle Treffer auswählen',
  groupReminders: 'Erinnerungen',
  groupToday: 'Heute',
  groupYesterday: 'Gestern',
  groupThisWeek: 'Früher in dieser Woche',
  groupLastWeek: 'Letzte Woche',
  groupThisMonth: 'Früher in diesem Monat',
  groupLastMonth: 'Letzter Monat',
};
