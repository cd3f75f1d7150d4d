// The UI texts, one flat map per language; a key is "group.name". Plural entries are records of
// forms (Polish one/few/many, English and German one/other).
export type Entry = string | Record<string, string>;
export type Dictionary = Record<string, Entry>;

export const pl: Dictionary = {
  'common.loading': 'Wczytywanie…',
  'common.retry': 'Spróbuj ponownie',
  'common.messages': { one: '{count} wiadomość', few: '{count} wiadomości', many: '{count} wiadomości' },
  'shell.unknownError': 'Nieznany błąd.',
  'shell.crashTitle': 'Błąd programu',
  'shell.crashText': 'Okno nie mogło się wyświetlić. Dane na dysku są nienaruszone.',
  'shell.reload': 'Wczytaj ponownie',
  'shell.profileLoadFailed': 'Nie udało się wczytać profilu: {error}',
  'shell.profileLocked': 'Profil jest zablokowany.',
  'shell.startupError': 'Nie udało się otworzyć profilu przy starcie: {error}',
  'shell.openApp': 'Otwórz Torvelle',
  'shell.currentProfile': 'Profil: {name}',
};

export const en: Dictionary = {
  'common.loading': 'Loading…',
  'common.retry': 'Try Again',
  'common.messages': { one: '{count} message', other: '{count} messages' },
  'shell.unknownError': 'Unknown error.',
  'shell.crashTitle': 'App Error',
  'shell.crashText': 'The window couldn’t be displayed. Your data on disk is intact.',
  'shell.reload': 'Reload',
  'shell.profileLoadFailed': 'Couldn’t load the profile: {error}',
  'shell.profileLocked': 'This profile is locked.',
  'shell.startupError': 'The profile couldn’t be opened at start: {error}',
  'shell.openApp': 'Open Torvelle',
  'shell.currentProfile': 'Profile: {name}',
};

export const de: Dictionary = {
  'common.loading': 'Wird geladen…',
  'common.retry': 'Erneut versuchen',
  'common.messages': { one: '{count} Nachricht', other: '{count} Nachrichten' },
  'shell.unknownError': 'Unbekannter Fehler.',
  'shell.crashTitle': 'Programmfehler',
  'shell.crashText': 'Das Fenster konnte nicht angezeigt werden. Ihre Daten auf der Festplatte sind unversehrt.',
  'shell.reload': 'Neu laden',
  'shell.profileLoadFailed': 'Das Profil konnte nicht geladen werden: {error}',
  'shell.profileLocked': 'Dieses Profil ist gesperrt.',
  'shell.startupError': 'Das Profil konnte beim Start nicht geöffnet werden: {error}',
  'shell.openApp': 'Torvelle öffnen',
  'shell.currentProfile': 'Profil: {name}',
};
