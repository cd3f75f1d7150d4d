// The account's automatic reply (time off): loaded once, edited as a form against the loaded
// baseline, and saved whole; the core's answer says where the reply runs.
import { useEffect, useRef, useState } from 'react';
import { vacation } from '../../api';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { ErrorLine, SaveAction, SettingsCard, Switch } from '../parts';
import { formAfterSave, formOf, kBodyMax, kSubjectMax, modeLine, problem, settingsOf, unsaved, type VacationForm, type VacationView } from './vacation';

export function VacationCard({ accountId }: { accountId: number }) {
  const [view, setView] = useState<VacationView | null>(null);
  const [form, setForm] = useState<VacationForm | null>(null);
  const [base, setBase] = useState<VacationForm | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  // The save button is remounted by the first edit after a save, so its "Saved" goes away.
  const [stamp, setStamp] = useState(0);
  const [justSaved, setJustSaved] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    vacation.get(accountId).then(
      (v: VacationView) => {
        if (!alive.current) return;
        const f = formOf(v?.settings);
        setView(v);
        setForm(f);
        setBase(f);
      },
      (e: unknown) => alive.current && setLoadError(errorText(e)),
    );
    return () => {
      alive.current = false;
    };
  }, [accountId]);

  const title = translate('settings.vacTitle');
  if (!form || !base) {
    return (
      <SettingsCard title={title} className="vacation">
        <ErrorLine text={loadError} />
      </SettingsCard>
    );
  }
  const edit = (patch: Partial<VacationForm>) => {
    setForm((f) => (f ? { ...f, ...patch } : f));
    if (justSaved) {
      setJustSaved(false);
      setStamp((n) => n + 1);
    }
  };
  const dirty = unsaved(form, base);
  const fault = dirty ? problem(form) : null;
  const mode = modeLine(view);
  const id = `vac-${accountId}`;
  return (
    <SettingsCard title={title} className="vacation">
      <p className="hint">{translate('settings.vacHint')}</p>
      <div className="setrow">
        <Switch checked={form.enabled} onChange={(v) => edit({ enabled: v })} label={translate('settings.vacEnable')} />
      </div>
      {mode && <p className={mode === 'server' ? 'hint ok-text' : 'hint'} data-vac-mode={mode}>{translate(mode === 'server' ? 'settings.vacModeServer' : 'settings.vacModeApp')}</p>}
      {view?.note && <p className="hint" data-vac-note>{view.note}</p>}
      <div className="vac-dates">
        <label className="stack">
          <span>{translate('settings.vacFrom')}</span>
          <input type="date" id={`${id}-from`} data-field="vac-from" value={form.start} max={form.end || undefined} onChange={(e) => edit({ start: e.target.value })} />
          <span className="hint">{translate('settings.vacFromHint')}</span>
        </label>
        <label className="stack">
          <span>{translate('settings.vacTo')}</span>
          <input type="date" id={`${id}-to`} data-field="vac-to" value={form.end} min={form.start || undefined} onChange={(e) => edit({ end: e.target.value })} />
          <span className="hint">{translate('settings.vacToHint')}</span>
        </label>
      </div>
      <label className="stack">
        <span>{translate('settings.vacSubject')}</span>
        <input data-field="vac-subject" maxLength={kSubjectMax} value={form.subject} onChange={(e) => edit({ subject: e.target.value })} />
      </label>
      <label className="stack">
        <span>{translate('settings.vacBody')}</span>
        <textarea data-field="vac-body" rows={5} maxLength={kBodyMax} value={form.body} onChange={(e) => edit({ body: e.target.value })} />
      </label>
      <label className="stack">
        <span>{translate('settings.vacDays')}</span>
        <input type="number" data-field="vac-days" min={1} max={30} step={1} value={form.days} onChange={(e) => edit({ days: e.target.value })} />
        <span className="hint">{translate('settings.vacDaysHint')}</span>
      </label>
      <label className="setcheck">
        <input type="checkbox" data-field="vac-known" checked={form.knownOnly} onChange={(e) => edit({ knownOnly: e.target.checked })} />
        <span>{translate('settings.vacKnownOnly')}</span>
      </label>
      <p className="hint">{translate('settings.vacKnownOnlyHint')}</p>
      <p className="hint">{translate('settings.vacSkips')}</p>
      <ErrorLine text={fault} />
      <SaveAction
        key={stamp}
        disabled={!dirty || fault !== null}
        run={async () => {
          const sent = settingsOf(form);
          const answer: VacationView = await vacation.set(accountId, sent);
          if (!alive.current) return;
          const f = formAfterSave(answer?.settings, sent);
          setView(answer);
          setForm(f);
          setBase(f);
          setJustSaved(true);
        }}
        extra={dirty ? <span className="hint" data-unsaved>{translate('settings.accUnsaved')}</span> : null}
      />
    </SettingsCard>
  );
}
