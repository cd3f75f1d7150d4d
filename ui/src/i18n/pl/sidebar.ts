// The sidebar group in Polish; its views add their texts here.
import type { Group } from '../types';

export const sidebar: Group = {
  boxInbox: 'Wszystkie odebrane',
  boxFlagged: 'Oflagowane',
  boxVip: 'VIP',
  boxSent: 'Wszystkie wysłane',
  boxSnoozed: 'Odłożone',
  chooseFolder: 'Wybierz folder…',
  folderFallback: 'folder',
  modeHeaders: 'Tylko nagłówki',
};
