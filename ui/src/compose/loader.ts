// Preparing a composer from a request: the core's context for replies, forwards, drafts and
// edit-as-new copies, the forward's attachment files with their note, and the initial body.
// Bodies and quotes stay as they came: the editor passes every value it is given through the
// intake before its schema sees it.
import { compose as composeApi, editAsNew as editAsNewApi, forwardFiles } from '../api';
import { errorText } from '../api/errorText';
import type { Account } from '../frame/AppContext';
import { translate } from '../i18n';
import { normaliseHtml } from '../editor';
import { initialBody } from './signature';
import type { ComposeReady, ComposeRequest, FileRef } from './types';

export type LoadPhase = 'preparing' | 'fetching';
export type LoadResult = { ready: ComposeReady } | { error: string } | { noAccount: true };

export const signatureOf = (accounts: Account[], id: number): string => String((accounts.find((a) => a.id === id) as (Account & { signature?: unknown }) | undefined)?.signature ?? '');

interface ForwardAnswer {
  files?: FileRef[];
  missing?: string[];
  error?: string | null;
  tooLarge?: string[];
  limitMb?: number;
}

export function forwardNote(r: ForwardAnswer | null): string | null {
  if (!r) return translate('compose.fwdFailed', { error: translate('shell.unknownError') });
  const parts: string[] = [];
  if (r.missing?.length) parts.push(translate('compose.fwdMissing', { error: r.error ?? '', files: r.missing.join(', ') }));
  else if (r.error) parts.push(translate('compose.fwdFailed', { error: r.error }));
  if (r.tooLarge?.length) parts.push(translate('compose.fwdTooLarge', { mb: r.limitMb ?? 0, files: r.tooLarge.join(', ') }));
  return parts.length ? parts.join(' ') : null;
}

async function forwarded(messageId: number, phase: (p: LoadPhase) => void): Promise<{ files: FileRef[]; note: string | null }> {
  phase('fetching');
  try {
    const r = (await forwardFiles.prepare(messageId)) as ForwardAnswer;
    return { files: r.files ?? [], note: forwardNote(r) };
  } catch (e) {
    return { files: [], note: translate('compose.fwdFailed', { error: errorText(e) }) };
  } finally {
    phase('preparing');
  }
}

const blank = (accountId: number): ComposeReady => ({
  accountId,
  to: '',
  cc: '',
  bcc: '',
  subject: '',
  quote: '',
  body: '',
  replyToMessageId: null,
  ticketId: null,
  forwardOf: null,
  replyMode: null,
  draftOf: null,
  draftAttachments: [],
  forwarded: null,
  restored: null,
  asNew: false,
  requestReceipt: null,
  aiPrompt: false,
  kind: 'new',
});

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' ? v : null);

export async function loadCompose(req: ComposeRequest, accounts: Account[], phase: (p: LoadPhase) => void = () => undefined): Promise<LoadResult> {
  const withBody = (r: ComposeReady, given: string) => ({ ...r, body: initialBody(given, signatureOf(accounts, r.accountId), r.quote, normaliseHtml) });

  if ('restore' in req) {
    const i = req.restore.input;
    return {
      ready: {
        ...blank(i.accountId),
        to: i.to ?? '',
        cc: i.cc ?? '',
        bcc: i.bcc ?? '',
        subject: i.subject ?? '',
        body: i.html ?? '',
        replyToMessageId: i.replyToMessageId ?? null,
        ticketId: i.ticketId ?? null,
        forwardOf: i.forwardedMessageId ?? null,
        replyMode: i.replyToMessageId && i.cc ? 'replyAll' : i.replyToMessageId ? 'reply' : null,
        restored: { files: req.restore.files ?? [], replacesDraft: i.replacesDraft ?? null },
        requestReceipt: i.requestReceipt ?? false,
        kind: 'restore',
      },
    };
  }
  if ('draftOf' in req) {
    try {
      const d = (await composeApi.draftContext(req.draftOf)) as Record<string, unknown>;
      return {
        ready: {
          ...blank(Number(d.accountId)),
          to: str(d.to),
          cc: str(d.cc),
          bcc: str(d.bcc),
          subject: str(d.subject),
          body: str(d.bodyHtml),
          replyToMessageId: num(d.replyToMessageId),
          ticketId: num(d.ticketId),
          replyMode: num(d.replyToMessageId) ? (str(d.cc) ? 'replyAll' : 'reply') : null,
          draftOf: num(d.draftMessageId) ?? req.draftOf,
          draftAttachments: Array.isArray(d.attachments) ? (d.attachments as unknown[]).map(String) : [],
          requestReceipt: typeof d.requestReceipt === 'boolean' ? d.requestReceipt : null,
          kind: 'draft',
        },
      };
    } catch (e) {
      return { error: translate('compose.draftOpenFailed', { error: errorText(e) }) };
    }
  }
  if ('editAsNew' in req) {
    const fw = await forwarded(req.editAsNew, phase);
    try {
      const d = (await editAsNewApi.context(req.editAsNew)) as Record<string, unknown>;
      return {
        ready: {
          ...blank(Number(d.accountId)),
          to: str(d.to),
          cc: str(d.cc),
          bcc: str(d.bcc),
          subject: str(d.subject),
          body: str(d.bodyHtml),
          forwarded: fw,
          asNew: true,
          kind: 'asNew',
        },
      };
    } catch (e) {
      return { error: translate('compose.asNewFailed', { error: errorText(e) }) };
    }
  }
  if ('source' in req) {
    const { messageId, mode } = req.source;
    const fw = mode === 'forward' ? await forwarded(messageId, phase) : null;
    try {
      const c = (await composeApi.replyContext(messageId, mode)) as Record<string, unknown>;
      const cc = req.cc !== undefined ? req.cc : str(c.cc);
      const r: ComposeReady = {
        ...blank(Number(c.accountId)),
        to: str(c.to),
        cc,
        subject: str(c.subject),
        quote: str(c.quoteHtml),
        replyToMessageId: mode === 'forward' ? null : (num(c.replyToMessageId) ?? messageId),
        ticketId: req.ticketId ?? num(c.ticketId),
        forwardOf: mode === 'forward' ? messageId : null,
        replyMode: mode === 'forward' ? null : mode === 'replyAll' && cc ? 'replyAll' : 'reply',
        forwarded: fw,
        aiPrompt: !!req.aiPrompt,
        kind: mode === 'forward' ? 'forward' : 'reply',
      };
      return { ready: withBody(r, req.body ?? '') };
    } catch (e) {
      return { error: translate('compose.replyPrepareFailed', { error: errorText(e) }) };
    }
  }
  const wanted = req.accountId != null ? accounts.find((a) => a.id === req.accountId) : undefined;
  const account = wanted ?? accounts[0];
  if (!account) return { noAccount: true };
  const r: ComposeReady = { ...blank(account.id), to: req.to ?? '', cc: req.cc ?? '', subject: req.subject ?? '', ticketId: req.ticketId ?? null };
  return { ready: withBody(r, req.body ?? '') };
}
