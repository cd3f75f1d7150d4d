// The invitation card of a message with a calendar file: the event, who else is invited, the
// user's stored answer, and answering or opening the event in the system's calendar. Loads on
// its own; a failure shows its own line with retry and never blocks the body.
import { useState } from 'react';
import { invites } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { errorText } from '../api/errorText';
import { translate, translatePlural } from '../i18n';
import { dateTime } from '../i18n/format';
import { Icon } from '../shell/Icon';
import { attendeeLine, inviteTimeText, kAnswers, otherAttendees, personText, recurrenceText, statusText, statusTone, type Invitation } from './invite';

export function InviteCard({ messageId }: { messageId: number }) {
  const loader = useDataLoader(() => invites.get(messageId) as Promise<Invitation | null>, [messageId]);
  const [stored, setStored] = useState<Invitation['answer'] | undefined>(undefined);
  const [confirm, setConfirm] = useState<string | null>(null);
  const [comment, setComment] = useState('');
  const [busy, setBusy] = useState<'send' | 'open' | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (loader.error)
    return (
      <div className="invitecard err" role="alert">
        {translate('mail.inviteLoadFailed', { error: loader.error })}
        <button type="button" className="secondary" onClick={loader.reload}>
          {translate('common.retry')}
        </button>
      </div>
    );
  const inv = loader.data;
  if (!inv) return null;
  const answer = stored !== undefined ? stored : inv.answer;
  const reply = (inv.method ?? '').toUpperCase() === 'REPLY';
  const when = inviteTimeText(inv);
  const others = otherAttendees(inv);
  const label = (p: string) => translate(kAnswers.find((a) => a[0] === p)?.[1] ?? 'mail.inviteAccept');

  const send = async (partstat: string) => {
    if (busy) return;
    setBusy('send');
    setError(null);
    try {
      const a = (await invites.respond(messageId, partstat, comment.slice(0, 1000))) as Invitation['answer'];
      setStored(a);
      setConfirm(null);
      setComment('');
    } catch (e) {
      setError(translate('mail.inviteSendFailed', { error: errorText(e) }));
    }
    setBusy(null);
  };
  const openInCalendar = async () => {
    if (busy) return;
    setBusy('open');
    setError(null);
    try {
      await invites.open(messageId);
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(null);
  };
  const choose = (partstat: string) => {
    if (inv.organizer?.email || inv.organizer?.name) setConfirm(partstat);
    else void send(partstat);
  };

  return (
    <div className={inv.cancelled ? 'invitecard cancelled' : 'invitecard'} role="group" aria-label={translate('mail.inviteGroup')}>
      <div className="invite-title">
        <Icon name="calendar" />
        <strong>{inv.summary?.trim() || translate('mail.inviteNoTitle')}</strong>
        {reply && <span className="pill tone-violet">{translate('mail.inviteReplyPill')}</span>}
        {inv.singleOccurrence && <span className="pill tone-muted">{translate('mail.inviteOneOccurrence')}</span>}
        {inv.cancelled && <b>{translate('mail.inviteCancelled')}</b>}
      </div>
      <dl>
        {when && (
          <>
            <dt>{translate('mail.inviteWhen')}</dt>
            <dd>
              {when}
              {inv.tzGuessed && ` ${translate('mail.inviteTzGuessed')}`}
            </dd>
          </>
        )}
        {inv.recurrence && (
          <>
            <dt>{translate('mail.inviteRepeats')}</dt>
            <dd>{recurrenceText(inv.recurrence)}</dd>
          </>
        )}
        {inv.location?.trim() && (
          <>
            <dt>{translate('mail.inviteWhere')}</dt>
            <dd className="keeplines">{inv.location}</dd>
          </>
        )}
        {personText(inv.organizer) && (
          <>
            <dt>{translate('mail.inviteOrganizer')}</dt>
            <dd>{personText(inv.organizer)}</dd>
          </>
        )}
        {reply && (inv.attendees ?? []).length > 0 && (
          <>
            <dt>{translate('mail.inviteAnswered')}</dt>
            <dd>
              {(inv.attendees ?? []).map((a, i) => (
                <div key={i}>
                  {personText(a)} <span className={`pill tone-${statusTone(a.partstat)}`}>{statusText(a.partstat)}</span>
                </div>
              ))}
            </dd>
          </>
        )}
      </dl>
      {!reply && others.count > 0 && (
        <details>
          <summary>{translatePlural('mail.inviteOthers', others.count)}</summary>
          <ul>
            {others.list.map((a, i) => (
              <li key={i}>{attendeeLine(a)}</li>
            ))}
          </ul>
          {(inv.moreAttendees ?? 0) > 0 && <p className="hint">{translatePlural('mail.inviteMore', inv.moreAttendees!)}</p>}
        </details>
      )}
      {inv.description?.trim() && (
        <details>
          <summary>{translate('mail.inviteDescription')}</summary>
          <p className="keeplines">{inv.description}</p>
        </details>
      )}
      {answer && (
        <p>
          {translate('mail.inviteYourAnswer', { answer: statusText(answer.partstat), date: dateTime(answer.at) })}
          {typeof answer.sequence === 'number' && typeof inv.sequence === 'number' && answer.sequence < inv.sequence && ` ${translate('mail.inviteChangedSince')}`}
        </p>
      )}
      {(inv.canRespond || (!inv.cancelled && !reply)) && !confirm && (
        <div className="invite-actions">
          {inv.canRespond &&
            kAnswers.map(([p, key]) => (
              <button key={p} type="button" className={answer?.partstat === p ? 'secondary on' : 'secondary'} aria-pressed={answer?.partstat === p} disabled={busy !== null} onClick={() => choose(p)}>
                {translate(key)}
              </button>
            ))}
          <button type="button" className="secondary" title={translate('mail.inviteAddTitle')} disabled={busy !== null} onClick={() => void openInCalendar()}>
            {busy === 'open' ? translate('mail.inviteOpening') : translate('mail.inviteAdd')}
          </button>
        </div>
      )}
      {confirm && (
        <div className="invite-confirm">
          <p>{translate('mail.inviteConfirm', { answer: label(confirm), to: personText(inv.organizer) })}</p>
          <label className="field">
            <span>{translate('mail.inviteComment')}</span>
            <textarea rows={2} maxLength={1000} placeholder={translate('mail.inviteCommentPlaceholder')} value={comment} onChange={(e) => setComment(e.target.value)} />
          </label>
          <button type="button" className="primary" disabled={busy !== null} onClick={() => void send(confirm)}>
            {busy === 'send' ? translate('mail.inviteSending') : translate('mail.inviteSend')}
          </button>
          <button type="button" className="secondary" disabled={busy !== null} onClick={() => setConfirm(null)}>
            {translate('common.cancel')}
          </button>
        </div>
      )}
      {error && <div className="err">{error}</div>}
    </div>
  );
}
