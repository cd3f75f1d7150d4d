// Duration texts of the dashboard, the report and the company figures, in German (spread into
// the shell group).
import type { Group } from '../types';

export const dashboard: Group = {
  waitMin: '{m} Min.',
  waitDaysHours: { one: '{count} Tag {h} Std.', other: '{count} Tage {h} Std.' },
};
