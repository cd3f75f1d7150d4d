// The Ticket Rules page: the profile's rules in their order with a switch, a summary and the
// moves, the editor of one rule, and the check of a rule against the open tickets.
import { useState } from 'react';
import { onEvent, ticketRules } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { useSubscription } from '../../api/subscribe';
import { translate, translatePlural } from '../../i18n';
import { ConfirmDialog } from '../../shell/ConfirmDialog';
import { ModalDialog } from '../../shell/ModalDialog';
import { ErrorLine, SettingsCard, SettingsPage, Switch } from '../parts';
import {
  choicesWith,
  kConditionKinds,
  kCondLabel,
  kMaxConditions,
  kMaxName,
  kMoods,
  kPriorityKeys,
  kSnoozes,
  kStatuses,
  moodLabel,
  moved,
  newRule,
  ruleSummary,
  snoozeLabel,
  statusLabel,
  valueForKind,
  type Condition,
  type RuleOptions,
  type TicketRule,
} from './ruleModel';

export function TicketRulesPage() {
  const list = useDataLoader(() => ticketRules.list() as Promise<TicketRule[]>, []);
  useSubscription(onEvent.ticketRulesChanged, () => void list.reload());
  const rules = Array.isArray(list.data) ? list.data : [];
  const [editing, setEditing] = useState<TicketRule | 'new' | null>(null);
  const [checking, setChecking] = useState<TicketRule | null>(null);
  const [removing, setRemoving] = useState<TicketRule | null>(null);
  const [error, setError] = useState<string | null>(null);
  const act = async (run: () => Promise<unknown>, failure?: string) => {
    setError(null);
    try {
      await run();
    } catch (e) {
      setError(failure ?? errorText(e));
    }
    await list.reload();
  };
  const move = (r: TicketRule, by: -1 | 1) => {
    const ids = moved(
      rules.map((x) => x.id),
      r.id,
      by,
    );
    if (ids) void act(() => ticketRules.reorder(ids), translate('settings.trOrderFailed'));
  };
  return (
    <SettingsPage page="ticketRules" title={translate('settings.trTitle')} intro={translate('settings.trIntro')}>
      <SettingsCard>
        <p className="hint">{translate('settings.trIntroSync')}</p>
        <div>
          <button type="button" className="primary" data-action="add-rule" onClick={() => setEditing('new')}>
            {translate('settings.trAdd')}
          </button>
        </div>
      </SettingsCard>
      <SettingsCard title={translate('settings.trList')} className="trlist">
        {list.error && list.data === undefined && (
          <div className="err" role="alert">
            <span>{translate('common.loadFailed', { error: list.error })}</span>
            <button type="button" className="secondary" onClick={() => void list.reload()}>
              {translate('common.retry')}
            </button>
          </div>
        )}
        {list.data !== undefined && !rules.length && <p className="hint">{translate('settings.trEmpty')}</p>}
        <ul className="trrows">
          {rules.map((r, i) => (
            <li key={r.id} data-rule={r.id}>
              <Switch checked={r.enabled} ariaLabel={translate('settings.trOn')} onChange={(v) => void act(() => ticketRules.setEnabled(r.id, v))} label="" />
              <div className="trrow-text">
                <div>
                  <b className="trname">{r.name}</b> {!r.enabled && <span className="pill">{translate('settings.trOff')}</span>}
                </div>
                <div className="hint trsummary">{ruleSummary(r)}</div>
              </div>
              <div className="row-actions">
                <button type="button" className="secondary" title={translate('settings.trMoveUp')} aria-label={translate('settings.trMoveUp')} disabled={i === 0} onClick={() => move(r, -1)}>
                  ↑
                </button>
                <button type="button" className="secondary" title={translate('settings.trMoveDown')} aria-label={translate('settings.trMoveDown')} disabled={i === rules.length - 1} onClick={() => move(r, 1)}>
                  ↓
                </button>
                <button type="button" className="secondary" data-action="check" onClick={() => setChecking(r)}>
                  {translate('settings.trCheck')}
                </button>
                <button type="button" className="secondary" data-action="edit" onClick={() => setEditing(r)}>
                  {translate('common.edit')}
                </button>
                <button type="button" className="danger" data-action="delete" onClick={() => setRemoving(r)}>
                  {translate('common.delete')}
                </button>
              </div>
            </li>
          ))}
        </ul>
        <ErrorLine text={error} />
      </SettingsCard>
      {editing && (
        <TicketRuleEditor
          rule={editing === 'new' ? null : editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void list.reload();
          }}
        />
      )}
      {checking && <TicketRulePreview rule={checking} onClose={() => setChecking(null)} />}
      {removing && (
        <ConfirmDialog
          title={translate('settings.trRemoveTitle')}
          confirmLabel={translate('common.delete')}
          danger
          onConfirm={async () => {
            await ticketRules.remove(removing.id);
            await list.reload();
          }}
          onClose={() => setRemoving(null)}
        >
          <p>{translate('settings.trRemoveQuestion', { name: removing.name })}</p>
        </ConfirmDialog>
      )}
    </SettingsPage>
  );
}

