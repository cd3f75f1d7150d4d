// The assistant panel's rules that do not need a page: links in the model's text, where the panel
// sits, how pending changes are laid out, what a draft asks of the composer and when the typed
// request may be cleared.
import type { ComposeRequest } from '../compose/types';

export type ToolStatus = 'running' | 'done' | 'error' | 'waiting' | 'rejected' | 'refused' | 'draft';

export interface ToolCall {
  id: string;
  name: string;
  label: string;
  summary: string;
  status: ToolStatus;
  result: string;
}

export interface Draft {
  id: string;
  accountId: number | null;
  to: string[];
  cc: string[];
  subject: string;
  bodyMarkdown: string;
  inReplyToMessageId: number | null;
  ticketId: number | null;
}

export interface Entry {
  id: string | number;
  role: 'user' | 'assistant' | 'notice' | 'error';
  text: string;
  tools?: ToolCall[];
  drafts?: Draft[];
}

export interface PendingAction {
  id: string;
  label: string;
  title: string;
  details: string[];
  destructive: boolean;
  warning: boolean;
}

export interface AssistantView {
  entries: Entry[];
  pending: PendingAction[];
  busy: boolean;
  steps: number;
  maxSteps: number;
}

export interface AssistantSetup {
  ready: boolean;
  noKey: boolean;
  problem: string;
  models: { id: string; name: string }[];
  active: string;
  model: string;
}

export const kEmptyView: AssistantView = { entries: [], pending: [], busy: false, steps: 0, maxSteps: 12 };

// A piece of the assistant's text: plain text, a ticket button or the message buttons of one
// bracketed reference.
export type TextPart = { kind: 'text'; text: string } | { kind: 'ticket'; id: number } | { kind: 'messages'; ids: number[] };

// "#" and up to nine digits, not part of a longer number; or a bracket naming messages whose
// remainder holds only numbers, "#", spaces, separators and the joining words.
const kLinks = /\[(?:wiadomo|message)\p{L}*((?:[\s\d#,;]|\b(?:i|oraz|and)\b){0,80})\]|(?<![\d\p{L}])#(\d{1,9})(?!\d)/giu;

export function parseAssistantText(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  const push = (t: string) => {
    if (!t) return;
    const last = parts[parts.length - 1];
    if (last?.kind === 'text') last.text += t;
    else parts.push({ kind: 'text', text: t });
  };
  for (const m of text.matchAll(kLinks)) {
    const start = m.index ?? 0;
    let part: TextPart | null = null;
    if (m[2] !== undefined) {
      part = { kind: 'ticket', id: Number(m[2]) };
    } else {
      const ids = [...new Set((m[1].match(/\d+/g) ?? []).map(Number).filter((n) => n > 0))];
      if (ids.length) part = { kind: 'messages', ids };
    }
    if (!part) continue;
    push(text.slice(at, start));
    parts.push(part);
    at = start + m[0].length;
  }
  push(text.slice(at));
  return parts;
}

export const kDefaultWidth = 420;
export const kMinWidth = 320;
export const kDockRoom = 760;

export function clampWidth(width: number, windowWidth: number): number {
  return Math.max(kMinWidth, Math.min(width, windowWidth - 60));
}

export function storedWidth(raw: string | null): number {
  const n = Number(raw);
  return raw !== null && Number.isFinite(n) && n > 0 ? n : kDefaultWidth;
}

// Beside the content only when the rest of the window keeps room for it; the toggle is offered
// only while that holds, since it would change nothing otherwise.
export function dockLayout(open: boolean, besideChosen: boolean, width: number, windowWidth: number): { docked: boolean; toggle: boolean } {
  const room = windowWidth - width >= kDockRoom;
  return { docked: open && besideChosen && room, toggle: room };
}

// Few pending changes read best as full cards; many would push the conversation away, so they
// shrink to compact ones, with the details of the risky ones open from the start.
export function approvalLayout(pending: PendingAction[]): { compact: boolean; openDetails: string[]; danger: number } {
  const compact = pending.length >= 5;
  return {
    compact,
    openDetails: compact ? pending.filter((p) => p.destructive || p.warning).map((p) => p.id) : [],
    danger: pending.filter((p) => p.destructive).length,
  };
}

export function draftRequest(d: Draft, html: string): ComposeRequest {
  const cc = d.cc.join(', ');
  if (d.inReplyToMessageId) return { source: { messageId: d.inReplyToMessageId, mode: 'reply' }, cc, body: html, ticketId: d.ticketId };
  return { accountId: d.accountId, to: d.to.join(', '), cc, subject: d.subject, body: html, ticketId: d.ticketId };
}

// Enter sends unless Shift adds a line, an input method is composing or dictation is writing.
export function entersSend(e: { key: string; shiftKey: boolean; isComposing: boolean }, dictating: boolean): boolean {
  return e.key === 'Enter' && !e.shiftKey && !e.isComposing && !dictating;
}

// Sends the typed request. The field empties as the request goes, so a follow-up can be typed
// while the turn runs; a refused request (too long, a locked profile, a lost connection) comes
// back into the field beside the error line, unless something new was typed there meanwhile.
export type FieldUpdate = (update: (current: string) => string) => void;
export async function submitRequest(
  typed: string,
  busy: boolean,
  send: (text: string) => Promise<AssistantView>,
  setField: FieldUpdate,
): Promise<{ view: AssistantView } | { error: unknown } | null> {
  const text = typed.trim();
  if (!text || busy) return null;
  setField(() => '');
  try {
    return { view: await send(text) };
  } catch (error) {
    setField((current) => (current === '' ? typed : current));
    return { error };
  }
}

export function toolNames(tools: ToolCall[]): string {
  return [...new Set(tools.map((t) => t.label || t.name))].join(', ');
}
