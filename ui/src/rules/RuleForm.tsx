// The form of one mail rule, new or edited. The submit button (and Enter) does nothing until the
// rule has a pattern (unless it watches mailing lists) and an action; a move folder that exists
// only on another computer counts as an action until the move choice is changed, and an edit
// sends the folders only when they changed, so such a folder stays in the rule.
import { useState } from 'react';
import { categories as categoriesApi, core, mailOps } from '../api';
import { errorText } from '../api/errorText';
import { FolderPicker, type AccountInfo } from '../folders/core';
import { FolderChecklist } from '../folders/dialogs';
import { translate } from '../i18n';
import { kLabelKeys } from '../mail/labels';
import { categoryStore, useCategories } from '../saved';
import { addArgs, canSubmit, checkDraft, draftOf, isIncomplete, kRuleFields, newDraft, updatePatch, type Rule, type RuleDraft } from './model';
import { fieldLabel, patternPlaceholder, priorityName, quotedList } from './texts';

const kNewCategory = 'new';

export function RuleForm({ account, rule, onSaved, onCancel }: { account: AccountInfo; rule: Rule | null; onSaved: () => void; onCancel: () => void }) {
  const cats = useCategories();
  const [d, setD] = useState<RuleDraft>(() => (rule ? draftOf(rule) : newDraft()));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [newCat, setNewCat] = useState<string | null>(null);
  const [catError, setCatError] = useState<string | null>(null);
  const set = (patch: Partial<RuleDraft>) => setD((x) => ({ ...x, ...patch }));
  const check = checkDraft(d, rule);
  const ok = canSubmit(check);

  const submit = async () => {
    if (!ok || busy) return;
    setBusy(true);
    setError(null);
    try {
      if (rule) await mailOps.ruleUpdate(rule.id, updatePatch(d));
      else {
        const a = addArgs(d);
        await core.ruleAdd(account.id, a.field, a.pattern, a.priority, a.options, a.mail);
      }
      onSaved();
    } catch (e) {
      setError(translate('mail.ruleSaveFailed', { error: errorText(e) }));
      setBusy(false);
    }
  };

  const createCategory = async () => {
    const name = (newCat ?? '').trim().slice(0, 40);
    if (!name) return;
    setCatError(null);
    try {
      const c = (await categoriesApi.create(name)) as { id: number } | number;
      const id = typeof c === 'number' ? c : c.id;
      setD((x) => ({ ...x, setCategories: [...x.setCategories, id] }));
      setNewCat(null);
      void categoryStore.refresh();
    } catch (e) {
      setCatError(errorText(e));
    }
  };

  const withPriority = d.priority != null;
  const rest = cats.filter((c) => !d.setCategories.includes(c.id));
  return (
    <form
      className="ruleform"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <h3>{translate(rule ? 'mail.editRule' : 'mail.newRule')}</h3>
      <div className="ruleform-row">
        <span>{translate('mail.ruleWhen')}</span>
        <select aria-label={translate('mail.ruleFieldAria')} value={d.field} onChange={(e) => set({ field: e.target.value })}>
          {(kRuleFields as string[]).concat(kRuleFields.includes(d.field as never) ? [] : [d.field]).map((f) => (
            <option key={f} value={f}>
              {fieldLabel(f)}
            </option>
          ))}
        </select>
        {d.field === 'list' ? (
          <span className="hint">{translate('mail.ruleListMatches')}</span>
        ) : (
          <input type="text" aria-label={translate('mail.rulePatternAria')} placeholder={patternPlaceholder(d.field)} value={d.pattern} onChange={(e) => set({ pattern: e.target.value })} />
        )}
      </div>
      <div className="ruleform-row">
        <span>{translate('mail.ruleSetPriority')}</span>
        <select aria-label={translate('mail.rulePriorityAria')} value={d.priority ?? ''} onChange={(e) => set({ priority: e.target.value === '' ? null : Number(e.target.value) })}>
          <option value="">{translate('mail.ruleKeepPriority')}</option>
          {[1, 2, 3, 4, 5].map((p) => (
            <option key={p} value={p}>
              {priorityName(p)}
            </option>
          ))}
        </select>
        <span>{translate('mail.ruleAndMoveTo')}</span>
        <FolderPicker accounts={[account]} value={d.moveToFolderId} emptyLabel={translate('mail.ruleDontMove')} label={translate('mail.ruleMoveAria')} onChange={(id) => set({ moveToFolderId: id, moveChanged: true })} />
      </div>
      <label className="check" title={translate('mail.ruleCreateTicketTitle')}>
        <input type="checkbox" checked={withPriority || d.createTicket} disabled={withPriority} onChange={(e) => set({ createTicket: e.target.checked })} />{' '}
        {translate(withPriority ? 'mail.ruleCreateTicketAlways' : 'mail.ruleCreateTicket')}
      </label>
      <div className="ruleform-row">
        <label className="check">
          <input type="checkbox" checked={d.setFlag} onChange={(e) => set({ setFlag: e.target.checked })} /> {translate('mail.ruleFlagMessage')}
        </label>
        <select aria-label={translate('mail.ruleLabelAria')} value={d.setLabel} onChange={(e) => set({ setLabel: Number(e.target.value) })}>
          <option value={0}>{translate('mail.ruleNoLabel')}</option>
          {[1, 2, 3, 4, 5].map((n) => (
            <option key={n} value={n}>
              {translate('mail.ruleLabelOption', { name: translate(kLabelKeys[n]) })}
            </option>
          ))}
        </select>
      </div>
      <div className="ruleform-row">
        <span>{translate('mail.ruleAssignCategories')}</span>
        {d.setCategories.map((id) => {
          const c = cats.find((x) => x.id === id);
          const name = c?.name ?? translate('mail.deletedCategory');
          return (
            <span
              key={id}
              className="catchip"
              ref={(el) => {
                if (el && c?.color) el.style.setProperty('--cat', c.color);
              }}
            >
              {name}{' '}
              <button type="button" className="chip-x" title={translate('mail.dontAssignCategory')} aria-label={translate('mail.dontAssignCategoryAria', { name })} onClick={() => set({ setCategories: d.setCategories.filter((x) => x !== id) })}>
                ×
              </button>
            </span>
          );
        })}
        <select
          aria-label={translate('mail.assignCategory')}
          value=""
          onChange={(e) => {
            const v = e.target.value;
            if (v === kNewCategory) setNewCat('');
            else if (v) set({ setCategories: [...d.setCategories, Number(v)] });
          }}
        >
          <option value="">{translate(d.setCategories.length ? 'mail.addCategory' : 'mail.noCategory')}</option>
          {rest.map((c) => (
            <option key={c.id} value={c.id}>
              {translate('mail.categoryOption', { name: c.name })}
            </option>
          ))}
          <option value={kNewCategory}>{translate('mail.newCategory')}</option>
        </select>
        {newCat !== null && (
          <span className="newcat">
            <input
              type="text"
              maxLength={40}
              autoFocus
              placeholder={translate('mail.newCategory')}
              aria-label={translate('mail.newCategoryAria')}
              value={newCat}
              onChange={(e) => setNewCat(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  void createCategory();
                } else if (e.key === 'Escape') setNewCat(null);
              }}
            />
            <button type="button" className="secondary" onClick={() => void createCategory()}>
              {translate('common.add')}
            </button>
          </span>
        )}
      </div>
      {catError && <div className="err">{catError}</div>}
      <label className="check">
        <input
          type="checkbox"
          checked={d.watchOther}
          onChange={(e) => (e.target.checked ? set({ watchOther: true }) : set({ watchOther: false, sourceFolderIds: [], sourcesChanged: d.sourcesChanged || d.sourceFolderIds.length > 0 }))}
        />{' '}
        {d.sourceFolderIds.length ? translate('mail.ruleWatchOtherN', { n: d.sourceFolderIds.length }) : translate('mail.ruleWatchOther')}
      </label>
      {d.watchOther && <FolderChecklist folders={account.folders} value={d.sourceFolderIds} onChange={(ids) => set({ sourceFolderIds: ids, sourcesChanged: true })} />}
      {rule && isIncomplete(rule) && <p className="hint rule-missing">{translate('mail.ruleMissingHere', { folders: quotedList(rule.missingFolders ?? []) })}</p>}
      {!check.hasAction && <div className="err rule-noaction">{translate('mail.ruleNoAction')}</div>}
      {error && <div className="err">{error}</div>}
      <div className="ruleform-foot">
        <button type="submit" className="primary" disabled={!ok || busy}>
          {busy ? translate('mail.saving') : translate(rule ? 'mail.saveRule' : 'mail.addRule')}
        </button>
        <button type="button" className="secondary" disabled={busy} onClick={onCancel}>
          {translate('common.cancel')}
        </button>
      </div>
    </form>
  );
}
