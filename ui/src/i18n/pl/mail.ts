// The mail group in Polish; its views add their texts here.
import type { Group } from '../types';

export const mail: Group = {
  payTitle: 'Do zapłaty',
  openUrlFailed: 'Nie udało się otworzyć adresu: {error}',
  selectAllMatching: 'Zaznacz wszystkie pasujące',
  groupReminders: 'Przypomnienia',
  groupToday: 'Dzisiaj',
  groupYesterday: 'Wczoraj',
  groupThisWeek: 'Wcześniej w tym tygodniu',
  groupLastWeek: 'W zeszłym tygodniu',
  groupThisMonth: 'Wcześniej w tym miesiącu',
  groupLastMonth: 'W zeszłym miesiącu',
};
