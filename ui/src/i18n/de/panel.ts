// The reply-deadline pill of the tray panel's rows, in German (spread into the tickets group).
import type { Group } from '../types';

export const panel: Group = {
  replyIn: 'antworten in {left}',
  replyLate: 'Antwort überfällig · {late}',
  replyMin: '{m} Min.',
  replyHoursMin: '{h} Std. {m} Min.',
  replyHours: '{h} Std.',
  replyTitle: 'Antwort fällig: {date}',
  replyDeadline: 'Antwortfrist',
};
