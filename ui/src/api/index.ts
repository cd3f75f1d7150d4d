// The command layer: invoke, events, and the API groups the views use. Views never name a
// command themselves; they call these functions.
import type { EventHandler, EventMessage } from './bridge';
import { buildGroups, type Method } from './groups';
import { createTransport, windowLabelOf } from './transport';

export type { EventMessage };

const transport = createTransport();

export const invoke = transport.invoke;
export const listen = transport.listen;

export interface ProfileInfo {
  id: string;
  name: string;
  color: string;
  emoji: string;
  protected: boolean;
  hasPassword: boolean;
  active?: boolean;
}

export interface CurrentProfile {
  profile: ProfileInfo;
  locked: boolean;
  systemAuth: string | null;
}

type Group = Record<string, Method>;
const g = buildGroups(invoke);

export const core = g.core;
export const stateSync = g.stateSync;
export const compose = g.compose;
export const forwarding = g.forwarding;
export const ai = g.ai;
export const mcp = g.mcp;
export const connectors = g.connectors;
export const mailOps = g.mailOps;
export const clients = g.clients;
export const notify = g.notify;
export const updates = g.updates;
export const assistant = g.assistant;
export const favorites = g.favorites;
export const categories = g.categories;
export const knowledge = g.knowledge;
export const templates = g.templates;
export const folderAi = g.folderAi;
export const folderRoles = g.folderRoles;
export const folderLook = g.folderLook;
export const folderDelete = g.folderDelete;
export const attachments = g.attachments;
export const attachmentPreview = g.attachmentPreview;
export const profiles = g.profiles as Group & {
  current: () => Promise<CurrentProfile>;
  list: () => Promise<ProfileInfo[]>;
};
export const speech = g.speech;
export const diag = g.diag as Group & { note: (kind: string) => void };
export const followup = g.followup;
export const resolvedHint = g.resolvedHint;
export const digest = g.digest;
export const outbox = g.outbox;
export const scheduled = g.scheduled;
export const trayBadge = g.trayBadge;
export const dashboard = g.dashboard;
export const report = g.report;
export const moveUndo = g.moveUndo;
export const ticketTools = g.ticketTools;
export const sla = g.sla;
export const summary = g.summary;
export const statusHint = g.statusHint;
export const mood = g.mood;
export const snooze = g.snooze;
export const ticketRules = g.ticketRules;
export const forwardFiles = g.forwardFiles;
export const receipts = g.receipts;
export const person = g.person;
export const gallery = g.gallery;
export const invites = g.invites;
export const unsubscribe = g.unsubscribe;
export const remoteImages = g.remoteImages;
export const editAsNew = g.editAsNew;
export const vacation = g.vacation;
export const spoof = g.spoof;
export const translations = g.translations;
export const savedSearches = g.savedSearches;
export const payments = g.payments;

export const setUiZoom = (scale: number) => invoke<null>('ui_zoom_set', { scale });
export const applyWindowTheme = (theme: string) => invoke<null>('theme_set', { theme });
export const setAppLanguage = (choice: string, lang: string) => invoke<null>('app_language_set', { choice, lang });

// Operations of the shell itself.
export const app = {
  version: () => invoke<string>('plugin:app|version'),
  // What went wrong at start although the program came up (a profile that could not be opened).
  startupError: () => invoke<string | null>('plugin:app|startup_error'),
};

export interface OpenOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
  defaultPath?: string;
}

export const shellOps = {
  openDialog: (options: OpenOptions) =>
    invoke<string | string[] | null>('plugin:dialog|open', { options: { multiple: false, directory: false, ...options } }),
  saveDialog: (options: { title: string; defaultPath?: string }) => invoke<string | null>('plugin:dialog|save', { options }),
  message: (message: string, title: string, kind: string, buttons: { OkCancelCustom: [string, string] } | 'YesNo') =>
    invoke<string>('plugin:dialog|message', { message, title, kind, buttons }),
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
  downloadsDir: () => invoke<string>('plugin:path|resolve_directory', { directory: 'download' }),
  join: (...paths: string[]) => invoke<string>('plugin:path|join', { paths }),
};

// Where a file is saved by default: the downloads folder joined with its name, else the bare name.
export async function defaultSavePath(fileName: string): Promise<string> {
  try {
    return await shellOps.join(await shellOps.downloadsDir(), fileName);
  } catch {
    return fileName;
  }
}

const nothing = (handler: () => void) => (() => handler()) as EventHandler;
const payload = <T>(handler: (p: T | undefined) => void) => ((m: EventMessage) => handler(m.payload as T | undefined)) as EventHandler;

// One subscription function per core event; each passes on the payload or nothing.
export const onEvent = {
  mailChanged: (h: () => void) => listen('mail-changed', nothing(h)),
  folderProgress: <T>(h: (p: T | undefined) => void) => listen('folder-progress', payload(h)),
  moveProgress: <T>(h: (p: T | undefined) => void) => listen('move-progress', payload(h)),
  profileChanged: <T>(h: (p: T | undefined) => void) => listen('profile-changed', payload(h)),
  profilesListChanged: (h: () => void) => listen('profiles-list-changed', nothing(h)),
  outboxChanged: (h: () => void) => listen('outbox-changed', nothing(h)),
  updateChanged: <T>(h: (p: T | undefined) => void) => listen('update-changed', payload(h)),
  aiSettingsChanged: (h: () => void) => listen('ai-settings-changed', nothing(h)),
  aiQueue: <T>(h: (p: T | undefined) => void) => listen('ai-queue', payload(h)),
  mcpChanged: (h: () => void) => listen('mcp-changed', nothing(h)),
  assistantChanged: <T>(h: (p: T | undefined) => void) => listen('assistant-changed', payload(h)),
  knowledgeChanged: (h: () => void) => listen('knowledge-changed', nothing(h)),
  replyTemplatesChanged: (h: () => void) => listen('reply-templates-changed', nothing(h)),
  ticketRulesChanged: (h: () => void) => listen('ticket-rules-changed', nothing(h)),
  vacationChanged: (h: () => void) => listen('vacation-changed', nothing(h)),
  digestChanged: (h: () => void) => listen('digest-changed', nothing(h)),
  speechChanged: <T>(h: (p: T | undefined) => void) => listen('speech-changed', payload(h)),
  speechLevel: <T>(h: (p: T | undefined) => void) => listen('speech-level', payload(h)),
  notificationOpen: <T>(h: (p: T | undefined) => void) => listen('notification-open', payload(h)),
  appUndo: (h: () => void) => listen('app-undo', nothing(h)),
  appShortcuts: (h: () => void) => listen('app-shortcuts', nothing(h)),
  appWhatsNew: (h: () => void) => listen('app-whats-new', nothing(h)),
};

// The window this page runs in.
export function windowLabel(): string {
  const injected = (window as unknown as { __TORVELLE_WINDOW__?: unknown }).__TORVELLE_WINDOW__;
  return windowLabelOf(window.location, injected);
}
