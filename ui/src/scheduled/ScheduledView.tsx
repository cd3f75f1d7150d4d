// The Scheduled view: later sends and failed sends from the outbox status, each a card with its
// time or state, preview in the body frame (never folded), send now, a new time through the
// composer's send-later menu, take back into the composer, and cancel after a question. One
// action runs at a time; every action ends by reloading the status, and a failure shows in one
// line at the top.
import { useState } from 'react';
import { onEvent, outbox, scheduled, shellOps } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { errorText } from '../api/errorText';
import { useSubscription } from '../api/subscribe';
import { openCompose, SendLaterMenu } from '../compose';
import { useApp } from '../frame/AppContext';
import { ErrorBox } from '../frame/Views';
import { localeTag, translate } from '../i18n';
import { BodyFrame } from '../mail/BodyFrame';
import { useMailViewPrefs, useSystemDark } from '../mail/viewPrefs';
import { scheduledItems, type OutboxItem, type OutboxStatus } from './model';
import './scheduled.css';

export const kOutboxPollMs = 30_000;

interface Preview {
  item?: OutboxItem;
  cc?: string;
  bcc?: string;
  files?: { name: string }[];
  html?: string;
}

export const sendTimeText = (ms: number) =>
  new Date(ms).toLocaleString(localeTag(), { weekday: 'short', day: 'numeric', month: 'numeric', hour: '2-digit', minute: '2-digit' });

// The native question, or the browser's own when the shell cannot show one.
async function confirmCancel(): Promise<boolean> {
  const message = translate('tickets.schedConfirm');
  const yes = translate('tickets.schedCancel');
  try {
    return (await shellOps.message(message, translate('tickets.schedConfirmTitle'), 'warning', { OkCancelCustom: [yes, translate('tickets.schedKeep')] })) === yes;
  } catch {
    return window.confirm(message);
  }
}

export function ScheduledView() {
  const app = useApp();
  const status = useDataLoader(() => outbox.status() as Promise<OutboxStatus>, [], { pollMs: kOutboxPollMs });
  useSubscription(onEvent.outboxChanged, status.reload);
  useSubscription(onEvent.profileChanged, status.reload);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [previewId, setPreviewId] = useState<number | null>(null);
  const items = scheduledItems(status.data);

  const run = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
    status.reload();
  };

  return (
    <section className="view scheduled" data-view="zaplanowane" aria-label={translate('tickets.scheduled')}>
      <h1 className="view-title">{translate('tickets.scheduled')}</h1>
      <p className="hint">{translate('tickets.schedIntro')}</p>
      <p className="hint">{translate('tickets.schedLocal')}</p>
      {error && <div className="err" role="alert">{error}</div>}
      {status.error && <ErrorBox text={translate('common.loadFailed', { error: status.error })} retry={status.reload} />}
      {status.loading && status.data === undefined && <p className="empty-state">{translate('common.loading')}</p>}
      {status.data !== undefined && items.length === 0 && <p className="empty-state">{translate('tickets.schedEmpty')}</p>}
      <div className="sched-list">
        {items.map((i) => {
          const failed = i.status === 'failed';
          const actionable = i.status === 'waiting' || failed;
          const account = app.accounts.length > 1 ? app.accounts.find((a) => a.id === i.accountId) : undefined;
          return (
            <article key={i.id} className={failed ? 'sched-item failed' : 'sched-item'} data-outbox={i.id}>
              <div className="sched-line">
                <strong className="sched-subject">{i.subject?.trim() ? i.subject : translate('tickets.noSubject')}</strong>
                {failed ? (
                  <span className="pill tone-p1">{translate('tickets.schedFailed')}</span>
                ) : i.status === 'waiting' ? (
                  <span className="pill sched-when">{sendTimeText(i.sendAt)}</span>
                ) : (
                  <span className="pill tone-ok">{translate('tickets.schedSending')}</span>
                )}
              </div>
              <div className="hint">
                {translate('tickets.schedTo', { to: i.to?.trim() ? i.to : '—' })}
                {account && translate('tickets.schedFrom', { account: account.email })}
                {!!i.attachments && translate('tickets.schedAttachments', { count: i.attachments })}
                {i.ticketId != null && translate('tickets.schedTicket')}
              </div>
              {failed && i.error && (
                <div className="sched-error">
                  {i.error} {translate('tickets.schedDue', { when: sendTimeText(i.sendAt) })}
                </div>
              )}
              {actionable && (
                <div className="sched-actions">
                  <button type="button" className="secondary" disabled={busy} aria-expanded={previewId === i.id} onClick={() => setPreviewId((p) => (p === i.id ? null : i.id))}>
                    {translate(previewId === i.id ? 'tickets.schedHidePreview' : 'tickets.schedPreview')}
                  </button>
                  <button type="button" className="secondary" disabled={busy} onClick={() => void run(() => outbox.sendNow(i.id))}>
                    {translate(failed ? 'tickets.schedRetryNow' : 'tickets.schedSendNow')}
                  </button>
                  <SendLaterMenu disabled={busy} label={translate('tickets.schedReschedule')} current={i.sendAt} onPick={(at) => void run(() => scheduled.reschedule(i.id, at))} />
                  <button
                    type="button"
                    className="secondary"
                    disabled={busy}
                    title={translate('tickets.schedEditTitle')}
                    onClick={() =>
                      void run(async () => {
                        const back = await outbox.takeBack(i.id);
                        if (previewId === i.id) setPreviewId(null);
                        openCompose({ restore: back });
                      })
                    }
                  >
                    {translate('tickets.schedCancelEdit')}
                  </button>
                  <button
                    type="button"
                    className="danger"
                    disabled={busy}
                    onClick={() =>
                      void run(async () => {
                        if (await confirmCancel()) await outbox.remove(i.id);
                      })
                    }
                  >
                    {translate('tickets.schedCancel')}
                  </button>
                </div>
              )}
              {previewId === i.id && i.status !== 'sending' && <PreviewPane id={i.id} />}
            </article>
          );
        })}
      </div>
    </section>
  );
}

function PreviewPane({ id }: { id: number }) {
  const prefs = useMailViewPrefs();
  const systemDark = useSystemDark();
  const preview = useDataLoader(() => scheduled.preview(id) as Promise<Preview>, [id]);
  const p = preview.data;
  return (
    <div className="sched-preview">
      {preview.error && <ErrorBox text={preview.error} retry={preview.reload} />}
      {!p && !preview.error && <p className="empty-state">{translate('common.loading')}</p>}
      {p && (
        <>
          {p.cc?.trim() && <div className="hint">{translate('tickets.schedCc', { cc: p.cc })}</div>}
          {p.bcc?.trim() && <div className="hint">{translate('tickets.schedBcc', { bcc: p.bcc })}</div>}
          {(p.files ?? []).length > 0 && <div className="hint">{translate('tickets.schedFiles', { names: (p.files ?? []).map((f) => f.name).join(', ') })}</div>}
          <BodyFrame html={p.html ?? ''} text={null} light={!systemDark || prefs.light} zoom={prefs.zoom} allowRemote={false} trustedLinks={[]} />
        </>
      )}
    </div>
  );
}
