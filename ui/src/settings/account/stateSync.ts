// The Sync tab's reading of the state sync status: folder-limit labels and the detail lines that
// explain which tickets, rules and hints from other computers are not here yet.
import { translate, translatePlural } from '../../i18n';

export interface SyncFound {
  tickets?: boolean;
  vip?: boolean;
  rules?: boolean;
  knowledge?: boolean;
  host?: string | null;
  devices?: number;
  at?: number | null;
}

export interface WaitingFolder {
  path?: string | null;
  state?: 'off' | 'missing' | 'watched' | '';
  count: number;
}

export interface SyncDiagnostics {
  at?: number | null;
  waiting?: number;
  waitingFolders?: WaitingFolder[];
  failures?: { key: string; subject?: string | null; reason: string }[];
  dismissed?: number;
  rulesIncomplete?: { key: string; rule: string; missing: string[] }[];
  rulesRejected?: { key: string; rule: string; reason: string; at?: number | null }[];
}

export interface SyncStatus {
  found?: SyncFound | null;
  syncTickets: boolean;
  syncVip: boolean;
  syncRules: boolean;
  syncKnowledge: boolean;
  limits: number[];
  limitBytes: number;
  folder?: string | null;
  entries: number;
  sizeBytes: number;
  lastSync?: number | null;
  pendingChanges: number;
  enabled: boolean;
  lastError?: string | null;
  warning?: string | null;
  ticketsLinked?: number;
  ticketsFromOthers?: number;
  rulesLinked?: number;
  ticketRulesLinked?: number;
  knowledgeLinked?: number;
  templatesLinked?: number;
  folderHintsLinked?: number;
  folderHintsWaiting?: string[];
  diagnostics?: SyncDiagnostics | null;
}

export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const quoted = (s: string) => `„${s}”`;

// The lines under "Tickets with other computers" while tickets from elsewhere wait for their
// mail: folders this computer does not download first (the user can change that), then folders
// it watches but whose mail has not come, then those the other computer never named.
export function ticketWaitLines(d: SyncDiagnostics): string[] {
  const lines: string[] = [];
  const waiting = d.waiting ?? 0;
  const folders = d.waitingFolders ?? [];
  if (waiting > 0) {
    lines.push(translatePlural('settings.ssWaitingMail', waiting));
    const unwatched = folders.filter((f) => f.path && (f.state === 'off' || f.state === 'missing'));
    if (unwatched.length) {
      const sum = unwatched.reduce((n, f) => n + f.count, 0);
      const list = unwatched.map((f) => `${f.path}${f.state === 'missing' ? ` ${translate('settings.ssNotListed')}` : ''} (${f.count})`).join(', ');
      lines.push(`${translatePlural('settings.ssNotWatched', sum)} ${list}`);
      lines.push(translate('settings.ssEnableFolders'));
    }
    const watched = folders.filter((f) => f.path && f.state === 'watched');
    if (watched.length) {
      const n = watched.reduce((s, f) => s + f.count, 0);
      lines.push(translate('settings.ssNotArrived', { tickets: n, folders: watched.map((f) => quoted(f.path!)).join(', ') }));
    }
    const nameless = folders.filter((f) => !f.path);
    if (nameless.length) lines.push(translate('settings.ssNoFolderGiven', { tickets: nameless.reduce((s, f) => s + f.count, 0) }));
  }
  if ((d.dismissed ?? 0) > 0) lines.push(translatePlural('settings.ssDismissed', d.dismissed!));
  if (d.failures?.length) lines.push(translate('settings.ssCreateFailed', { tickets: d.failures.map((f) => `${quoted(f.subject || f.key)}: ${f.reason}`).join('; ') }));
  return lines;
}

export function ruleProblemLines(d: SyncDiagnostics): string[] {
  const lines: string[] = [];
  if (d.rulesIncomplete?.length)
    lines.push(translate('settings.ssRulesIncomplete', { rules: d.rulesIncomplete.map((r) => translate('settings.ssRuleMissing', { rule: r.rule, folders: r.missing.map(quoted).join(', ') })).join('; ') }));
  if (d.rulesRejected?.length) lines.push(translate('settings.ssRulesRejected', { rules: d.rulesRejected.map((r) => `${r.rule}: ${r.reason}`).join('; ') }));
  return lines;
}
