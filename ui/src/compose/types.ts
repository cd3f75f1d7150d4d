// What callers hand to the composer, what the form starts from, and what it hands to the core.

export type ReplyMode = 'reply' | 'replyAll' | 'forward';

export interface FileRef {
  path: string;
  name: string;
  size: number;
}

export type DraftRef = { id?: number; key?: string };

export interface SendInput {
  accountId: number;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  html: string;
  attachments: string[];
  replyToMessageId: number | null;
  ticketId: number | null;
  forwardedMessageId: number | null;
  requestReceipt?: boolean;
  replacesDraft?: DraftRef;
}

export type ComposeRequest =
  | { accountId?: number | null; to?: string; cc?: string; subject?: string; body?: string; ticketId?: number | null }
  | { source: { messageId: number; mode: ReplyMode }; ticketId?: number | null; cc?: string; body?: string; aiPrompt?: boolean }
  | { draftOf: number }
  | { editAsNew: number }
  | { restore: { input: SendInput; files: FileRef[] } };

export interface ComposeReady {
  accountId: number;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  quote: string;
  body: string;
  replyToMessageId: number | null;
  ticketId: number | null;
  forwardOf: number | null;
  replyMode: 'reply' | 'replyAll' | null;
  draftOf: number | null;
  draftAttachments: string[];
  forwarded: { files: FileRef[]; note: string | null } | null;
  restored: { files: FileRef[]; replacesDraft: DraftRef | null } | null;
  asNew: boolean;
  requestReceipt: boolean | null;
  aiPrompt: boolean;
  kind: 'new' | 'reply' | 'forward' | 'draft' | 'asNew' | 'restore';
}

export interface SendResult {
  sent: boolean;
  savedToSent: boolean;
  warning: string | null;
  sentFolderAccount: number | null;
}

// What went out: the body as sent, and whether it was a forward or a send at a later time.
export interface Sent {
  html: string;
  forward: boolean;
  scheduled: boolean;
}

// What the host shows after the composer finished.
export type Finish =
  | { kind: 'sent'; result: SendResult; warning: string | null; sent: Sent }
  | { kind: 'queued'; note: string; sent: Sent }
  | { kind: 'discarded'; warning: string | null }
  | { kind: 'closed' };
