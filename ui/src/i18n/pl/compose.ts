// The compose group in Polish; its views add their texts here.
import type { Group } from '../types';

export const compose: Group = {
  newMessage: 'Nowa wiadomość',
};
