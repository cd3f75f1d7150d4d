// Duration texts of the dashboard, the report and the company figures, in Polish (spread into
// the shell group).
import type { Group } from '../types';

export const dashboard: Group = {
  waitMin: '{m} min',
  waitDaysHours: { one: '{count} dzień {h} godz.', few: '{count} dni {h} godz.', many: '{count} dni {h} godz.' },
};
