// Which earlier copies of a draft a save or send replaces, and which must be deleted on their own
// because they live in another account than the one the message now goes from.
import type { DraftRef } from './types';

export interface Copy {
  accountId: number;
  draft: DraftRef;
}

export interface OpenedDraft {
  id: number;
  accountId: number;
  // The saved draft had attachments that could not be carried over.
  hadAttachments: boolean;
}

export function copiesToReplace(accountId: number, opened: OpenedDraft | null, saved: { key: string; accountId: number } | null, manual: boolean) {
  const replaces: DraftRef = {};
  const elsewhere: Copy[] = [];
  // An automatic save never removes a draft that still holds attachments not carried over.
  const takesOpened = !!opened && (manual || !opened.hadAttachments);
  if (opened && takesOpened) {
    if (opened.accountId === accountId) replaces.id = opened.id;
    else elsewhere.push({ accountId: opened.accountId, draft: { id: opened.id } });
  }
  if (saved) {
    if (saved.accountId === accountId) replaces.key = saved.key;
    else elsewhere.push({ accountId: saved.accountId, draft: { key: saved.key } });
  }
  return { replaces: replaces.id !== undefined || replaces.key !== undefined ? replaces : null, elsewhere, takesOpened };
}

// A failure that says the account has no Drafts folder: autosave would fail the same way forever.
export function noDraftsFolder(error: string): boolean {
  return error.includes('folderu „Szkice”') || /no Drafts folder/i.test(error) || error.includes('keinen Entwurfsordner');
}
