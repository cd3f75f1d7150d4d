// The rules of the Updates, MCP Server and Diagnostics pages that need no page: the port field,
// the server's pill, what the update card says, and the diagnostics rows. Pure, so the pages and
// their tests share one reading.

export type McpLevel = 'read' | 'organize' | 'full';
export interface McpSettings {
  enabled: boolean;
  port: number;
  level: McpLevel;
}
export interface McpStatus {
  running: boolean;
  address: string | null;
  lastError: string | null;
}

// White space never belongs in a port, so it goes while typing.
export const portTyped = (text: string) => text.replace(/\s+/g, '');

// A port the server may take: an integer from 1024 to 65535. Below 1024 needs privileges the
// program does not have; anything else the core would refuse anyway.
export function portValue(text: string): number | null {
  if (!/^\d{1,5}$/.test(text)) return null;
  const n = Number(text);
  return n >= 1024 && n <= 65535 ? n : null;
}

// Change Port only for a valid port that differs from the stored one; the hint only for a value
// that is not a valid port (an empty field is still being typed).
export function portState(text: string, stored: number): { canChange: boolean; invalid: boolean } {
  const n = portValue(text);
  return { canChange: n !== null && n !== stored, invalid: text !== '' && n === null };
}

export type McpPill = { key: 'settings.mcpRunning'; tone: 'ok' } | { key: 'settings.mcpNotRunning'; tone: 'p1' } | { key: 'settings.mcpOff'; tone: '' };

// Running wins; a failure is shown only while the server is meant to run, since a switched-off
// server's last error is history.
export function mcpPill(settings: McpSettings, status: McpStatus | null): McpPill {
  if (status?.running) return { key: 'settings.mcpRunning', tone: 'ok' };
  if (settings.enabled && status?.lastError) return { key: 'settings.mcpNotRunning', tone: 'p1' };
  return { key: 'settings.mcpOff', tone: '' };
}

export interface UpdateStatus {
  phase: 'idle' | 'checking' | 'available' | 'downloading' | 'ready';
  currentVersion: string;
  version: string | null;
  notes?: string | null;
  progress?: number | null;
  lastChecked: number | null;
  supported?: boolean;
}

// The version line shows only while a found version is on its way or waiting.
export const updateOffered = (s: UpdateStatus | null): string | null => (s && s.phase !== 'idle' && s.phase !== 'checking' && s.version ? s.version : null);

export interface DiagSnapshot {
  sessionsOpened: number;
  sessionsNow: number;
  sessionsPeak: number;
  sessions: { account: number; current: number; peak: number }[];
  tasks: { name: string; current: number; peak: number; started: number }[];
  lockWaiting: number;
  lockWaitingPeak: number;
  lockWaits: number;
  lockLongestMs: number;
  bodiesTotal: number;
  bodiesRemote: number;
  bodiesFailed: number;
  bodiesLastMs: number[];
  bodiesMedianMs: number;
  bodiesMaxMs: number;
  bodiesSlow: number;
  mailChangedPerMin: number;
  reloadsPerMin: number;
  errors: { at: number; kind: string; text: string }[];
}

// The Other table: each row's label key, its values and the count its label names.
export function diagOtherRows(s: DiagSnapshot): { key: string; value: string; count?: number }[] {
  return [
    { key: 'settings.diagLockWaiting', value: `${s.lockWaiting} / ${s.lockWaitingPeak} / ${s.lockWaits}` },
    { key: 'settings.diagLockLongest', value: `${s.lockLongestMs} ms` },
    { key: 'settings.diagBodies', value: `${s.bodiesTotal} / ${s.bodiesRemote} / ${s.bodiesFailed}` },
    { key: 'settings.diagBodyTime', value: `${s.bodiesMedianMs} ms / ${s.bodiesMaxMs} ms`, count: s.bodiesLastMs?.length ?? 0 },
    { key: 'settings.diagSlow', value: String(s.bodiesSlow) },
    { key: 'settings.diagMailChanged', value: String(s.mailChangedPerMin) },
    { key: 'settings.diagReloads', value: String(s.reloadsPerMin) },
  ];
}
