// The mail group in German; its views add their texts here.
import type { Group } from '../types';

export const mail: Group = {
  payTitle: 'Zu bezahlen',
  openUrlFailed: 'Die Adresse konnte nicht geöffnet werden: {error}',
};
