// The account form state shared by the Folders, Tickets and AI tabs: only the user's edits are
// kept, over the account record as it is now. A field without an edit always shows the stored
// value, so a change made meanwhile by the assistant, an agent or another window is shown, not
// reverted by the next save; the save sends only the edited fields.
import { translate } from '../../i18n';
import type { AccountRecord } from './types';

export interface FormFields {
  syncDays: string;
  ticketDays: string;
  syncInterval: number;
  aiMode: string;
  aiSkipReadElsewhere: boolean;
  aiApply: string;
  onClose: string;
  onCloseFolderId: number | null;
  keepLocalCopy: boolean;
  deleteMode: string;
  includeSent: boolean;
}

export type FormEdits = Partial<FormFields>;

export function recordFields(a: AccountRecord): FormFields {
  return {
    syncDays: String(a.syncDays ?? ''),
    ticketDays: String(a.ticketDays ?? ''),
    syncInterval: a.syncInterval ?? 0,
    aiMode: a.aiMode || 'auto',
    aiSkipReadElsewhere: !!a.aiSkipReadElsewhere,
    aiApply: a.aiApply || 'review',
    onClose: a.onClose || 'nothing',
    onCloseFolderId: a.onCloseFolderId ?? null,
    keepLocalCopy: !!a.keepLocalCopy,
    deleteMode: a.deleteMode || 'trash',
    includeSent: !!a.includeSent,
  };
}

export const shownFields = (a: AccountRecord, edits: FormEdits): FormFields => ({ ...recordFields(a), ...edits });

const kTabFields: Record<'foldery' | 'zgloszenia' | 'ai', (keyof FormFields)[]> = {
  foldery: ['syncDays', 'syncInterval'],
  zgloszenia: ['ticketDays', 'onClose', 'onCloseFolderId', 'keepLocalCopy', 'deleteMode', 'includeSent'],
  ai: ['aiMode', 'aiSkipReadElsewhere', 'aiApply'],
};

const norm = (k: keyof FormFields, v: unknown) => (k === 'syncDays' || k === 'ticketDays' ? String(v).trim() : v);

// The fields whose edit differs from the record.
export function changedFields(a: AccountRecord, edits: FormEdits): (keyof FormFields)[] {
  const rec = recordFields(a);
  return (Object.keys(edits) as (keyof FormFields)[]).filter((k) => norm(k, edits[k]) !== norm(k, rec[k]));
}

export function dirtyTabs(a: AccountRecord, edits: FormEdits): Set<string> {
  const changed = new Set(changedFields(a, edits));
  return new Set(Object.entries(kTabFields).filter(([, keys]) => keys.some((k) => changed.has(k))).map(([tab]) => tab));
}

function days(text: string, what: string): number {
  const t = text.trim();
  const n = Number(t);
  if (!/^\d+$/.test(t) || n < 1 || n > 3650) throw new Error(translate('settings.accDaysInvalid', { what: translate(what) }));
  return n;
}

// The patch of the one shared save: the shown values checked, the edited ones sent. Throws the
// message of the first problem.
export function formPatch(a: AccountRecord, edits: FormEdits): Record<string, unknown> {
  const f = shownFields(a, edits);
  const syncDays = days(f.syncDays, 'settings.accSyncDaysName');
  const ticketDays = days(f.ticketDays, 'settings.accTicketDaysName');
  if (f.onClose === 'move' && f.onCloseFolderId === null) throw new Error(translate('settings.accPickFolder'));
  const patch: Record<string, unknown> = {};
  for (const k of changedFields(a, edits)) {
    if (k === 'syncDays') patch.syncDays = syncDays;
    else if (k === 'ticketDays') patch.ticketDays = ticketDays;
    else patch[k] = f[k];
  }
  // A folder chosen for "move" goes with it, so the pair the core stores is the one shown.
  if ('onClose' in patch && f.onClose === 'move') patch.onCloseFolderId = f.onCloseFolderId;
  return patch;
}
