// The mail rules editor of one account: the rules in their order with their pills, watched
// folders, missing folders, last error and last application report; Apply Now per rule and Apply
// All; and one rule form at a time (new at the end, or in place of the row it edits). The list
// reloads after every change or application, so a partial run shows at once.
import { Fragment, useState } from 'react';
import { core, mailOps } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { errorText } from '../api/errorText';
import { folderDisplayName, type AccountInfo } from '../folders/core';
import { translate } from '../i18n';
import { dateTime } from '../i18n/format';
import { labelName } from '../mail/labels';
import { useCategories } from '../saved';
import { allRulesReport, isIncomplete, ruleReport, type Report, type Rule } from './model';
import { RuleForm } from './RuleForm';
import { fieldLabel, priorityName, quotedList } from './texts';
import './rules.css';

type Busy = { kind: 'one'; id: number } | { kind: 'all' } | null;

export function RulesEditor({ account }: { account: AccountInfo }) {
  const list = useDataLoader(() => core.rulesList(account.id) as Promise<Rule[]>, [account.id]);
  const rules = Array.isArray(list.data) ? list.data : [];
  const [busy, setBusy] = useState<Busy>(null);
  const [reports, setReports] = useState<Record<number, Report>>({});
  const [allReport, setAllReport] = useState<Report | null>(null);
  const [form, setForm] = useState<'new' | number | null>(null);
  const [error, setError] = useState<string | null>(null);

  const applyOne = async (r: Rule) => {
    setBusy({ kind: 'one', id: r.id });
    let report: Report;
    try {
      report = ruleReport(await mailOps.ruleApplyNow(r.id));
    } catch (e) {
      report = { text: translate('mail.ruleApplyFailed', { error: errorText(e) }), good: false };
    }
    setReports((m) => ({ ...m, [r.id]: report }));
    setBusy(null);
    list.reload();
  };
  const applyAll = async () => {
    setBusy({ kind: 'all' });
    setReports({});
    setAllReport(null);
    try {
      setAllReport(allRulesReport(await mailOps.rulesApplyAllNow(account.id)));
    } catch (e) {
      setAllReport({ text: translate('mail.rulesApplyFailed', { error: errorText(e) }), good: false });
    }
    setBusy(null);
    list.reload();
  };
  const remove = async (r: Rule) => {
    setError(null);
    try {
      await core.ruleRemove(r.id);
    } catch (e) {
      setError(translate('mail.ruleRemoveFailed', { error: errorText(e) }));
    }
    list.reload();
  };
  const saved = () => {
    setForm(null);
    list.reload();
  };

  return (
    <div className="rules" data-account={account.id}>
      <p className="hint">{translate('mail.rulesIntro')}</p>
      {list.error && (
        <div className="err" role="alert">
          <span>{translate('mail.rulesLoadFailed', { error: list.error })}</span>
          <button type="button" className="secondary" onClick={list.reload}>
            {translate('common.retry')}
          </button>
        </div>
      )}
      {list.loading && list.data === undefined && <p className="empty-state">{translate('common.loading')}</p>}
      {rules.length >= 2 && (
        <div className="rules-all">
          <button type="button" className="secondary" title={translate('mail.applyAllTitle')} disabled={busy !== null || !rules.some((r) => !isIncomplete(r))} onClick={() => void applyAll()}>
            {translate(busy?.kind === 'all' ? 'mail.applyingAll' : 'mail.applyAll')}
          </button>
          <span className="hint">{translate('mail.applyAllNote')}</span>
        </div>
      )}
      {allReport && (
        <div className={allReport.good ? 'rule-report good' : 'rule-report warn'} role="status">
          {allReport.text}
        </div>
      )}
      {list.data !== undefined && !list.error && rules.length === 0 && form !== 'new' && <p className="empty-state">{translate('mail.noRules')}</p>}
      {rules.map((r) =>
        form === r.id ? (
          <RuleForm key={r.id} account={account} rule={r} onSaved={saved} onCancel={() => setForm(null)} />
        ) : (
          <Fragment key={r.id}>
            <RuleRow
              rule={r}
              account={account}
              busy={busy}
              report={reports[r.id]}
              onApply={() => void applyOne(r)}
              onEdit={() => setForm(r.id)}
              onRemove={() => void remove(r)}
              onCloseReport={() => setReports((m) => {
                const next = { ...m };
                delete next[r.id];
                return next;
              })}
            />
          </Fragment>
        ),
      )}
      {error && <div className="err">{error}</div>}
      {form === 'new' ? (
        <RuleForm account={account} rule={null} onSaved={saved} onCancel={() => setForm(null)} />
      ) : (
        <button type="button" className="secondary" disabled={form !== null} onClick={() => setForm('new')}>
          {translate('mail.newRule')}
        </button>
      )}
    </div>
  );
}

