// The tickets group in Polish; its views add their texts here.
import type { Group } from '../types';

export const tickets: Group = {
  wait: 'Chwila…',
  schedNavTitle: 'Wiadomości do wysłania później',
  schedNavTitleFailed: 'Wiadomości do wysłania później; nieudane: {count}',
  scheduled: 'Zaplanowane',
};
