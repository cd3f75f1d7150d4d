// One message of the ticket's thread: a collapsed line, or the message view with its own controls
// (read state, flag and label, the replies in the header and again under the message) and its
// attachments as the mail view lists them.
import { AttachmentList } from '../../attachments';
import type { ReplyMode } from '../../compose';
import { translate } from '../../i18n';
import { MessageLine, MessageView } from '../../mail';
import { labelName } from '../../mail/labels';
import { Menu } from '../../mail/Menu';
import type { MessageRecord } from '../../mail/types';
import { Icon } from '../../shell/Icon';
import { replyAllReachesMore, type DetailMessage } from './logic';

export type FlagChange = { seen?: boolean; flagged?: boolean; label?: number };

interface Props {
  m: DetailMessage;
  accountId: number;
  accountEmail: string;
  expanded: boolean;
  onExpand: () => void;
  onCollapse: () => void;
  onReply: (m: DetailMessage, mode: ReplyMode, ai: boolean) => void;
  onFlags: (m: DetailMessage, change: FlagChange) => void;
  reload: () => void;
}

export function ThreadMessage({ m, accountId, accountEmail, expanded, onExpand, onCollapse, onReply, onFlags, reload }: Props) {
  if (!expanded)
    return <MessageLine fromName={m.fromName} fromAddr={m.fromAddr} seen={m.seen} text={m.text} html={m.html} hasAttachments={m.hasAttachments} outgoing={m.outgoing} date={m.date} onExpand={onExpand} />;

  // "Reply" goes to everyone the message reached when that is more than its sender.
  const more = replyAllReachesMore(m, accountEmail);
  const reply = more ? 'replyAll' : 'reply';
  const aiTitle = translate(more ? 'compose.replyAiAllTitle' : 'compose.replyAiTitle');
  const label = m.label ?? 0;
  const tools = (
    <span className="row td-msg-tools">
      <button type="button" className="link" onClick={() => onFlags(m, { seen: !m.seen })}>
        {translate(m.seen ? 'tickets.markUnread' : 'tickets.markRead')}
      </button>
      <button
        type="button"
        className={m.flagged ? 'icon-btn on' : 'icon-btn'}
        aria-pressed={!!m.flagged}
        title={translate(m.flagged ? 'mail.unflag' : 'mail.flag')}
        aria-label={translate(m.flagged ? 'mail.unflag' : 'mail.flag')}
        onClick={() => onFlags(m, { flagged: !m.flagged })}
      >
        <Icon name={m.flagged ? 'flagFilled' : 'flag'} />
      </button>
      <Menu label={label ? <span className={`labdot lab${label}`} /> : <Icon name="chevronDown" size={14} />} title={translate('mail.flagMenu')} ariaLabel={translate('mail.flagMenuAria')} className="icon-btn">
        {(close) => (
          <>
            <div className="menu-head">{translate('mail.label')}</div>
            {[1, 2, 3, 4, 5].map((l) => (
              <button key={l} type="button" role="menuitemradio" aria-checked={label === l} className="menu-item" onClick={() => (close(), onFlags(m, { label: l }))}>
                <span className={`labdot lab${l}`} /> {labelName(l)}
              </button>
            ))}
            <button type="button" role="menuitemradio" aria-checked={!label} className="menu-item" onClick={() => (close(), onFlags(m, { label: 0 }))}>
              {translate('mail.noLabel')}
            </button>
          </>
        )}
      </Menu>
      <button type="button" className="icon-btn" title={translate(more ? 'compose.replyAllTool' : 'compose.reply')} aria-label={translate(more ? 'compose.replyAllTool' : 'compose.reply')} onClick={() => onReply(m, reply, false)}>
        <Icon name={more ? 'replyAll' : 'reply'} />
      </button>
      <button type="button" className="icon-btn" title={aiTitle} aria-label={translate(more ? 'compose.replyAiAll' : 'compose.replyAi')} onClick={() => onReply(m, reply, true)}>
        <Icon name="ai" />
      </button>
    </span>
  );
  return (
    <div className="td-msg" data-message={m.id}>
      <MessageView
        message={m as unknown as MessageRecord}
        reload={reload}
        extraActions={tools}
        onCollapse={onCollapse}
        attachments={m.attachments?.length ? <AttachmentList accountId={accountId} messageId={m.id} attachments={m.attachments} /> : null}
      />
      {m.labelLocal && <p className="hint">{translate('mail.localLabelNote')}</p>}
      <div className="row td-msg-replies">
        <button type="button" className="secondary" title={more ? translate('compose.replyAllTitle') : undefined} onClick={() => onReply(m, reply, false)}>
          <Icon name={more ? 'replyAll' : 'reply'} /> {translate('compose.reply')}
        </button>
        {more && (
          <button type="button" className="secondary" onClick={() => onReply(m, 'reply', false)}>
            {translate('compose.replySenderOnly')}
          </button>
        )}
        <button type="button" className="secondary" onClick={() => onReply(m, 'forward', false)}>
          <Icon name="forward" /> {translate('compose.forward')}
        </button>
        <button type="button" className="secondary" title={aiTitle} onClick={() => onReply(m, reply, true)}>
          <Icon name="ai" /> {translate(more ? 'compose.replyAiAll' : 'compose.replyAi')}
        </button>
      </div>
    </div>
  );
}
