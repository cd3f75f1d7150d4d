// The rules of the AI Analysis page that need no page: the limit field, the kind a new entry
// starts with, each entry's second line, the usage line and the queue line. Pure, so the page and
// its tests share one reading.

export type AiKind = 'anthropic' | 'openai';
export interface AiModelEntry {
  id: string;
  name: string;
  kind: AiKind;
  baseUrl: string;
  model: string;
  defaultBaseUrl: string;
  defaultModel: string;
  keySet: boolean;
}
export interface AiSettings {
  mode: 'own' | 'shared';
  models: AiModelEntry[];
  active: string;
  dailyLimit: number;
  sharedSet: boolean;
  replySimilar: boolean;
}
export interface AiUsage {
  requests: number;
  limit: number;
  input: number;
  cached: number;
  output: number;
}
export interface AiQueue {
  queued: number;
  running: number;
  done: number;
  failed: number;
  items?: { state: string; error?: string | null }[];
}

// Where a new entry of each kind points before the user types an address.
export const kDefaultBaseUrl: Record<AiKind, string> = {
  anthropic: 'https://api.anthropic.com',
  openai: 'http://localhost:11434/v1',
};
// How a Claude API key begins, shown so that a pasted key of another kind stands out.
export const kAnthropicKeyStart = 'sk-ant-';

// The limit as typed: a whole number from 0; anything else (2.5, -1, "abc", empty) is refused
// before the core is asked.
export function limitValue(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) ? n : null;
}

// One Claude API entry is the usual set-up; the next one is most likely a local server.
export const newEntryKind = (models: readonly AiModelEntry[]): AiKind => (models.some((m) => m.kind === 'anthropic') ? 'openai' : 'anthropic');

// The entry the editor shows when nothing else is chosen: the active one, else the first.
export const defaultEditing = (s: AiSettings): string | null => (s.models.some((m) => m.id === s.active) ? s.active : (s.models[0]?.id ?? null));

// The model an entry asks for: its own, else its default; null when neither is set.
export const entryModel = (m: AiModelEntry): string | null => m.model || m.defaultModel || null;

// The usage line's pieces: the limit's text and whether it is reached.
export function usageState(u: AiUsage): { limited: boolean; reached: boolean } {
  const limited = u.limit > 0;
  return { limited, reached: limited && u.requests >= u.limit };
}

// The queue line: busy or empty, and the first failed item's error.
export function queueState(q: AiQueue): { busy: boolean; lastError: string | null } {
  const failed = q.items?.find((i) => i.state === 'failed' && i.error);
  return { busy: q.queued + q.running > 0, lastError: failed?.error ?? null };
}
