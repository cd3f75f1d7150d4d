// Moving dragged messages and tickets onto a folder: reading the drag data, running both moves at
// once, the undo that sends each message back to the folder it came from, and the texts.
import { errorText } from '../api/errorText';
import { translate } from '../i18n';

// The mail list's rows put their messages under this type; the tickets list uses the move type.
export const MESSAGES_TYPE = 'application/x-torvelle-messages';
export const MOVE_TYPE = 'application/x-torvelle-move';

export interface MovePayload {
  messageIds: number[];
  ticketIds: number[];
}

const ids = (v: unknown): number[] => (Array.isArray(v) ? v.filter((x): x is number => Number.isInteger(x)) : []);

// The payload of a drop, or null when there is nothing usable in it.
export function parseMovePayload(data: { getData: (type: string) => string }): MovePayload | null {
  for (const type of [MESSAGES_TYPE, MOVE_TYPE]) {
    let raw: string;
    try {
      raw = data.getData(type);
    } catch {
      continue;
    }
    if (!raw) continue;
    let v: Record<string, unknown>;
    try {
      v = JSON.parse(raw) as Record<string, unknown>;
    } catch {
      return null;
    }
    if (!v || typeof v !== 'object') return null;
    const p = type === MESSAGES_TYPE ? { messageIds: ids(v.ids), ticketIds: [] } : { messageIds: ids(v.messageIds), ticketIds: ids(v.ticketIds) };
    return p.messageIds.length || p.ticketIds.length ? p : null;
  }
  return null;
}

// Whether a drag carries something a folder can take (the data itself is readable only on drop).
export function dragCarriesMove(types: readonly string[]): boolean {
  return types.includes(MESSAGES_TYPE) || types.includes(MOVE_TYPE);
}

interface MessageResult {
  ok: boolean;
  error?: string | null;
  messageId?: number;
  fromFolderId?: number;
}

interface TicketResult {
  ok: boolean;
  error?: string | null;
  messages?: { id: number; from: number }[];
}

export interface MoveApi {
  moveMessages: (ids: number[], folderId: number) => Promise<unknown>;
  moveTickets: (ids: number[], folderId: number) => Promise<unknown>;
  moveBack: (ids: number[], folderId: number) => Promise<unknown>;
}

export interface MoveOutcome {
  total: number;
  failed: number;
  firstError: string | null;
  // Each moved message with the folder it came from.
  undo: { id: number; from: number }[];
}

const asList = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : Array.isArray((v as { results?: unknown })?.results) ? ((v as { results: T[] }).results) : []);

export async function runMove(api: MoveApi, payload: MovePayload, folderId: number): Promise<MoveOutcome> {
  const [m, t] = await Promise.all([
    payload.messageIds.length ? api.moveMessages(payload.messageIds, folderId) : Promise.resolve([]),
    payload.ticketIds.length ? api.moveTickets(payload.ticketIds, folderId) : Promise.resolve([]),
  ]);
  const messages = asList<MessageResult>(m);
  const tickets = asList<TicketResult>(t);
  const all = [...messages, ...tickets];
  const failedItems = all.filter((r) => !r.ok);
  const undo: { id: number; from: number }[] = [];
  for (const r of messages) if (r.ok && typeof r.messageId === 'number' && typeof r.fromFolderId === 'number' && r.fromFolderId !== folderId) undo.push({ id: r.messageId, from: r.fromFolderId });
  for (const r of tickets) if (r.ok) for (const x of r.messages ?? []) if (x.from !== folderId) undo.push({ id: x.id, from: x.from });
  return { total: all.length, failed: failedItems.length, firstError: failedItems.find((r) => r.error)?.error ?? null, undo };
}

// Sends the messages back, one call per source folder. The text of a partial failure, or null.
export async function undoMove(api: MoveApi, undo: { id: number; from: number }[]): Promise<string | null> {
  const groups = new Map<number, number[]>();
  for (const u of undo) groups.set(u.from, [...(groups.get(u.from) ?? []), u.id]);
  let failed = 0;
  let detail = '';
  for (const [from, list] of groups) {
    try {
      const results = asList<{ ok: boolean; error?: string }>(await api.moveBack(list, from));
      const bad = results.filter((r) => !r.ok);
      failed += bad.length;
      if (bad[0]?.error && !detail) detail = `: ${bad[0].error}`;
    } catch (e) {
      failed += list.length;
      if (!detail) detail = `: ${errorText(e)}`;
    }
  }
  return failed ? translate('shell.moveBackFailed', { messages: failed, total: undo.length, detail }) : null;
}

export interface MoveReport {
  toast: string | null; // the sidebar toast line
  undoToast: { text: string; undo: { id: number; from: number }[] } | null;
}

// What the user is told after a drop onto the folder named `name`.
export function moveReport(o: MoveOutcome, name: string): MoveReport {
  const moved = o.total - o.failed;
  if (!o.failed) {
    const text = translate('sidebar.movedTo', { name, count: o.total });
    return o.undo.length ? { toast: null, undoToast: { text, undo: o.undo } } : { toast: text, undoToast: null };
  }
  const toast = translate('sidebar.movePartial', { failed: o.failed, total: o.total, name, error: o.firstError ?? translate('sidebar.unknownError') });
  return {
    toast,
    undoToast: moved > 0 && o.undo.length ? { text: translate('sidebar.movedTo', { name, count: moved }), undo: o.undo } : null,
  };
}
