// The Tickets page: the status and closing hints, the customer mood's effect on priority, and
// forwards from colleagues, all shared by the accounts of the profile.
import { useEffect, useRef, useState } from 'react';
import { forwarding, mood, resolvedHint, statusHint } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { ErrorLine, SettingsCard, SettingsPage, Switch } from '../parts';
import { splitList } from './ruleModel';

export function TicketsSettingsPage({ openRules }: { openRules: () => void }) {
  return (
    <SettingsPage page="tickets" title={translate('settings.navTicketsGeneral')} intro={translate('settings.ticketsIntro')}>
      <p className="hint tickets-rules-line">
        {translate('settings.ticketsRulesBefore')}{' '}
        <button type="button" className="link" onClick={openRules}>
          {translate('settings.navTicketRules')}
        </button>
        {translate('settings.ticketsRulesAfter')}
      </p>
      <HintsCard />
      <MoodCard />
      <ForwardCard />
    </SettingsPage>
  );
}

function HintsCard() {
  return (
    <SettingsCard title={translate('settings.hintsTitle')}>
      <HintSwitch get={() => statusHint.enabledGet()} set={(v) => statusHint.enabledSet(v)} label={translate('settings.statusHint')} hint={translate('settings.statusHintTitle')} />
      <HintSwitch get={() => resolvedHint.enabledGet()} set={(v) => resolvedHint.enabledSet(v)} label={translate('settings.resolvedHint')} hint={translate('settings.resolvedHintTitle')} />
    </SettingsCard>
  );
}

// On and disabled until loaded, a failed load counts as on; a change shows at once and goes
// back when the setter fails. The setter's answer is not read.
function HintSwitch({ get, set, label, hint }: { get: () => Promise<boolean>; set: (v: boolean) => Promise<unknown>; label: string; hint: string }) {
  const [on, setOn] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const getter = useRef(get);
  useEffect(() => {
    let alive = true;
    getter.current().then(
      (v: boolean) => alive && (setOn(v !== false), setLoaded(true)),
      () => alive && (setOn(true), setLoaded(true)),
    );
    return () => {
      alive = false;
    };
  }, []);
  const change = (v: boolean) => {
    setOn(v);
    set(v).then(
      () => undefined,
      () => setOn(!v),
    );
  };
  return (
    <div className="setrow">
      <Switch checked={on} disabled={!loaded} onChange={change} label={label} />
      <p className="hint">{hint}</p>
    </div>
  );
}

function MoodCard() {
  const data = useDataLoader(() => mood.get() as Promise<{ raisePriority: boolean }>, []);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const change = async (v: boolean) => {
    setSaving(true);
    setError(null);
    try {
      await mood.set({ raisePriority: v });
    } catch (e) {
      setError(translate('settings.moodSaveFailed', { error: errorText(e) }));
    }
    await data.reload();
    setSaving(false);
  };
  return (
    <SettingsCard title={translate('settings.moodTitle')}>
      {data.error && data.data === undefined ? (
        <div className="err" role="alert">
          <span>{translate('settings.moodLoadFailed', { error: data.error })}</span>
          <button type="button" className="secondary" onClick={() => void data.reload()}>
            {translate('common.retry')}
          </button>
        </div>
      ) : (
        <div className="setrow">
          <Switch checked={!!data.data?.raisePriority} disabled={saving || data.data === undefined} onChange={(v) => void change(v)} label={translate('settings.moodRaise')} />
          <p className="hint">{translate('settings.moodHint')}</p>
        </div>
      )}
      <ErrorLine text={error} />
    </SettingsCard>
  );
}

interface ForwardSettings {
  enabled: boolean;
  domains: string[];
  colleagues: string[];
  accountDomains: string[];
}

function ForwardCard() {
  const data = useDataLoader(() => forwarding.forwardSettingsGet() as Promise<ForwardSettings>, []);
  if (data.error && data.data === undefined) return <SettingsCard title={translate('settings.fwdTitle')}><ErrorLine text={translate('common.loadFailed', { error: data.error })} /></SettingsCard>;
  if (!data.data) return <SettingsCard title={translate('settings.fwdTitle')}><p className="hint">{translate('common.loading')}</p></SettingsCard>;
  return <ForwardEditor key={JSON.stringify(data.data)} loaded={data.data} />;
}

function ForwardEditor({ loaded }: { loaded: ForwardSettings }) {
  const [s, setS] = useState(loaded);
  const [domains, setDomains] = useState(loaded.domains.join('\n'));
  const [colleagues, setColleagues] = useState(loaded.colleagues.join('\n'));
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async (enabled: boolean) => {
    setBusy(true);
    setError(null);
    setSaved(false);
    try {
      const r = (await forwarding.forwardSettingsSet({ enabled, domains: splitList(domains), colleagues: splitList(colleagues), accountDomains: [] })) as ForwardSettings;
      setS(r);
      setDomains(r.domains.join('\n'));
      setColleagues(r.colleagues.join('\n'));
      setSaved(true);
    } catch (e) {
      setError(translate('settings.saveFailed', { error: errorText(e) }));
    }
    setBusy(false);
  };
  return (
    <SettingsCard title={translate('settings.fwdTitle')} className="forwards">
      <div className="setrow">
        <Switch checked={s.enabled} disabled={busy} onChange={(v) => void save(v)} label={translate('settings.fwdEnabled')} />
        <p className="hint">{translate('settings.fwdEnabledHint')}</p>
      </div>
      {s.enabled && (
        <>
          <p className="hint" data-account-domains>
            {s.accountDomains.length ? translate('settings.fwdAccountDomains', { domains: s.accountDomains.join(', ') }) : translate('settings.fwdNoAccountDomains')}
          </p>
          <label className="stack">
            <span>{translate('settings.fwdDomains')}</span>
            <textarea rows={3} data-field="domains" placeholder="firma.example" value={domains} onChange={(e) => setDomains(e.target.value)} />
          </label>
          <p className="hint">{translate('settings.fwdDomainsHint')}</p>
          <label className="stack">
            <span>{translate('settings.fwdColleagues')}</span>
            <textarea rows={3} data-field="colleagues" placeholder="anna@firma.example" value={colleagues} onChange={(e) => setColleagues(e.target.value)} />
          </label>
          <p className="hint">{translate('settings.fwdColleaguesHint')}</p>
          <div className="saveaction-row">
            <button type="button" className="primary" disabled={busy} onClick={() => void save(s.enabled)}>
              {busy ? translate('settings.savingShort') : translate('common.save')}
            </button>
            {saved && <span className="ok-text">{translate('common.saved')}</span>}
          </div>
        </>
      )}
      <ErrorLine text={error} />
    </SettingsCard>
  );
}
