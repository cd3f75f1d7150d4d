// The sidebar group in German; its views add their texts here.
import type { Group } from '../types';

export const sidebar: Group = {
  boxInbox: 'Alle Posteingänge',
  boxFlagged: 'Markiert',
  boxVip: 'VIP',
  boxSent: 'Alle Gesendeten',
  boxSnoozed: 'Zurückgestellt',
  chooseFolder: 'Ordner wählen…',
  folderFallback: 'Ordner',
  modeHeaders: 'Nur Kopfzeilen',
};
