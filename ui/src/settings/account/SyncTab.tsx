// The Sync tab: what of this account's state travels to the other computers through the
// account's own server folder, how far the folder may grow, and what from elsewhere is not here
// yet. Every action goes straight to the core and is followed by a fresh status.
import { useEffect, useState } from 'react';
import { core, stateSync } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { hintTexts } from '../../frame/Banners';
import { translate, translatePlural } from '../../i18n';
import { dateTime } from '../../i18n/format';
import { ConfirmDialog } from '../../shell/ConfirmDialog';
import { ErrorLine, Segmented, SettingsCard, Switch } from '../parts';
import { ruleProblemLines, sizeLabel, ticketWaitLines, type SyncStatus } from './stateSync';
import type { AccountRecord } from './types';

const kPollMs = 15_000;

type SwitchKey = 'syncTickets' | 'syncVip' | 'syncRules' | 'syncKnowledge';

export function StateSyncCard({ account, onFound }: { account: AccountRecord; onFound?: (found: boolean) => void }) {
  const id = account.id;
  const data = useDataLoader(() => stateSync.status(id) as Promise<SyncStatus>, [id], { pollMs: kPollMs });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [removed, setRemoved] = useState<number | null>(null);
  const [asking, setAsking] = useState(false);
  const s = data.data;
  const found = !!s?.found;
  useEffect(() => {
    onFound?.(found);
  }, [found, onFound]);

  // One action at a time: controls off while it runs, its failure under its own prefix, and
  // the status fetched again whatever the outcome.
  const run = async (prefix: string, fn: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(`${translate(prefix)}: ${errorText(e)}`);
    } finally {
      await data.reload();
      setBusy(false);
    }
  };
  const configure = (key: SwitchKey | 'limitBytes', value: boolean | number) => run('settings.ssSaveFailed', () => stateSync.configure(id, { [key]: value }));

  if (!s)
    return (
      <SettingsCard title={translate('settings.ssTitle')} className="statesync">
        {data.error ? (
          <div className="err" role="alert">
            <span>{translate('common.loadFailed', { error: data.error })}</span>
            <button type="button" className="secondary" onClick={() => void data.reload()}>
              {translate('common.retry')}
            </button>
          </div>
        ) : (
          <p className="hint">{translate('settings.ssLoading')}</p>
        )}
      </SettingsCard>
    );

  const hint = s.found ? hintTexts({ accountId: id, ...s.found }, account) : null;
  const d = s.diagnostics ?? {};
  const ticketLines = ticketWaitLines(d);
  const ruleLines = ruleProblemLines(d);
  const limits = s.limits.includes(s.limitBytes) ? s.limits : [...s.limits, s.limitBytes].sort((a, b) => a - b);
  const vipText = !s.syncTickets ? 'settings.ssVipNeedsTickets' : s.syncVip ? 'settings.ssVipOn' : 'settings.ssVipOff';

  return (
    <SettingsCard title={translate('settings.ssTitle')} className="statesync">
      {hint && (
        <div className="card hintcard" data-sync-found>
          <p>
            <b>{hint.head}</b> {translate('shell.hintBannerTail', { what: hint.what })}
          </p>
          <button type="button" disabled={busy} data-sync="enable-found" onClick={() => void run('settings.ssEnableFailed', () => stateSync.enableFound(id))}>
            {translate('shell.hintEnableWhat', { what: hint.what })}
          </button>
        </div>
      )}
      <p className="hint">{translate('settings.ssIntro')}</p>
      <div className="setrow">
        <Switch checked={s.syncTickets} disabled={busy} onChange={(v) => void configure('syncTickets', v)} label={translate('settings.ssTickets')} />
        <p className="hint">{translate('settings.ssTicketsHint')}</p>
      </div>
      <div className="setrow">
        <Switch checked={s.syncTickets && s.syncVip} disabled={busy || !s.syncTickets} onChange={(v) => void configure('syncVip', v)} label={translate('settings.ssVip')} />
        <p className="hint">{translate(vipText)}</p>
      </div>
      <div className="setrow">
        <Switch checked={s.syncRules} disabled={busy} onChange={(v) => void configure('syncRules', v)} label={translate('settings.ssRules')} />
        <p className="hint">{translate('settings.ssRulesHint')}</p>
      </div>
      <div className="setrow">
        <Switch checked={s.syncKnowledge} disabled={busy} onChange={(v) => void configure('syncKnowledge', v)} label={translate('settings.ssKnowledge')} />
        <p className="hint">{translate('settings.ssKnowledgeHint')}</p>
      </div>
      <div className="setrow">
        <div className="inline-row">
          <span>{translate('settings.ssLimit')}</span>
          <Segmented
            label={translate('settings.ssLimit')}
            value={String(s.limitBytes)}
            disabled={busy}
            options={limits.map((b) => ({ value: String(b), label: sizeLabel(b) }))}
            onChange={(v) => void configure('limitBytes', Number(v))}
          />
        </div>
        <p className="hint">{translate('settings.ssLimitHint')}</p>
      </div>
      <p data-sync="status">
        {s.folder ? translate('settings.ssFolder', { folder: s.folder, entries: translatePlural('settings.ssEntries', s.entries), size: sizeLabel(s.sizeBytes) }) : translate('settings.ssNoFolder')}{' '}
        {s.lastSync ? translate('settings.ssLastSync', { when: dateTime(s.lastSync) }) : translate('settings.ssNeverSynced')}
        {s.pendingChanges > 0 && <> {translate('settings.ssPending', { count: s.pendingChanges })}</>}
      </p>
      {s.syncTickets && (
        <div className="ssdetail" data-sync-detail="tickets">
          <h3>{translate('settings.ssTicketsOthers')}</h3>
          <p>{translate('settings.ssTicketsLinked', { tickets: s.ticketsLinked ?? 0, count: s.ticketsFromOthers ?? 0 })}</p>
          {ticketLines.length ? ticketLines.map((l) => <p key={l}>{l}</p>) : <p>{translate('settings.ssAllTicketsHere')}</p>}
          {d.at && <p className="hint">{translate('settings.ssChecked', { when: dateTime(d.at) })}</p>}
        </div>
      )}
      {s.syncRules && (
        <div className="ssdetail" data-sync-detail="rules">
          <h3>{translate('settings.ssRulesOthers')}</h3>
          <p>{translate('settings.ssRulesLinked', { rules: s.rulesLinked ?? 0 })}</p>
          {ruleLines.length ? ruleLines.map((l) => <p key={l}>{l}</p>) : <p>{translate('settings.ssAllRulesWork')}</p>}
          <p>{translate('settings.ssTicketRulesLinked', { rules: s.ticketRulesLinked ?? 0 })}</p>
        </div>
      )}
      {s.syncKnowledge && (
        <div className="ssdetail" data-sync-detail="knowledge">
          <h3>{translate('settings.ssKnowledgeOthers')}</h3>
          <p>{translate('settings.ssKnowledgeLinked', { knowledge: s.knowledgeLinked ?? 0, templates: s.templatesLinked ?? 0, folders: s.folderHintsLinked ?? 0 })}</p>
          {!!s.folderHintsWaiting?.length && <p>{translate('settings.ssHintsWaiting', { folders: s.folderHintsWaiting.map((f) => `„${f}”`).join(', ') })}</p>}
        </div>
      )}
      {s.enabled && (
        <div className="setrow">
          <button type="button" disabled={busy} data-sync="now" onClick={() => void run('settings.ssStartFailed', () => core.syncNow())}>
            {translate('settings.ssSyncNow')}
          </button>
          <ErrorLine text={s.lastError} />
          <ErrorLine text={s.warning} />
        </div>
      )}
      <div className="setrow">
        <button type="button" className="danger" disabled={busy} data-sync="remove" onClick={() => setAsking(true)}>
          {translate('settings.ssRemove')}
        </button>
        {removed !== null && <p role="status">{translate('settings.ssRemoved', { count: removed })}</p>}
      </div>
      <ErrorLine text={error} />
      {asking && (
        <ConfirmDialog
          title={translate('settings.ssRemove')}
          confirmLabel={translate('settings.ssRemoveYes')}
          busyLabel={translate('settings.ssRemoving')}
          danger
          onConfirm={async () => {
            setRemoved(null);
            try {
              setRemoved(Number(await stateSync.remove(id)));
            } catch (e) {
              throw new Error(`${translate('settings.ssRemoveFailed')}: ${errorText(e)}`);
            } finally {
              void data.reload();
            }
          }}
          onClose={() => setAsking(false)}
        >
          <p>{translate('settings.ssRemoveAsk', { folder: s.folder || 'Torvelle' })}</p>
        </ConfirmDialog>
      )}
    </SettingsCard>
  );
}
