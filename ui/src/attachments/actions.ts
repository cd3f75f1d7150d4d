// Opening and saving attachments with the questions a large or risky file needs first. Every
// question that can't be shown counts as No, so nothing is downloaded without the answers.
import { attachments, defaultSavePath, shellOps } from '../api';
import { errorText } from '../api/errorText';
import { translate, translatePlural } from '../i18n';
import { ask } from '../shell/ConfirmDialog';
import { attachmentSize, kLargeTotalBytes } from './kinds';

interface Check {
  name: string;
  size: number;
  large: boolean;
  risky: boolean;
}

export type Outcome = { done: true; note?: string } | { done: false; error?: string };

export const askLarge = (size: number) =>
  ask(translate('mail.largeAttachmentText', { size: attachmentSize(size) }), {
    title: translate('mail.largeAttachment'),
    okLabel: translate('mail.download'),
    cancelLabel: translate('common.cancel'),
  });

const itemError = (name: string | undefined, e: unknown) => `${name || translate('mail.attachment')}: ${errorText(e)}`;

export async function openAttachment(messageId: number, index: number, name?: string): Promise<Outcome> {
  try {
    const c = (await attachments.check(messageId, index)) as Check;
    const allowLarge = c.large ? await askLarge(c.size) : false;
    if (c.large && !allowLarge) return { done: false };
    const allowRisky = c.risky
      ? await ask(translate('mail.riskyFileText', { name: c.name || name || '' }), {
          title: translate('mail.riskyFile'),
          okLabel: translate('mail.openAnyway'),
          cancelLabel: translate('common.cancel'),
        })
      : false;
    if (c.risky && !allowRisky) return { done: false };
    await attachments.open(messageId, index, allowLarge, allowRisky);
    return { done: true };
  } catch (e) {
    return { done: false, error: itemError(name, e) };
  }
}

export async function saveAttachment(messageId: number, index: number, name: string): Promise<Outcome> {
  try {
    const c = (await attachments.check(messageId, index)) as Check;
    const allowLarge = c.large ? await askLarge(c.size) : false;
    if (c.large && !allowLarge) return { done: false };
    const fileName = c.name || name;
    const path = await shellOps.saveDialog({ title: translate('mail.saveAttachment'), defaultPath: await defaultSavePath(fileName) });
    if (!path) return { done: false };
    await attachments.save(messageId, index, path, allowLarge);
    return { done: true, note: translate('mail.savedFile', { name: fileName }) };
  } catch (e) {
    return { done: false, error: itemError(name, e) };
  }
}

// The folder dialog, started at the downloads folder when there is one.
export async function chooseFolder(title: string): Promise<string | null> {
  let start: string | undefined;
  try {
    start = await shellOps.downloadsDir();
  } catch {
    start = undefined;
  }
  const chosen = await shellOps.openDialog({ directory: true, title, defaultPath: start });
  return typeof chosen === 'string' ? chosen : null;
}

// Asks once about a large total; true when the saving may go on, with the answer.
export async function largeTotalAnswer(total: number): Promise<{ go: boolean; allowLarge: boolean }> {
  if (total <= kLargeTotalBytes) return { go: true, allowLarge: false };
  const yes = await askLarge(total);
  return { go: yes, allowLarge: yes };
}

export async function saveAll(messageId: number, total: number): Promise<Outcome> {
  try {
    const { go, allowLarge } = await largeTotalAnswer(total);
    if (!go) return { done: false };
    const dir = await chooseFolder(translate('mail.saveAllTitle'));
    if (!dir) return { done: false };
    const saved = await attachments.saveAll(messageId, dir, allowLarge);
    const count = Array.isArray(saved) ? saved.length : Number((saved as { saved?: unknown })?.saved) || 0;
    return { done: true, note: translatePlural('mail.savedFiles', count) };
  } catch (e) {
    return { done: false, error: translate('mail.saveAttachmentsFailed', { error: errorText(e) }) };
  }
}
