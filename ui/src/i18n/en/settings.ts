// The settings group in English; its views add their texts here.
import type { Group } from '../types';

export const settings: Group = {
  rolesPickSent: 'Choose the Sent folder',
};
