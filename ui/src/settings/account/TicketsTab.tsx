// The Tickets tab: the ticket window and what closing does to the mail (the shared form), the
// no-reply reminder, the reply deadline and the cleanup of tickets nobody touched.
import { useState } from 'react';
import { core, mailOps, sla } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { FolderPicker } from '../../folders/core';
import { localeTag, translate, translatePlural } from '../../i18n';
import { dateTime } from '../../i18n/format';
import { ErrorLine, SaveAction, Segmented, SettingRow, SettingsCard, Switch } from '../parts';
import type { FormFields } from './form';
import { editOf, kLevelKeys, kSlaLevels, settingsOf, type SlaEdit, type SlaSettings } from './sla';
import type { AccountRecord } from './types';

export function TicketsTab({ account, form, edit, save, reload }: { account: AccountRecord; form: FormFields; edit: (e: Partial<FormFields>) => void; save: () => Promise<void>; reload: () => Promise<void> | void }) {
  const id = account.id;
  return (
    <>
      <SettingsCard title={translate('settings.accTicketsCleanup')}>
        <SettingRow label={translate('settings.accTicketDays')} hint={translate('settings.accTicketDaysHint')} htmlFor={`acc-tdays-${id}`}>
          <input id={`acc-tdays-${id}`} className="w90" inputMode="numeric" value={form.ticketDays} onChange={(e) => edit({ ticketDays: e.target.value })} />
        </SettingRow>
        <div className="setrow">
          <div className="setrow-label">{translate('settings.accAfterClose')}</div>
          <Segmented
            label={translate('settings.accAfterClose')}
            value={form.onClose as 'nothing' | 'move' | 'delete'}
            onChange={(v) => edit({ onClose: v })}
            options={[
              { value: 'nothing', label: translate('settings.accCloseNothing') },
              { value: 'move', label: translate('settings.accCloseMove') },
              { value: 'delete', label: translate('settings.accCloseDelete') },
            ]}
          />
          {form.onClose === 'move' && (
            <FolderPicker accounts={[account]} value={form.onCloseFolderId} onChange={(v) => edit({ onCloseFolderId: v })} label={translate('settings.accCloseFolder')} />
          )}
          <p className="hint">
            {translate(form.onClose === 'move' ? 'settings.accCloseMoveHint' : form.onClose === 'delete' ? 'settings.accCloseDeleteHint' : 'settings.accCloseNothingHint')} {translate('settings.accCloseEach')}
          </p>
        </div>
        {form.onClose !== 'nothing' && (
          <div className="setrow">
            <Switch checked={form.includeSent} onChange={(v) => edit({ includeSent: v })} label={translate('settings.accAlsoSent')} />
            <p className="hint">{translate('settings.accAlsoSentHint')}</p>
          </div>
        )}
        {form.onClose === 'delete' && (
          <>
            <div className="setrow">
              <Switch checked={form.keepLocalCopy} onChange={(v) => edit({ keepLocalCopy: v })} label={translate('settings.accKeepLocal')} />
              <p className="hint">{translate('settings.accKeepLocalHint')}</p>
            </div>
            <div className="setrow">
              <div className="setrow-label">{translate('settings.accDeleteMode')}</div>
              <Segmented
                label={translate('settings.accDeleteMode')}
                value={form.deleteMode as 'trash' | 'permanent'}
                onChange={(v) => edit({ deleteMode: v })}
                options={[
                  { value: 'trash', label: translate('settings.accDeleteTrash') },
                  { value: 'permanent', label: translate('settings.accDeletePermanent') },
                ]}
              />
              <p className="hint">{translate('settings.accDeleteModeHint')}</p>
            </div>
            {form.deleteMode === 'permanent' && (
              <div className="warnbox" role="note">
                <b>{translate('settings.accPermWarnTitle')}</b>
                <p>{translate('settings.accPermWarn')}</p>
                <p>{translate(form.keepLocalCopy ? 'settings.accPermKeep' : 'settings.accPermNoKeep')}</p>
              </div>
            )}
          </>
        )}
        <SaveAction label={translate('settings.accSaveSettings')} run={save} />
      </SettingsCard>
      <FollowupCard key={`${account.followupDays}:${account.followupWorkdays}`} account={account} reload={reload} />
      <SlaCard accountId={id} />
      <TicketCleanup account={account} />
    </>
  );
}

export function followupPatch(on: boolean, days: string, workdays: boolean): { followupDays: number; followupWorkdays: boolean } {
  if (!on) return { followupDays: 0, followupWorkdays: workdays };
  const t = days.trim();
  const n = Number(t);
  if (!/^\d+$/.test(t) || n < 1 || n > 60) throw new Error(translate('settings.accFollowDaysInvalid'));
  return { followupDays: n, followupWorkdays: workdays };
}

