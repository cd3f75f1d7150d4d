// The release notes shown by What's New, and the rule that decides whether it opens by itself.
import type { Lang } from '../i18n';

export interface ReleaseNotes {
  version: string;
  date: string; // YYYY-MM-DD
  items: Record<Lang, string[]>;
}

export const kReleaseNotes: ReleaseNotes[] = [
  {
    version: '0.1.33',
    date: '2026-11-20',
    items: {
      pl: ['Paleta poleceń zapamiętuje ostatnio użyte pozycje.', 'Lista skrótów klawiszowych ma wyszukiwarkę.'],
      en: ['The command palette remembers what you chose recently.', 'The keyboard shortcut list can be searched.'],
      de: ['Die Befehlspalette merkt sich die zuletzt gewählten Einträge.', 'Die Liste der Tastenkürzel lässt sich durchsuchen.'],
    },
  },
  {
    version: '0.1.32',
    date: '2026-11-20',
    items: {
      pl: ['Dwanaście skórek i pięć kolorów akcentu.', 'Zwarta gęstość list.'],
      en: ['Twelve skins and five accent colors.', 'A compact list density.'],
      de: ['Zwölf Oberflächen und fünf Akzentfarben.', 'Eine kompakte Listendichte.'],
    },
  },
  {
    version: '0.1.31',
    date: '2026-11-20',
    items: {
      pl: ['Cofanie operacji z komunikatu u dołu okna skrótem Ctrl+Z.'],
      en: ['Undo the action from the message at the bottom of the window with Ctrl+Z.'],
      de: ['Aktionen aus der Meldung unten im Fenster mit Strg+Z rückgängig machen.'],
    },
  },
  {
    version: '0.1.30',
    date: '2026-11-19',
    items: {
      pl: ['Profile można zablokować z menu profilu.'],
      en: ['Profiles can be locked from the profile menu.'],
      de: ['Profile lassen sich über das Profilmenü sperren.'],
    },
  },
  {
    version: '0.1.29',
    date: '2026-11-19',
    items: {
      pl: ['Pasek autoodpowiedzi pokazuje, na ilu kontach jest włączona.'],
      en: ['The automatic reply badge shows on how many accounts it is on.'],
      de: ['Das Abzeichen der Abwesenheitsnotiz zeigt, auf wie vielen Konten sie aktiv ist.'],
    },
  },
  {
    version: '0.1.28',
    date: '2026-11-19',
    items: {
      pl: ['Informacja o danych z innego komputera w skrzynce.'],
      en: ['A notice when the mailbox holds data from another computer.'],
      de: ['Ein Hinweis, wenn das Postfach Daten eines anderen Computers enthält.'],
    },
  },
  {
    version: '0.1.27',
    date: '2026-11-18',
    items: {
      pl: ['Lewy panel chowa się skrótem Ctrl+\\.'],
      en: ['Hide the sidebar with Ctrl+\\.'],
      de: ['Die Seitenleiste lässt sich mit Strg+\\ ausblenden.'],
    },
  },
  {
    version: '0.1.26',
    date: '2026-11-18',
    items: {
      pl: ['Linia synchronizacji pokazuje błędy kont.'],
      en: ['The sync line shows account errors.'],
      de: ['Die Synchronisierungszeile zeigt Fehler der Konten.'],
    },
  },
  {
    version: '0.1.25',
    date: '2026-11-18',
    items: {
      pl: ['Interfejs po niemiecku.'],
      en: ['The interface in German.'],
      de: ['Die Oberfläche auf Deutsch.'],
    },
  },
  {
    version: '0.1.24',
    date: '2026-11-18',
    items: {
      pl: ['Pierwsza wersja z paletą poleceń.'],
      en: ['The first version with the command palette.'],
      de: ['Die erste Version mit der Befehlspalette.'],
    },
  },
];

// Up to three numbers after an optional "v"; null when the text is not a version.
export function parseVersion(text: string | null | undefined): number[] | null {
  const m = /^v?(\d+)(?:\.(\d+))?(?:\.(\d+))?$/.exec((text ?? '').trim());
  if (!m) return null;
  return [Number(m[1]), Number(m[2] ?? 0), Number(m[3] ?? 0)];
}

export function compareVersions(a: number[], b: number[]): number {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Once the account list is known: whether the dialog opens, and what is stored as seen.
export function whatsNewDecision(running: string | null, seen: string | null, hasAccount: boolean): { open: boolean; store: string | null } {
  const now = parseVersion(running);
  if (!now || running === null) return { open: false, store: null };
  const before = parseVersion(seen);
  if (!before) return { open: hasAccount, store: running };
  const c = compareVersions(now, before);
  if (c > 0) return { open: true, store: running };
  if (c < 0) return { open: false, store: running };
  return { open: false, store: null };
}

// The entries not newer than the running version (all when none is), newest first.
export function notesFor(running: string): { entries: ReleaseNotes[]; missing: boolean } {
  const now = parseVersion(running);
  const sorted = [...kReleaseNotes].sort((a, b) => compareVersions(parseVersion(b.version)!, parseVersion(a.version)!));
  const upTo = now ? sorted.filter((n) => compareVersions(parseVersion(n.version)!, now) <= 0) : sorted;
  const missing = !sorted.some((n) => now && compareVersions(parseVersion(n.version)!, now) === 0);
  return { entries: upTo.length ? upTo : sorted, missing };
}

export const kChangelogUrl: Record<Lang, string> = {
  pl: 'https://torvelle.app/pl/zmiany',
  en: 'https://torvelle.app/en/changes',
  de: 'https://torvelle.app/de/aenderungen',
};
