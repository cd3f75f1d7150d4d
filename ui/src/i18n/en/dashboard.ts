// Duration texts of the dashboard, the report and the company figures, in English (spread into
// the shell group).
import type { Group } from '../types';

export const dashboard: Group = {
  waitMin: '{m} min',
  waitDaysHours: { one: '{count} day {h} h', other: '{count} days {h} h' },
};
