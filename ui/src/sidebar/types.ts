// The account and folder fields the sidebar reads from the account list.
import type { FolderInfo } from '../folders/core';

export interface SideFolder extends FolderInfo {
  accountId?: number;
  path: string;
  parentPath: string | null;
  watch: boolean;
  flagged?: number;
  flaggedUnread?: number;
  sizeBytes?: number | null;
  sizePartial?: boolean;
  aiInstructions?: boolean;
  aiInstructionsFrom?: string | null;
  analyze?: boolean;
  ticketPolicy?: string;
  explicit?: boolean;
  applyToChildren?: boolean;
  clientFolders?: boolean;
  clientName?: string | null;
}

export interface SideAccount {
  id: number;
  name: string;
  email: string;
  lastError: string | null;
  folders: SideFolder[];
  autoHistory?: boolean;
  historyNoteSeen?: boolean;
  quotaUsedBytes?: number | null;
  quotaLimitBytes?: number | null;
  quotaMessages?: number | null;
  quotaMessagesLimit?: number | null;
}

export const isWatched = (f: { watch?: boolean; selectable: boolean }) => !!f.watch && f.selectable;
