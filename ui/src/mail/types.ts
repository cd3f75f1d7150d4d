// The shapes the mail view reads from the core's answers.
export interface MessageRow {
  id: number;
  accountId: number;
  folderId: number;
  date: number;
  subject: string;
  fromName: string;
  fromAddr: string;
  toAddrs?: string;
  seen: boolean;
  flagged: boolean;
  answered?: boolean;
  forwarded?: boolean;
  hasAttachments?: boolean;
  importance?: string | null;
  label?: number;
  labelLocal?: boolean;
  categories?: number[];
  categoriesLocal?: number[];
  vip?: boolean;
  preview?: string;
  hasBody?: boolean;
  localOnly?: boolean;
  readElsewhere?: boolean;
  ticketId?: number | null;
  noTicketReason?: string | null;
  noTicketNote?: string | null;
  snoozedUntil?: number | null;
  reminder?: boolean;
  // search rows
  accountEmail?: string;
  folderName?: string;
  matched?: string;
  attachment?: string | null;
  snippet?: { before: string; hit: string; after: string } | null;
}

export interface MailFilter {
  flagged?: true;
  unread?: true;
  important?: true;
  attachments?: true;
  vip?: true;
  label?: number;
  categories?: number[];
  dateFrom?: number;
  dateTo?: number;
}

export interface Attachment {
  name: string;
  mime: string;
  size: number;
  [k: string]: unknown;
}

export interface MessageRecord {
  id: number;
  subject: string;
  fromName: string;
  fromAddr: string;
  to: string;
  cc: string;
  date: number;
  folderName: string;
  html: string;
  text: string;
  attachments: Attachment[];
  outgoing: boolean;
  seen: boolean;
  hasBody: boolean;
  partial?: boolean;
  localOnly?: boolean;
  importance?: string | null;
  flagged?: boolean;
  answered?: boolean;
  forwarded?: boolean;
  hasAttachments?: boolean;
  label?: number;
  labelLocal?: boolean;
  blockedImages?: number;
  remoteBlocked?: boolean;
  blockedTrackers?: number;
  imagesSenderAllowed?: boolean;
}

export interface Category {
  id: number;
  name: string;
  color?: string | null;
}

export type Scope = number | string | { group: number } | { vip: number } | { category: number } | { saved: number };
