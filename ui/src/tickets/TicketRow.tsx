// One ticket as a list row or a board card (shared with the dashboard and the panel): the
// priority bar, the customer's avatar, the marks, the customer line, the preview and the pills.
import { memo, type ReactNode } from 'react';
import { translate } from '../i18n';
import { dateTime, dueLabel, pastRelativeTime } from '../i18n/format';
import { InitialsAvatar } from '../shared';
import { Icon } from '../shell/Icon';
import { customerLine, externalPill, followupPill, moodPill, priorityTone, replyPill, statusName, type Pill, type TicketRow } from './model';

export function ticketPills(t: TicketRow, opts: { card?: boolean; worried?: boolean; now?: number } = {}): Pill[] {
  const now = opts.now ?? Date.now();
  const out: Pill[] = [];
  const mood = moodPill(t, !!opts.worried);
  if (mood) out.push(mood);
  if (t.reminder && t.snoozedUntil) out.push({ text: translate('shell.snoozeReminder'), tone: 'violet', title: translate('shell.snoozeReminderTitle', { date: dateTime(t.snoozedUntil, now) }) });
  if (t.due) {
    const d = dueLabel(t.due, now);
    out.push({ text: d.text, tone: d.overdue ? 'p1' : 'muted', title: dateTime(t.due, now) });
  }
  const reply = replyPill(t.replyDeadline, (x) => dateTime(x, now));
  if (reply) out.push(reply);
  if (t.category) out.push({ text: t.category, tone: 'violet' });
  const follow = followupPill(t);
  if (follow) out.push(follow);
  if (t.resolvedHint && t.status !== 'closed') out.push({ text: translate('tickets.resolvedPill'), tone: 'ok' });
  if (!t.followup && !opts.card) out.push({ text: statusName(t.status), tone: t.status === 'closed' ? 'muted' : t.status === 'new' ? 'violet' : 'muted' });
  for (const x of Array.isArray(t.external) ? t.external : []) out.push(externalPill(x));
  if (t.hasProposal) out.push({ text: translate('tickets.aiProposal'), tone: 'violet' });
  if (t.readElsewhere) out.push({ text: translate('tickets.readElsewhere'), tone: 'muted' });
  if (t.duplicateOf) out.push({ text: translate('tickets.dupBadge'), tone: 'p2', title: translate('tickets.dupBadgeTitle', { id: t.duplicateOf }) });
  return out;
}

export function PillLine({ pills }: { pills: Pill[] }) {
  if (!pills.length) return null;
  return (
    <div className="meta">
      {pills.map((p, i) => (
        <span key={i} className={`pill tone-${p.tone}`} title={p.title}>
          {p.dot && <span className="pdot" aria-hidden />}
          {p.text}
        </span>
      ))}
    </div>
  );
}

interface Props {
  row: TicketRow;
  on: boolean;
  checked: boolean;
  card?: boolean;
  picking?: boolean;
  now: number;
  onClick?: (id: number, e: React.MouseEvent) => void;
  onCheckbox?: (id: number, shift: boolean) => void;
  onDragStart?: (row: TicketRow, e: React.DragEvent) => void;
  extra?: ReactNode;
}

export const TicketRowView = memo(function TicketRowView({ row: t, on, checked, card, picking, now, onClick, onCheckbox, onDragStart }: Props) {
  const subject = t.subject?.trim() ? t.subject : translate('tickets.noSubject');
  const cls = ['item', 'ticket', on ? 'on' : '', checked ? 'checked' : '', t.unread ? 'unread' : ''].filter(Boolean).join(' ');
  return (
    <div
      className={cls}
      role="listitem"
      tabIndex={on ? 0 : -1}
      data-id={t.id}
      aria-current={on ? 'true' : undefined}
      draggable={!!onDragStart}
      onDragStart={onDragStart ? (e) => onDragStart(t, e) : undefined}
      onClick={onClick ? (e) => onClick(t.id, e) : undefined}
    >
      <span className={`bar fill-${priorityTone(t.priority)}`} aria-hidden />
      {onCheckbox && (
        <input
          type="checkbox"
          className={picking ? 'rowcheck shown' : 'rowcheck'}
          checked={checked}
          aria-label={translate('tickets.selectItem')}
          onClick={(e) => {
            e.stopPropagation();
            onCheckbox(t.id, e.shiftKey);
          }}
          onChange={() => undefined}
        />
      )}
      <InitialsAvatar name={t.contactName || t.clientName} address={t.clientEmail} colorKey={(t.companyName || t.clientEmail || '').trim() || undefined} />
      <div className="item-main">
        <div className="item-line">
          {t.unread && <span className="udot" title={translate('tickets.unread')} />}
          <span className="subj">{subject}</span>
          {t.hasAttachments && <Icon name="paperclip" size={14} />}
          {t.flagged && <span className="mark flagged"><Icon name="flagFilled" size={14} /></span>}
          <span className="when" title={dateTime(t.lastMessageAt, now)}>
            {pastRelativeTime(t.lastMessageAt, now)}
          </span>
        </div>
        <div className="item-prev who-line">{customerLine(t)}</div>
        {!card && t.preview && <div className="item-prev">{t.preview}</div>}
        <PillLine pills={ticketPills(t, { card, now })} />
      </div>
    </div>
  );
});
