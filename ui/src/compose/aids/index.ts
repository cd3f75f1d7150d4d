// The composer's aids (templates, AI reply, translation, dictation). The composer places them in
// its toolbar and under the fields; until they exist they draw nothing.
import type { Editor } from '@tiptap/core';
import type { ReactNode } from 'react';

// Asked before a send goes out: null stops the send, a string is the HTML to send instead.
export type BeforeSend = (html: string) => Promise<string | null>;

export interface ComposerAidsProps {
  // Where the piece is placed: the editor's toolbar or the panel under the fields.
  slot: 'toolbar' | 'panel';
  editor: Editor | null;
  accountId: number | null;
  // The message replied to (null for a new message or a forward).
  replyToMessageId: number | null;
  ticketId: number | null;
  to: string;
  subject: string;
  // The composer was opened with the AI reply field open.
  aiPrompt: boolean;
  disabled: boolean;
  // The aids changed the body or a setting: the form is dirty.
  onChange: () => void;
  // The translation review hooks itself into sending here.
  setBeforeSend: (fn: BeforeSend | null) => void;
  // The editor's keys go here first (slash suggestions); true means the key was used.
  setKeyHandler: (fn: ((e: KeyboardEvent) => boolean) | null) => void;
}

export function ComposerAids(_props: ComposerAidsProps): ReactNode {
  return null;
}
