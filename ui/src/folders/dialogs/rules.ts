// The folder dialogs' rules apart from React: whether a folder may be deleted, the checks of a
// new folder's name and its full name, and the default parent of a new folder.
import { translate } from '../../i18n';
import { folderDisplayName } from '../core';

interface F {
  id: number;
  name: string;
  path: string;
  delimiter: string | null;
  role: string | null;
}

export const roleLabel = (role: string) => translate(`sidebar.role${role.charAt(0).toUpperCase()}${role.slice(1)}`);

// The reason a folder can't be deleted, or null.
export function deletionBlocked(folder: F, all: F[]): string | null {
  if (folder.path.toUpperCase() === 'INBOX' || folder.role === 'inbox') return translate('sidebar.deleteBlockedInbox');
  if (folder.role) return translate('sidebar.deleteBlockedSpecial', { role: roleLabel(folder.role) });
  if (folder.delimiter) {
    const prefix = folder.path + folder.delimiter;
    const inner = all.find((f) => f.role && f.path.startsWith(prefix));
    if (inner) return translate('sidebar.deleteBlockedInner', { name: folderDisplayName(inner), role: roleLabel(inner.role!) });
  }
  return null;
}

export const kFolderNameMax = 200;

// The delimiter of the account: the parent's, else the first folder's that has one.
export function accountDelimiter(folders: { delimiter: string | null }[], parent?: { delimiter: string | null } | null): string | null {
  return parent?.delimiter || folders.find((f) => f.delimiter)?.delimiter || null;
}

export function newFolderFullName(name: string, parent: { name: string; delimiter: string | null } | null, delimiter: string | null): string {
  const leaf = name.trim();
  if (!parent) return leaf;
  return `${parent.name}${parent.delimiter || delimiter || ''}${leaf}`;
}

// The first rule a new name breaks, or null. The folder table's form leaves out the length and
// control-character rules (the server judges those).
export function newFolderError(name: string, fullName: string, delimiter: string, existing: { name: string }[], table = false): string | null {
  const leaf = name.trim();
  if (!leaf) return translate('sidebar.newFolderEmpty');
  if (leaf.includes(delimiter)) return translate('sidebar.newFolderDelimiter', { delimiter });
  // eslint-disable-next-line no-control-regex
  if (/[*%"\\]/.test(leaf) || (!table && /[\u0000-\u001f]/.test(leaf))) return translate('sidebar.newFolderBadChars');
  if (!table && [...fullName].length > kFolderNameMax) return translate('sidebar.newFolderTooLong', { max: kFolderNameMax });
  if (existing.some((f) => f.name === fullName)) return translate('sidebar.newFolderExists');
  return null;
}

// "New Folder…" on an account: inside INBOX when every other folder already lives there (a
// server that keeps all folders under the inbox), else at the top.
export function defaultParent<T extends { path: string }>(folders: T[], delimiter: string | null): T | null {
  if (!delimiter) return null;
  const inbox = folders.find((f) => f.path.toUpperCase() === 'INBOX');
  if (!inbox) return null;
  const prefix = `INBOX${delimiter}`.toUpperCase();
  return folders.every((f) => f === inbox || f.path.toUpperCase().startsWith(prefix)) ? inbox : null;
}
