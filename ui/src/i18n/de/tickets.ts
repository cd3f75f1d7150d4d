// The tickets group in German; its views add their texts here.
import type { Group } from '../types';

export const tickets: Group = {
  wait: 'Einen Moment…',
  schedNavTitle: 'Nachrichten zum späteren Senden',
  schedNavTitleFailed: 'Nachrichten zum späteren Senden; fehlgeschlagen: {count}',
  scheduled: 'Geplant',
};