function Pick({ value, choices, onChange, label, render }: { value: string | null; choices: readonly string[]; onChange: (v: string | null) => void; label: string; render?: (v: string) => string }) {
  return (
    <select aria-label={label} value={value ?? ''} onChange={(e) => onChange(e.target.value || null)}>
      <option value="">{translate('settings.trNoChange')}</option>
      {choicesWith(choices, value).map((c) => (
        <option key={c} value={c}>
          {render ? render(c) : c}
        </option>
      ))}
    </select>
  );
}

export function TicketRuleEditor({ rule, onClose, onSaved }: { rule: TicketRule | null; onClose: () => void; onSaved: () => void }) {
  const options = useDataLoader(() => ticketRules.options() as Promise<RuleOptions>, []);
  const o: RuleOptions = { categories: [], companies: [], accounts: [], templates: [], ...(options.data ?? {}) };
  const [r, setR] = useState(() => (rule ? structuredClone(rule) : { id: 0, ...newRule() }));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const setCond = (i: number, c: Condition) => setR((x) => ({ ...x, conditions: x.conditions.map((old, j) => (j === i ? c : old)) }));
  const setAct = (patch: Partial<TicketRule['actions']>) => setR((x) => ({ ...x, actions: { ...x.actions, ...patch } }));
  const save = async () => {
    setBusy(true);
    setError(null);
    const body = { name: r.name, enabled: rule ? rule.enabled : true, matchAll: r.matchAll, conditions: r.conditions, actions: r.actions };
    try {
      if (rule) await ticketRules.update(rule.id, body);
      else await ticketRules.create(body);
      onSaved();
    } catch (e) {
      setError(translate('settings.trSaveFailed', { error: errorText(e) }));
      setBusy(false);
    }
  };
  const valueEditor = (c: Condition, i: number) => {
    const label = translate(kCondLabel[c.kind]);
    const pick = (choices: readonly string[], render?: (v: string) => string) => (
      <select aria-label={label} value={c.value} onChange={(e) => setCond(i, { ...c, value: e.target.value })}>
        <option value="">{translate('settings.trPick')}</option>
        {choicesWith(choices, c.value).map((v) => (
          <option key={v} value={v}>
            {render ? render(v) : v}
          </option>
        ))}
      </select>
    );
    if (c.kind === 'attachment') return null;
    if (c.kind === 'mood') return pick(kMoods, moodLabel);
    if (c.kind === 'account') return pick(o.accounts);
    if (c.kind === 'company' && o.companies.length) return pick(o.companies);
    return (
      <input
        aria-label={label}
        maxLength={500}
        value={c.value}
        placeholder={translate(c.kind === 'sender' ? 'settings.trSenderPlaceholder' : 'settings.trTextPlaceholder')}
        onChange={(e) => setCond(i, { ...c, value: e.target.value })}
      />
    );
  };
  return (
    <ModalDialog
      title={translate(rule ? 'settings.trEdit' : 'settings.trNew')}
      onClose={onClose}
      busy={busy}
      wide
      error={error}
      footer={
        <>
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {translate('common.cancel')}
          </button>
          <button type="button" className="primary" disabled={busy || !r.name.trim()} onClick={() => void save()}>
            {translate('common.save')}
          </button>
        </>
      }
    >
      <div className="trform">
        <label className="stack">
          <span>{translate('settings.trName')}</span>
          <input data-autofocus maxLength={kMaxName} value={r.name} onChange={(e) => setR((x) => ({ ...x, name: e.target.value }))} />
        </label>
        <div className="inline-row">
          <b>{translate('settings.trConditions')}</b>
          <span className="seg setseg" role="group" aria-label={translate('settings.trConditions')}>
            {([true, false] as const).map((all) => (
              <button key={String(all)} type="button" className={r.matchAll === all ? 'secondary on' : 'secondary'} aria-pressed={r.matchAll === all} onClick={() => setR((x) => ({ ...x, matchAll: all }))}>
                {translate(all ? 'settings.trAll' : 'settings.trAny')}
              </button>
            ))}
          </span>
        </div>
        {r.conditions.map((c, i) => (
          <div key={i} className="inline-row trcond" data-cond={i}>
            <select aria-label={translate('settings.trConditions')} value={c.kind} onChange={(e) => setCond(i, { kind: e.target.value, value: valueForKind(e.target.value) })}>
              {kConditionKinds.map((k) => (
                <option key={k} value={k}>
                  {translate(kCondLabel[k])}
                </option>
              ))}
            </select>
            {valueEditor(c, i)}
            <button
              type="button"
              className="icon-btn"
              aria-label={translate('settings.trRemoveCondition')}
              title={translate('settings.trRemoveCondition')}
              disabled={r.conditions.length <= 1}
              onClick={() => setR((x) => ({ ...x, conditions: x.conditions.filter((_, j) => j !== i) }))}
            >
              ×
            </button>
          </div>
        ))}
        <div>
          <button type="button" className="secondary" disabled={r.conditions.length >= kMaxConditions} onClick={() => setR((x) => ({ ...x, conditions: [...x.conditions, { kind: 'subject', value: '' }] }))}>
            {translate('settings.trAddCondition')}
          </button>
        </div>
        <b>{translate('settings.trActions')}</b>
        <div className="tractions">
          <label className="stack">
            <span>{translate('settings.trPriority')}</span>
            <select aria-label={translate('settings.trPriority')} value={r.actions.priority ?? ''} onChange={(e) => setAct({ priority: e.target.value ? Number(e.target.value) : null })}>
              <option value="">{translate('settings.trNoChange')}</option>
              {[1, 2, 3, 4, 5].map((p) => (
                <option key={p} value={p}>
                  {translate(kPriorityKeys[p])}
                </option>
              ))}
            </select>
          </label>
          <label className="stack">
            <span>{translate('settings.trCategory')}</span>
            <Pick label={translate('settings.trCategory')} value={r.actions.category} choices={o.categories} onChange={(v) => setAct({ category: v })} />
          </label>
          {!o.categories.length && options.data && <p className="hint">{translate('settings.trNoCategories')}</p>}
          <label className="stack">
            <span>{translate('settings.trStatus')}</span>
            <Pick label={translate('settings.trStatus')} value={r.actions.status} choices={kStatuses} render={statusLabel} onChange={(v) => setAct({ status: v })} />
          </label>
          {r.actions.status === 'closed' && <p className="hint">{translate('settings.trCloseNote')}</p>}
          <label className="stack">
            <span>{translate('settings.trSnooze')}</span>
            <Pick label={translate('settings.trSnooze')} value={r.actions.snooze} choices={kSnoozes} render={snoozeLabel} onChange={(v) => setAct({ snooze: v })} />
          </label>
          <label className="stack">
            <span>{translate('settings.trTemplate')}</span>
            <Pick label={translate('settings.trTemplate')} value={r.actions.template} choices={o.templates} onChange={(v) => setAct({ template: v })} />
          </label>
          {options.data && <p className="hint">{translate(o.templates.length ? 'settings.trTemplateHint' : 'settings.trNoTemplates')}</p>}
          <label className="check">
            <input type="checkbox" checked={r.actions.stop} onChange={(e) => setAct({ stop: e.target.checked })} /> {translate('settings.trStop')}
          </label>
        </div>
      </div>
    </ModalDialog>
  );
}

