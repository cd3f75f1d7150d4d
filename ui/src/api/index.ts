// The command layer: invoke, events, and the API groups the views use. Views never name a
// command themselves; they call these functions.
import { createBridge, type EventHandler } from './bridge';

const bridge = createBridge(window as unknown as Parameters<typeof createBridge>[0]);

export const invoke = bridge.invoke;
export const listen = bridge.listen;

export interface ProfileInfo {
  id: string;
  name: string;
  color: string;
  emoji: string;
  protected: boolean;
  hasPassword: boolean;
}

export interface CurrentProfile {
  profile: ProfileInfo;
  locked: boolean;
  systemAuth: string | null;
}

export const profiles = {
  current: () => invoke<CurrentProfile>('profile_current'),
  touch: () => invoke<null>('profile_touch'),
};

export const core = {
  showMain: () => invoke<null>('show_main'),
  quit: () => invoke<null>('quit'),
};

export const diag = {
  // Not awaited; a failure is dropped.
  note: (kind: string) => {
    invoke('diag_note', { kind }).catch(() => undefined);
  },
};

export const setUiZoom = (scale: number) => invoke<null>('ui_zoom_set', { scale });
export const applyWindowTheme = (theme: string) => invoke<null>('theme_set', { theme });
export const setAppLanguage = (choice: string, lang: string) => invoke<null>('app_language_set', { choice, lang });

// Operations of the shell itself.
export const app = {
  version: () => invoke<string>('plugin:app|version'),
  // What went wrong at start although the program came up (a profile that could not be opened).
  startupError: () => invoke<string | null>('plugin:app|startup_error'),
};

export const onEvent = {
  mailChanged: (handler: () => void) => listen('mail-changed', () => handler()),
  profileChanged: (handler: EventHandler) => listen('profile-changed', handler),
  appUndo: (handler: () => void) => listen('app-undo', () => handler()),
};

// The window this page runs in, as the shell tells it before the page's script runs.
export function windowLabel(): string {
  const label = (window as unknown as { __TORVELLE_WINDOW__?: unknown }).__TORVELLE_WINDOW__;
  return typeof label === 'string' ? label : 'main';
}
