// What a sidebar row's counter shows: its mode combined with the folder badge switches, and the
// number and size texts in the interface language.
import { localeTag, translate, uiLanguage } from '../i18n';
import type { CounterMode, FolderBadgePrefs } from './prefs';

export interface CounterNumbers {
  unread: number;
  total: number;
  size: number;
  tickets: number;
}

export interface CounterParts {
  unread: number | null; // the accent pill
  main: number | null; // the plain number
  size: number | null;
}

export function counterParts(mode: CounterMode, badges: FolderBadgePrefs, n: CounterNumbers): CounterParts {
  const size = badges.size && n.size > 0 ? n.size : null;
  switch (mode) {
    case 'none':
      return { unread: null, main: null, size: null };
    case 'unread':
      // The row asked for its unread number: it shows even with the "New" switch off.
      return { unread: n.unread > 0 ? n.unread : null, main: null, size };
    case 'all':
      return { unread: null, main: n.total, size };
    case 'tickets':
      return { unread: null, main: n.tickets || 0, size };
    default:
      return { unread: badges.unread && n.unread > 0 ? n.unread : null, main: badges.all ? n.total : null, size };
  }
}

export const formatCount = (n: number) => n.toLocaleString(localeTag());

// Sizes next to folders: GB from 1 GiB, MB from 1 MiB, else whole kB (at least 1); one decimal
// below 10, a trailing ",0" dropped; the decimal mark is the language's.
export function sidebarSize(bytes: number, lang: string = uiLanguage()): string {
  const gib = 1_073_741_824;
  const mib = 1_048_576;
  let value: number;
  let unit: string;
  if (bytes >= gib) [value, unit] = [bytes / gib, 'GB'];
  else if (bytes >= mib) [value, unit] = [bytes / mib, 'MB'];
  else return `${Math.max(1, Math.round(bytes / 1024))} kB`;
  let text = value < 10 ? (Math.round(value * 10) / 10).toFixed(1).replace(/\.0$/, '') : String(Math.round(value));
  if (lang !== 'en') text = text.replace('.', ',');
  return `${text} ${unit}`;
}

// What a screen reader hears for the counter.
export function counterSpeech(parts: CounterParts): string {
  const out: string[] = [];
  if (parts.unread !== null) out.push(translate('sidebar.badgeSayUnread', { n: formatCount(parts.unread) }));
  if (parts.main !== null) out.push(translate('sidebar.badgeSayAll', { n: formatCount(parts.main) }));
  if (parts.size !== null) out.push(sidebarSize(parts.size));
  return out.join(', ');
}
