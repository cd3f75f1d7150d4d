// The reply-deadline pill of the tray panel's rows, in Polish (spread into the tickets group).
import type { Group } from '../types';

export const panel: Group = {
  replyIn: 'odpowiedz w {left}',
  replyLate: 'po terminie odpowiedzi · {late}',
  replyMin: '{m} min',
  replyHoursMin: '{h} godz. {m} min',
  replyHours: '{h} godz.',
  replyTitle: 'Termin odpowiedzi: {date}',
  replyDeadline: 'Termin odpowiedzi',
};
