// What every view reaches through the frame: the accounts, the header counts and their reloads,
// and the cross-view navigation.
import { createContext, useContext } from 'react';

export type ViewId = 'pulpit' | 'zgloszenia' | 'klienci' | 'propozycje' | 'poczta' | 'zaplanowane' | 'zalaczniki' | 'platnosci' | 'ustawienia';

export interface Folder {
  id: number;
  role: string | null;
  selectable: boolean;
  watch: boolean;
  name: string;
  delimiter: string | null;
}

export interface Account {
  id: number;
  name: string;
  email: string;
  lastSync: number | null;
  lastError: string | null;
  folders: Folder[];
}

export interface Stats {
  accounts: number;
  syncing: boolean;
  open: number[];
  overdue: number;
  // No keychain answered at start: passwords, API keys and the MCP token end with the program.
  secretsInMemory?: boolean;
}

export type MailSelection = number | 'search' | string | { vip: true } | { group: number } | { category: number } | { saved: number } | null;

export interface FrameActions {
  view: ViewId;
  show: (view: ViewId) => void;
  accountFilter: number | null;
  setAccountFilter: (id: number | null) => void;
  toggleSidebar: () => void;
  toggleAssistant: () => void;
  assistantOpen: boolean;
  compose: (accountId: number | null) => void;
  syncNow: () => void;
  selectMail: (selection: MailSelection) => void;
  mailSearch: (query: string) => void;
  openPalette: () => void;
  openShortcuts: () => void;
}

export interface ContactFocus {
  contactId: number;
  companyId: number;
  n: number;
}

export type GalleryScope = { kind: 'all' } | { kind: 'folder' | 'account'; id: number } | { kind: 'person'; address: string };

// A quillmar:gallery detail as a scope: anything unknown means all; an address is trimmed and
// lower-cased.
export function galleryScope(detail: unknown): GalleryScope {
  const d = detail as { kind?: unknown; id?: unknown; address?: unknown } | null;
  if (d && (d.kind === 'folder' || d.kind === 'account') && typeof d.id === 'number') return { kind: d.kind, id: d.id };
  if (d && d.kind === 'person' && typeof d.address === 'string' && d.address.trim()) return { kind: 'person', address: d.address.trim().toLowerCase() };
  return { kind: 'all' };
}

// What the settings view is asked to open: a page, or an account's tab.
export type SettingsRequest = { page: 'addAccount' | 'ai' | 'profile'; n: number } | { page: 'account'; id: number; tab: string; n: number };

export interface AppContextValue extends FrameActions {
  galleryRequest: { scope: GalleryScope; n: number };
  listWidth: number;
  setListWidth: (px: number) => void;
  settingsRequest: SettingsRequest | null;
  selectedTicket: number | null;
  contactFocus: ContactFocus | null;
  accounts: Account[];
  stats: Stats | undefined;
  reloadAccounts: () => Promise<void>;
  reloadStats: () => void;
  openTicket: (id: number) => void;
  openContact: (contactId: number, companyId: number) => void;
  addAccount: () => void;
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const v = useContext(AppContext);
  if (!v) throw new Error('AppContext used outside the main frame');
  return v;
}

export const kMainNav: { id: ViewId; label: string; icon: string }[] = [
  { id: 'pulpit', label: 'shell.navDashboard', icon: 'board' },
  { id: 'zgloszenia', label: 'shell.navTickets', icon: 'list' },
  { id: 'klienci', label: 'shell.navClients', icon: 'people' },
  { id: 'propozycje', label: 'shell.navProposals', icon: 'board' },
  { id: 'poczta', label: 'shell.navMail', icon: 'mail' },
  { id: 'zalaczniki', label: 'shell.navAttachments', icon: 'clip' },
];

export const kViewNames: Record<ViewId, string> = {
  pulpit: 'shell.navDashboard',
  zgloszenia: 'shell.navTickets',
  klienci: 'shell.navClients',
  propozycje: 'shell.navProposals',
  poczta: 'shell.navMail',
  zaplanowane: 'shell.navScheduled',
  zalaczniki: 'shell.navAttachments',
  platnosci: 'mail.payTitle',
  ustawienia: 'shell.navSettings',
};

export const kListWidth = { def: 400, min: 320, detailMin: 420 };

// The list column of the views: the wanted width, at least 320 px, and leaving the detail at
// least 420 px beside the sidebar.
export function listColumnWidth(windowWidth: number, sideWidth: number, wanted: number = kListWidth.def): number {
  return Math.max(kListWidth.min, Math.min(wanted, windowWidth - sideWidth - kListWidth.detailMin));
}

// The last part of a folder's path.
export function folderLeaf(f: Folder): string {
  const d = f.delimiter || '/';
  const parts = f.name.split(d);
  return parts[parts.length - 1] || f.name;
}
