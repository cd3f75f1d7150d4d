// The settings group in German; its views add their texts here.
import type { Group } from '../types';

export const settings: Group = {
  rolesPickSent: 'Gesendet-Ordner wählen',
};
