// The settings group in Polish; its views add their texts here.
import type { Group } from '../types';

export const settings: Group = {
  rolesPickSent: 'Wybierz folder Wysłane',
};