// Rebuilt whenever the stored pair changes (its key), so it always starts from what is stored.
function FollowupCard({ account, reload }: { account: AccountRecord; reload: () => Promise<void> | void }) {
  const [on, setOn] = useState(account.followupDays > 0);
  const [days, setDays] = useState(String(account.followupDays > 0 ? account.followupDays : 3));
  const [work, setWork] = useState(account.followupWorkdays ? 'work' : 'all');
  return (
    <SettingsCard title={translate('settings.accFollowup')} className="followup">
      <div className="setrow">
        <Switch checked={on} onChange={setOn} label={translate('settings.accFollowupSwitch')} />
        <p className="hint">{translate('settings.accFollowupHint')}</p>
      </div>
      {on && (
        <div className="inline-row">
          <span>{translate('settings.accFollowupAfter')}</span>
          <input className="w64" inputMode="numeric" aria-label={translate('settings.accFollowupDays')} value={days} onChange={(e) => setDays(e.target.value)} />
          <Segmented
            label={translate('settings.accFollowupDays')}
            value={work as 'work' | 'all'}
            onChange={setWork}
            options={[
              { value: 'work', label: translate('settings.accFollowupWork') },
              { value: 'all', label: translate('settings.accFollowupAll') },
            ]}
          />
        </div>
      )}
      <SaveAction
        run={async () => {
          await core.accountUpdate(account.id, followupPatch(on, days, work === 'work'));
          await reload();
        }}
      />
    </SettingsCard>
  );
}

// Short weekday names, Monday first, in the interface's locale.
export function weekdayNames(): string[] {
  const f = new Intl.DateTimeFormat(localeTag(), { weekday: 'short' });
  // 2024-01-01 was a Monday.
  return Array.from({ length: 7 }, (_, i) => f.format(new Date(2024, 0, 1 + i)));
}

function SlaCard({ accountId }: { accountId: number }) {
  const data = useDataLoader(() => sla.get(accountId) as Promise<SlaSettings>, [accountId]);
  return (
    <SettingsCard title={translate('settings.slaTitle')} className="sla">
      {data.error && data.data === undefined && (
        <div className="err" role="alert">
          <span>{translate('common.loadFailed', { error: data.error })}</span>
          <button type="button" className="secondary" onClick={() => void data.reload()}>
            {translate('common.retry')}
          </button>
        </div>
      )}
      {data.data === undefined && !data.error && <p className="hint">{translate('common.loading')}</p>}
      {data.data && <SlaEditor key={JSON.stringify(data.data)} accountId={accountId} loaded={data.data} />}
    </SettingsCard>
  );
}