function RuleRow({ rule: r, account, busy, report, onApply, onEdit, onRemove, onCloseReport }: { rule: Rule; account: AccountInfo; busy: Busy; report?: Report; onApply: () => void; onEdit: () => void; onRemove: () => void; onCloseReport: () => void }) {
  const cats = useCategories();
  const folders = new Map(account.folders.map((f) => [f.id, f]));
  const incomplete = isIncomplete(r);
  const move = r.moveToFolderId != null ? folders.get(r.moveToFolderId) : undefined;
  const label = r.setLabel ?? 0;
  const chips = (r.setCategories ?? []).slice(0, 3);
  const sources = (r.sourceFolderIds ?? []).map((id) => folders.get(id)).filter((f) => !!f);
  return (
    <div className="rule-wrap" data-rule={r.id}>
      <div className="rule">
        <span className="rule-field">{fieldLabel(r.field)}</span>
        {r.field === 'list' ? <span className="rule-pattern">{translate('mail.anyMailingList')}</span> : <b className="rule-pattern" title={r.pattern}>{r.pattern}</b>}
        <span className="rule-pills">
          {r.priority != null && <span className={`pill ${r.priority >= 5 ? 'tone-muted' : `tone-p${r.priority}`}`}>{priorityName(r.priority)}</span>}
          {r.createTicket && r.priority == null && <span className="pill tone-violet" title={translate('mail.ruleTicketTitle')}>{translate('mail.ruleTicket')}</span>}
          {r.setFlag && <span className="pill" title={translate('mail.ruleFlagTitle')}>{translate('mail.ruleFlag')}</span>}
          {label >= 1 && label <= 5 && (
            <span className="pill" title={translate('mail.ruleLabelTitle')}>
              <span className={`labdot lab${label}`} /> {labelName(label)}
            </span>
          )}
          {chips.map((id) => {
            const c = cats.find((x) => x.id === id);
            return (
              <span
                key={id}
                className="catchip"
                title={translate('mail.ruleCategoriesTitle')}
                ref={(el) => {
                  if (el && c?.color) el.style.setProperty('--cat', c.color);
                }}
              >
                {c?.name ?? translate('mail.deletedCategory')}
              </span>
            );
          })}
          {r.moveToFolderId != null && (
            <span className="rule-move" title={move ? translate('mail.ruleMoveTitle', { folder: move.name }) : translate('mail.ruleMoveTitleNoName')}>
              → {move ? folderDisplayName(move) : `folder #${r.moveToFolderId}`}
            </span>
          )}
          {r.fromOther && <span className="pill tone-violet" title={translate('mail.ruleFromOtherTitle')}>{translate('mail.ruleFromOther')}</span>}
          {incomplete && <span className="pill tone-p2" title={translate('mail.ruleIncompleteTitle')}>{translate('mail.ruleIncomplete')}</span>}
        </span>
        <span className="rule-buttons">
          <button type="button" className="secondary" disabled={busy !== null || incomplete} onClick={onApply}>
            {translate(busy?.kind === 'one' && busy.id === r.id ? 'mail.applying' : 'mail.applyNow')}
          </button>
          <button type="button" className="secondary" onClick={onEdit}>
            {translate('common.edit')}
          </button>
          <button type="button" className="danger" onClick={onRemove}>
            {translate('common.delete')}
          </button>
        </span>
      </div>
      <div className="rule-under hint">
        {translate('mail.ruleWatches')} {sources.length ? sources.map((f) => folderDisplayName(f!)).join(', ') : translate('mail.ruleWatchesInbox')}
      </div>
      {incomplete && <div className="rule-under rule-missing">{translate('mail.ruleMissing', { folders: quotedList(r.missingFolders ?? []) })}</div>}
      {r.lastError && (
        <div className="rule-under rule-lasterr">
          {r.lastErrorAt ? translate('mail.lastErrorAt', { when: dateTime(r.lastErrorAt), error: r.lastError }) : translate('mail.lastError', { error: r.lastError })}
        </div>
      )}
      {report && (
        <div className={report.good ? 'rule-report good' : 'rule-report warn'} role="status">
          <span>{report.text}</span>
          <button type="button" className="link" onClick={onCloseReport}>
            {translate('common.close')}
          </button>
        </div>
      )}
    </div>
  );
}
