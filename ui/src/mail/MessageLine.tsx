// The one-line form of a message in a ticket's thread: avatar, sender, a summary, a paperclip,
// the sent pill and the short date; a click expands it.
import { translate } from '../i18n';
import { pastRelativeTime } from '../i18n/format';
import { Icon } from '../shell/Icon';
import { InitialsAvatar } from '../shared';

// The text without quoted lines, white space collapsed; its first sentence when that has at
// least 8 characters, else the whole; at most 140 characters.
export function summaryLine(text: string | null | undefined, html?: string | null): string {
  const source = text && text.trim() ? text : (html ?? '').replace(/<(style|script)\b[\s\S]*?<\/\1\s*>/gi, ' ').replace(/<br\s*\/?>|<\/(p|div|li|tr|h\d)>/gi, '\n').replace(/<[^>]*>/g, ' ').replace(/&nbsp;/g, ' ').replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>');
  const flat = source
    .split(/\r?\n/)
    .filter((l) => !/^\s*>/.test(l))
    .join(' ')
    .replace(/[\s\u00a0]+/g, ' ')
    .trim();
  if (!flat) return translate('mail.emptyBody');
  const m = /^.*?[.!?…](?=\s|$)/.exec(flat);
  const picked = m && m[0].length >= 8 ? m[0] : flat;
  return picked.length > 140 ? `${picked.slice(0, 140)}…` : picked;
}

interface Props {
  fromName: string;
  fromAddr: string;
  seen: boolean;
  text?: string | null;
  html?: string | null;
  hasAttachments?: boolean;
  outgoing?: boolean;
  date: number;
  onExpand: () => void;
}

export function MessageLine(p: Props) {
  return (
    <button type="button" className="msgline" title={translate('mail.expandMessage')} onClick={p.onExpand}>
      <InitialsAvatar name={p.fromName} address={p.fromAddr} size="list" />
      <span className={p.seen ? 'who' : 'who strong'}>{p.fromName || p.fromAddr}</span>
      <span className="sum">{summaryLine(p.text, p.html)}</span>
      {p.hasAttachments && (
        <span title={translate('mail.attachments')}>
          <Icon name="paperclip" size={14} />
        </span>
      )}
      {p.outgoing && <span className="pill tone-ok">{translate('mail.sentPill')}</span>}
      <span className="when">{pastRelativeTime(p.date)}</span>
    </button>
  );
}
