// The tickets group in English; its views add their texts here.
import type { Group } from '../types';

export const tickets: Group = {
  wait: 'One moment…',
  schedNavTitle: 'Messages to send later',
  schedNavTitleFailed: 'Messages to send later; failed: {count}',
  scheduled: 'Scheduled',
};
