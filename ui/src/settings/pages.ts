// The settings view's page table, in the order of the navigation column, and the rules of what
// is selected: which stored or returned page id may open, and when the Advanced group shows open.
// Pure, so the frame and its tests share one reading.

export type PageId =
  | 'appearance'
  | 'notifications'
  | 'reading'
  | 'tickets'
  | 'ticketRules'
  | 'templates'
  | 'knowledge'
  | 'ai'
  | 'profile'
  | 'updates'
  | 'connectors'
  | 'mcp'
  | 'diag';

export interface PageGroup {
  id: 'general' | 'work' | 'app' | 'advanced';
  title: string;
  advanced?: boolean;
  pages: { id: PageId; title: string }[];
}

export const kSettingsPageGroups: PageGroup[] = [
  {
    id: 'general',
    title: 'settings.groupGeneral',
    pages: [
      { id: 'appearance', title: 'settings.navAppearance' },
      { id: 'notifications', title: 'settings.navNotifications' },
      { id: 'reading', title: 'settings.navReading' },
    ],
  },
  {
    id: 'work',
    title: 'settings.groupWork',
    pages: [
      { id: 'tickets', title: 'settings.navTicketsGeneral' },
      { id: 'ticketRules', title: 'settings.navTicketRules' },
      { id: 'templates', title: 'settings.navTemplates' },
      { id: 'knowledge', title: 'settings.navKnowledge' },
      { id: 'ai', title: 'settings.navAi' },
    ],
  },
  {
    id: 'app',
    title: 'settings.app',
    pages: [
      { id: 'profile', title: 'settings.navProfiles' },
      { id: 'updates', title: 'settings.navUpdates' },
    ],
  },
  {
    id: 'advanced',
    title: 'settings.groupAdvanced',
    advanced: true,
    pages: [
      { id: 'connectors', title: 'settings.navConnectors' },
      { id: 'mcp', title: 'settings.navMcp' },
      { id: 'diag', title: 'settings.navDiag' },
    ],
  },
];

// The groups as far as their pages exist in this build: a page joins the column when its
// component does, and a group without any page is left out.
export function builtGroups(built: ReadonlySet<string>): PageGroup[] {
  return kSettingsPageGroups.map((g) => ({ ...g, pages: g.pages.filter((p) => built.has(p.id)) })).filter((g) => g.pages.length > 0);
}

export type SettingsSelection =
  | { kind: 'none' }
  | { kind: 'page'; id: PageId }
  | { kind: 'add' }
  | { kind: 'account'; id: number; n?: number; tab?: string };

// The first selection: the page a language switch asked to return to, else the stored one; either
// only when it is a page of the column.
export function initialSelection(returned: string | null, stored: string | null, built: ReadonlySet<string>): SettingsSelection {
  for (const id of [returned, stored]) {
    if (id && built.has(id) && kSettingsPageGroups.some((g) => g.pages.some((p) => p.id === id))) return { kind: 'page', id: id as PageId };
  }
  return { kind: 'none' };
}

// The Advanced group is listed open while expanded or while one of its pages is the open one.
export function advancedOpen(expanded: boolean, selection: SettingsSelection): boolean {
  if (expanded) return true;
  if (selection.kind !== 'page') return false;
  return kSettingsPageGroups.some((g) => g.advanced && g.pages.some((p) => p.id === selection.id));
}

// The tones of the account avatars, by the account's place in the list.
export const kAvatarTones = ['p3', 'ok', 'violet', 'p2'] as const;
export const avatarTone = (index: number) => kAvatarTones[((index % 4) + 4) % 4];