interface PreviewRow {
  ticketId: number;
  subject: string;
  client: string;
  accountEmail: string;
  changes: string[];
}

export function TicketRulePreview({ rule, onClose }: { rule: TicketRule; onClose: () => void }) {
  const data = useDataLoader(() => ticketRules.preview(rule.id) as Promise<PreviewRow[]>, [rule.id]);
  const rows = Array.isArray(data.data) ? data.data : [];
  const [unchecked, setUnchecked] = useState<Set<number>>(new Set());
  const [applied, setApplied] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const chosen = rows.filter((r) => !unchecked.has(r.ticketId)).map((r) => r.ticketId);
  const apply = async () => {
    setBusy(true);
    setError(null);
    try {
      setApplied(Number(await ticketRules.apply(rule.id, chosen)) || 0);
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
  };
  return (
    <ModalDialog
      title={translate('settings.trPreviewTitle', { name: rule.name })}
      onClose={onClose}
      busy={busy}
      wide
      error={error}
      footer={
        <>
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {translate(applied === null ? 'common.cancel' : 'common.close')}
          </button>
          {applied === null && (
            <button type="button" className="primary" disabled={busy || !chosen.length} onClick={() => void apply()}>
              {translate('settings.trApply', { count: chosen.length })}
            </button>
          )}
        </>
      }
    >
      {applied !== null ? (
        <p className="ok-text">{translatePlural('settings.trApplied', applied)}</p>
      ) : (
        <>
          <p className="hint">{translate('settings.trPreviewIntro')}</p>
          {!rule.enabled && <p className="hint">{translate('settings.trDisabledNote')}</p>}
          {data.data === undefined && !data.error && <p className="hint">{translate('settings.trChecking')}</p>}
          {data.error && <ErrorLine text={translate('common.loadFailed', { error: data.error })} />}
          {data.data !== undefined && !rows.length && <p className="hint">{translate('settings.trPreviewNone')}</p>}
          <ul className="trpreview">
            {rows.map((p) => (
              <li key={p.ticketId} data-ticket={p.ticketId}>
                <label className="check">
                  <input
                    type="checkbox"
                    checked={!unchecked.has(p.ticketId)}
                    onChange={(e) =>
                      setUnchecked((s) => {
                        const n = new Set(s);
                        if (e.target.checked) n.delete(p.ticketId);
                        else n.add(p.ticketId);
                        return n;
                      })
                    }
                  />
                  <span>
                    <span className="trp-subject">{`#${p.ticketId} ${p.subject}`}</span>
                    <span className="hint">{`${p.client} · ${p.accountEmail}`}</span>
                    <span className="hint">{p.changes?.length ? p.changes.join('; ') : translate('settings.trPreviewNoChange')}</span>
                  </span>
                </label>
              </li>
            ))}
          </ul>
        </>
      )}
    </ModalDialog>
  );
}