function SlaEditor({ accountId, loaded }: { accountId: number; loaded: SlaSettings }) {
  const [e, setE] = useState<SlaEdit>(() => editOf(loaded));
  const set = (patch: Partial<SlaEdit>) => setE((old) => ({ ...old, ...patch }));
  const names = weekdayNames();
  return (
    <>
      <div className="setrow">
        <Switch checked={e.on} onChange={(v) => set({ on: v })} label={translate('settings.slaSwitch')} />
        <p className="hint">{translate('settings.slaHint')}</p>
      </div>
      {e.on && (
        <>
          <table className="slatable">
            <thead>
              <tr>
                <th />
                <th>{translate('settings.slaFirst')}</th>
                <th>{translate('settings.slaNext')}</th>
              </tr>
            </thead>
            <tbody>
              {kSlaLevels.map((l) => (
                <tr key={l} data-level={l}>
                  <th scope="row">{translate(kLevelKeys[l])}</th>
                  {(['first', 'next'] as const).map((k) => (
                    <td key={k}>
                      <input
                        className="w90"
                        inputMode="decimal"
                        data-sla={`${k}-${l}`}
                        aria-label={`${translate(kLevelKeys[l])}: ${translate(k === 'first' ? 'settings.slaFirst' : 'settings.slaNext')}`}
                        placeholder={translate('settings.slaNone')}
                        value={e[k][String(l)] ?? ''}
                        onChange={(ev) => set({ [k]: { ...e[k], [String(l)]: ev.target.value } })}
                      />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          <div className="setrow">
            <div className="inline-row">
              <span>{translate('settings.slaClock')}</span>
              <Segmented
                label={translate('settings.slaClock')}
                value={e.workHours ? 'work' : 'all'}
                onChange={(v) => set({ workHours: v === 'work' })}
                options={[
                  { value: 'work', label: translate('settings.slaWork') },
                  { value: 'all', label: translate('settings.slaAll') },
                ]}
              />
            </div>
            {e.workHours && (
              <>
                <div className="inline-row days">
                  {names.map((n, i) => {
                    const day = i + 1;
                    const on = e.days.includes(day);
                    return (
                      <button
                        key={day}
                        type="button"
                        className={on ? 'secondary on' : 'secondary'}
                        aria-pressed={on}
                        onClick={() => set({ days: on ? e.days.filter((d) => d !== day) : [...e.days, day].sort((a, b) => a - b) })}
                      >
                        {n}
                      </button>
                    );
                  })}
                </div>
                <div className="inline-row">
                  <label>
                    {translate('settings.slaFrom')} <input type="time" className="w110" data-sla="from" value={e.from} onChange={(ev) => set({ from: ev.target.value })} />
                  </label>
                  <label>
                    {translate('settings.slaTo')} <input type="time" className="w110" data-sla="to" value={e.to} onChange={(ev) => set({ to: ev.target.value })} />
                  </label>
                </div>
                <p className="hint">{translate('settings.slaWorkHint')}</p>
              </>
            )}
          </div>
        </>
      )}
      <div className="setrow">
        <Switch checked={e.notify} onChange={(v) => set({ notify: v })} label={translate('settings.slaNotify')} />
        <p className="hint">{translate('settings.slaNotifyHint')}</p>
      </div>
      <p className="hint">{translate('settings.slaSyncNote')}</p>
      <SaveAction
        label={translate('settings.accSaveSettings')}
        run={async () => {
          const settings = settingsOf(e, loaded);
          const saved = (await sla.set(accountId, settings)) as SlaSettings;
          if (saved?.hours?.days) set({ days: [...saved.hours.days].sort((a, b) => a - b) });
        }}
      />
    </>
  );
}

interface CleanupTicket {
  ticketId: number;
  subject: string | null;
  clientEmail: string | null;
  lastMessageAt: number | null;
}
interface CleanupAnswer {
  count: number;
  tickets: CleanupTicket[];
}

const kCleanupShown = 10;

// The dry run decides what the confirmation lists; confirming checks again first and dismisses
// only what was shown: when the set changed meanwhile (a ticket arrived or was touched), the new
// list is shown instead, so nothing is dismissed unseen.
export function sameCleanup(a: CleanupAnswer, b: CleanupAnswer): boolean {
  if (a.count !== b.count) return false;
  const ids = (x: CleanupAnswer) => (x.tickets ?? []).map((t) => t.ticketId).join(',');
  return ids(a) === ids(b);
}

function TicketCleanup({ account }: { account: AccountRecord }) {
  const [folder, setFolder] = useState<number | null>(null);
  const [preview, setPreview] = useState<CleanupAnswer | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [busy, setBusy] = useState<'check' | 'dismiss' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const check = async () => {
    setBusy('check');
    setError(null);
    setDone(null);
    try {
      setPreview((await mailOps.ticketsDismissUnassessed(account.id, folder, true)) as CleanupAnswer);
    } catch (e) {
      setError(translate('tickets.cleanupCheckFailed', { error: errorText(e) }));
    }
    setBusy(null);
  };
  const dismiss = async () => {
    if (!preview) return;
    setBusy('dismiss');
    setError(null);
    try {
      const again = (await mailOps.ticketsDismissUnassessed(account.id, folder, true)) as CleanupAnswer;
      if (!sameCleanup(again, preview)) {
        setPreview(again);
      } else {
        const r = (await mailOps.ticketsDismissUnassessed(account.id, folder, false)) as { count: number };
        setPreview(null);
        setDone(translatePlural('tickets.cleanupDone', r?.count ?? 0));
      }
    } catch (e) {
      setError(translate('tickets.cleanupFailed', { error: errorText(e) }));
    }
    setBusy(null);
  };
  const shown = preview?.tickets?.slice(0, kCleanupShown) ?? [];
  const rest = preview ? preview.count - shown.length : 0;
  return (
    <SettingsCard title={translate('settings.accCleanup')} className="cleanup">
      <p className="hint">{translate('tickets.cleanupHint')}</p>
      <div className="inline-row">
        <FolderPicker
          accounts={[account]}
          value={folder}
          emptyLabel={translate('tickets.allFolders')}
          label={translate('tickets.cleanupFolder')}
          onChange={(v) => {
            setFolder(v);
            setPreview(null);
            setDone(null);
          }}
        />
        <button type="button" disabled={busy !== null} onClick={() => void check()}>
          {busy === 'check' ? translate('tickets.checking') : translate('tickets.cleanupRun')}
        </button>
      </div>
      {preview && preview.count === 0 && <p className="hint">{translate('tickets.cleanupNone')}</p>}
      {preview && preview.count > 0 && (
        <div className="box" data-cleanup={preview.count}>
          <b>{translatePlural('tickets.cleanupToDismiss', preview.count)}</b>
          <ul className="cleanup-list">
            {shown.map((t) => (
              <li key={t.ticketId}>
                <span className="grow">{t.subject || translate('tickets.noSubject')}</span>
                <span className="addr">{t.clientEmail}</span>
                {t.lastMessageAt ? <span className="hint">{dateTime(t.lastMessageAt)}</span> : null}
              </li>
            ))}
          </ul>
          {rest > 0 && <p className="hint">{translate('tickets.cleanupMore', { count: rest })}</p>}
          <div className="row-actions">
            <button type="button" className="danger" disabled={busy !== null} onClick={() => void dismiss()}>
              {busy === 'dismiss' ? translate('tickets.dismissing') : translate('tickets.dismissN', { count: preview.count })}
            </button>
            <button type="button" className="secondary" disabled={busy !== null} onClick={() => setPreview(null)}>
              {translate('common.cancel')}
            </button>
          </div>
        </div>
      )}
      {done && <p className="ok-text">{done}</p>}
      <ErrorLine text={error} />
    </SettingsCard>
  );
}
