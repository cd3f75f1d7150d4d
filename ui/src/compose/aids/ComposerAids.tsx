// ComposerAids: what the composer places of the aids. In its editor's toolbar the template picker
// and, for replies, the AI button; under the fields the template notes, the AI panel and the
// translation option with its review. Both places of one composer share their state by editor.
import type { Editor } from '@tiptap/core';
import { useEffect, type ReactNode } from 'react';
import { translate } from '../../i18n';
import './aids.css';
import { AiButton, AiReplyPanel, useAiSetup } from './AiReplyPanel';
import { useAids } from './aidsStore';
import { TemplateTools } from './TemplateInsert';
import { TranslateBeforeSend, type BeforeSend } from './TranslateBeforeSend';

export type { BeforeSend };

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
  // The sender's signature and the quote as the body was built with them: the user's own text
  // is what stands above them.
  signature?: string;
  quote?: string;
  replyMode?: 'reply' | 'replyAll';
}

export function ComposerAids(p: ComposerAidsProps): ReactNode {
  const isReply = p.replyToMessageId !== null;
  const setup = useAiSetup(isReply);
  const [shared, store] = useAids(p.editor);

  useEffect(() => {
    if (p.slot === 'panel' && p.aiPrompt && isReply && p.editor) store.set({ aiOpen: true, aiFocus: store.get().aiFocus + 1 });
    // only when the composer (its editor) starts
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.editor]);

  if (p.slot === 'toolbar') {
    return (
      <>
        <TemplateTools
          editor={p.editor}
          ctx={{ accountId: p.accountId, messageId: p.replyToMessageId, ticketId: p.ticketId, to: p.to, subject: p.subject }}
          disabled={p.disabled}
          onChange={p.onChange}
          setKeyHandler={p.setKeyHandler}
        />
        {isReply && <AiButton editor={p.editor} setup={setup} disabled={p.disabled} />}
      </>
    );
  }

  if (!p.editor) return null;
  const note = shared.tplNote;
  return (
    <div className="composer-aids">
      {note && (
        <div className={note.bad ? 'aid-note err' : 'aid-note'} role={note.bad ? 'alert' : 'status'}>
          <span>{note.text}</span>
          <button type="button" className="icon-btn" aria-label={translate('common.close')} onClick={() => store.set({ tplNote: null })}>
            ×
          </button>
        </div>
      )}
      {isReply && (
        <AiReplyPanel
          editor={p.editor}
          setup={setup}
          messageId={p.replyToMessageId!}
          mode={p.replyMode ?? 'reply'}
          signature={p.signature ?? ''}
          quote={p.quote ?? ''}
          disabled={p.disabled}
          onChange={p.onChange}
        />
      )}
      {isReply && (
        <TranslateBeforeSend
          editor={p.editor}
          setup={setup}
          messageId={p.replyToMessageId!}
          quote={p.quote ?? ''}
          signature={p.signature ?? ''}
          disabled={p.disabled}
          onChange={p.onChange}
          setBeforeSend={p.setBeforeSend}
        />
      )}
    </div>
  );
}
