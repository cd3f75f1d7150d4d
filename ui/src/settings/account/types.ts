// An account as accounts_list gives it, with the fields the account screens read.
import type { SideAccount, SideFolder } from '../../sidebar/types';

export interface AccountRecord extends SideAccount {
  username: string;
  imapHost: string;
  imapPort: number;
  imapSecurity: string;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: string;
  signature: string;
  instructions: string;
  categories: string[];
  aiEnabled: boolean;
  aiModel: string;
  aiMode: string;
  aiApply: string;
  aiSkipReadElsewhere: boolean;
  syncDays: number;
  syncInterval: number;
  ticketDays: number;
  onClose: string;
  onCloseFolderId: number | null;
  keepLocalCopy: boolean;
  deleteMode: string;
  includeSent: boolean;
  followupDays: number;
  followupWorkdays: boolean;
  lastSync: number | null;
  lastError: string | null;
  folders: SideFolder[];
}
