// The reply-deadline pill of the tray panel's rows, in English (spread into the tickets group).
import type { Group } from '../types';

export const panel: Group = {
  replyIn: 'reply in {left}',
  replyLate: 'reply overdue · {late}',
  replyMin: '{m} min',
  replyHoursMin: '{h} h {m} min',
  replyHours: '{h} h',
  replyTitle: 'Reply due: {date}',
  replyDeadline: 'Reply deadline',
};
