// The ticket texts of the account settings (cleanup of untouched tickets) in Polish.
import type { Group } from '../types';

export const ticketsSettings: Group = {
  cleanupHint: 'Odrzuca zgłoszenia, których nikt nie ruszał: bez oceny, kategorii, notatek, zmian ręcznych, Twoich odpowiedzi i powiązań z innymi systemami. Ich wiadomości zostają jako zwykła poczta, a wątki nie wrócą jako zgłoszenia. Przydaje się po przejściu na regułę „Wybrane”.',
  allFolders: 'Wszystkie foldery',
  cleanupFolder: 'Tylko z folderu',
  cleanupRun: 'Posprzątaj nieocenione zgłoszenia',
  checking: 'Sprawdzam…',
  cleanupNone: 'Nie ma nieruszonych zgłoszeń do odrzucenia.',
  cleanupToDismiss: { one: 'Do odrzucenia: {count} zgłoszenie', few: 'Do odrzucenia: {count} zgłoszenia', many: 'Do odrzucenia: {count} zgłoszeń' },
  cleanupMore: '… i {count} więcej',
  dismissN: 'Odrzuć {count}',
  dismissing: 'Odrzucam…',
  cleanupDone: { one: 'Odrzucono {count} zgłoszenie. Jego poczta jest w Poczcie.', few: 'Odrzucono {count} zgłoszenia. Ich poczta jest w Poczcie.', many: 'Odrzucono {count} zgłoszeń. Ich poczta jest w Poczcie.' },
  cleanupCheckFailed: 'Nie udało się sprawdzić zgłoszeń: {error}',
  cleanupFailed: 'Porządki nie powiodły się: {error}',
};
