// The account screen's tabs in their order; the chosen one is kept per machine. A tab shows
// once its panel exists in this build.
import { accountTab } from '../../prefs';

export const kAccountTabs = [
  { id: 'konto', label: 'settings.tabAccount' },
  { id: 'foldery', label: 'settings.tabFolders' },
  { id: 'reguly', label: 'settings.tabRules' },
  { id: 'zgloszenia', label: 'settings.tabTickets' },
  { id: 'ai', label: 'settings.tabAi' },
  { id: 'gotowe', label: 'settings.tabTemplates' },
  { id: 'wiedza', label: 'settings.tabKnowledge' },
  { id: 'sync', label: 'settings.tabSync' },
] as const;

export type AccountTabId = (typeof kAccountTabs)[number]['id'];

// The tab to open: the requested one, else the stored one, when it is one of the shown tabs;
// otherwise the Account tab.
export function startTab(requested: string | undefined, shown: readonly string[], stored: string = accountTab()): string {
  if (requested && shown.includes(requested)) return requested;
  return shown.includes(stored) ? stored : 'konto';
}

// The tab a key moves to in the strip, or null for a key the strip does not use.
export function tabKeyTarget(key: string, current: number, count: number): number | null {
  if (key === 'ArrowRight') return (current + 1) % count;
  if (key === 'ArrowLeft') return (current - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}
