// The ticket detail's bars: the no-reply reminder with its actions, and the status suggestion
// after a sent reply.
import { useState } from 'react';
import { followup } from '../../api';
import { errorText } from '../../api/errorText';
import { translate, translatePlural } from '../../i18n';
import { dateTime } from '../../i18n/format';
import { statusName } from '../model';
import type { TicketDetailData } from './logic';
import type { StatusHint } from './statusHint';

export interface FollowupDraft {
  messageId: number;
  html: string;
  warning?: string | null;
}

export function FollowBar({ t, now, run, onDraft, onError }: { t: TicketDetailData; now: number; run: (fn: () => Promise<unknown>, failKey: string) => Promise<void>; onDraft: (d: FollowupDraft) => void; onError: (text: string) => void }) {
  const [drafting, setDrafting] = useState(false);
  const draft = () => {
    setDrafting(true);
    (followup.draft(t.id) as Promise<FollowupDraft>)
      .then(onDraft, (e: unknown) => onError(translate('tickets.followupDraftFailed', { error: errorText(e) })))
      .finally(() => setDrafting(false));
  };
  const act = (action: string, days?: number) => void run(() => followup.set(t.id, action, days), 'tickets.followupFailed');
  const restore = (
    <button type="button" className="link" onClick={() => act('restore')}>
      {translate('tickets.restore')}
    </button>
  );
  if (t.followupMuted)
    return (
      <div className="followbar">
        {translate('tickets.followupMuted')} {restore}
      </div>
    );
  if (t.followupSilenced)
    return (
      <div className="followbar">
        {t.followupUntil && t.followupUntil * 1000 > now ? translate('tickets.followupSnoozed', { date: dateTime(t.followupUntil) }) : translate('tickets.followupOff')} {restore}
      </div>
    );
  return (
    <div className="followbar">
      {translate('tickets.followupHead', { days: translatePlural('tickets.waitedDays', t.waitingDays ?? 0) })}
      {t.waitingSince ? translate('tickets.followupLastYours', { date: dateTime(t.waitingSince) }) : ''}{' '}
      <button type="button" disabled={drafting} title={translate('tickets.followupDraftTitle')} onClick={draft}>
        {translate(drafting ? 'tickets.followupDrafting' : 'tickets.followupDraft')}
      </button>
      <button type="button" onClick={() => act('snooze', 1)}>
        {translate('tickets.remindTomorrow')}
      </button>
      <button type="button" onClick={() => act('snooze', 3)}>
        {translate('tickets.remindIn3Days')}
      </button>
      <button type="button" title={translate('tickets.dontRemindTitle')} onClick={() => act('dismiss')}>
        {translate('tickets.dontRemind')}
      </button>
      <button type="button" title={translate('tickets.followupMuteTitle')} onClick={() => act('mute')}>
        {translate('tickets.followupMute')}
      </button>
    </div>
  );
}

// The suggestion after a sent reply: set it, leave it for now, or stop such suggestions.
export function StatusHintBar({ hint, onSet, onLater, onOff }: { hint: StatusHint; onSet: (status: string) => void; onLater: () => void; onOff: () => Promise<void> }) {
  const [error, setError] = useState<string | null>(null);
  return (
    <div className="statushint" role="status">
      <span>{translate(hint.source === 'ai' ? 'tickets.hintTextAi' : 'tickets.hintText', { reason: hint.reason })}</span>
      <button type="button" className="primary" onClick={() => onSet(hint.status)}>
        {translate('tickets.hintSet', { status: statusName(hint.status) })}
      </button>
      <button type="button" onClick={onLater}>
        {translate('tickets.hintLater')}
      </button>
      <button type="button" title={translate('tickets.hintOffTitle')} onClick={() => void onOff().catch((e: unknown) => setError(errorText(e)))}>
        {translate('tickets.hintOff')}
      </button>
      {error && <span className="err inline">{error}</span>}
    </div>
  );
}
