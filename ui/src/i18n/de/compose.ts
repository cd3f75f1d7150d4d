// The compose group in German; its views add their texts here.
import type { Group } from '../types';

export const compose: Group = {
  newMessage: 'Neue Nachricht',
};
