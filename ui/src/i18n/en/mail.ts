// The mail group in English; its views add their texts here.
import type { Group } from '../types';

export const mail: Group = {
  payTitle: 'To Pay',
  openUrlFailed: 'Couldn’t open the address: {error}',
  selectAllMatching: 'Select All Matching',
  groupReminders: 'Reminders',
  groupToday: 'Today',
  groupYesterday: 'Yesterday',
  groupThisWeek: 'Earlier this week',
  groupLastWeek: 'Last week',
  groupThisMonth: 'Earlier this month',
  groupLastMonth: 'Last month',
};
