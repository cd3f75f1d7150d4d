// FolderTable: one account's folders with sync mode, analysis and ticket policy (with
// inheritance to subfolders), client folders, counts and sizes, the history controls per
// folder, the quota block and the new-folder form.
import { Fragment, useMemo, useState } from 'react';
import { mailOps } from '../../api';
import { errorText } from '../../api/errorText';
import { translate, translatePlural } from '../../i18n';
import { formatCount } from '../../sidebar/counters';
import { useFolderProgress } from '../../sidebar/progressStore';
import type { SideAccount, SideFolder } from '../../sidebar/types';
import { AiBadge, AiInstructionsDialog } from '../dialogs';
import { accountDelimiter, newFolderError, newFolderFullName, roleLabel } from '../dialogs/rules';
import { FolderIcon, FolderPicker, buildFolderTree, folderDisplayName, type FolderNode } from '../core';
import { LoadAll, ProgressBlock } from './HistoryControls';
import { QuotaBlock } from './QuotaBlock';
import { configurePatch, filterMatches, tableSize } from './table';
import './table.css';

interface TF extends SideFolder {
  mode?: string;
  serverTotal?: number | null;
  historyComplete?: boolean;
}

const descendants = (n: FolderNode<TF>): number => n.children.reduce((s, c) => s + 1 + descendants(c), 0);

export function FolderTable({ account, reloadAccounts }: { account: SideAccount; reloadAccounts: () => void }) {
  const folders = account.folders as TF[];
  const roots = useMemo(() => buildFolderTree(folders), [folders]);
  const [open, setOpen] = useState<Set<string>>(() => new Set(roots.map((n) => n.folder.path)));
  const [filter, setFilter] = useState('');
  const [options, setOptions] = useState<number | null>(null);
  const [busy, setBusy] = useState<Set<number>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [notes, setNotes] = useState<Record<number, string>>({});
  const [aiFor, setAiFor] = useState<number | null>(null);
  const progress = useFolderProgress();
  if (!folders.length) return <p className="empty-state">{translate('sidebar.treeNoFolders')}</p>;

  const filtering = !!filter.trim();
  const shown = filtering ? filterMatches(roots, filter) : null;
  const rows: FolderNode<TF>[] = [];
  const walk = (list: FolderNode<TF>[]) => {
    for (const n of list) {
      if (shown && !shown.has(n)) continue;
      rows.push(n);
      if (shown || open.has(n.folder.path)) walk(n.children);
    }
  };
  walk(roots);

  const change = async (f: TF, patch: Record<string, unknown>) => {
    setBusy((b) => new Set(b).add(f.id));
    setError(null);
    try {
      await mailOps.folderConfigure(f.id, patch);
      reloadAccounts();
    } catch (e) {
      setError(translate('sidebar.folderChangeFailed', { name: folderDisplayName(f), error: errorText(e) }));
    } finally {
      setBusy((b) => {
        const x = new Set(b);
        x.delete(f.id);
        return x;
      });
    }
  };
  const loadOlder = async (f: TF) => {
    setBusy((b) => new Set(b).add(f.id));
    try {
      const r = (await mailOps.folderLoadOlder(f.id)) as { added: number; more: boolean };
      setNotes((n) => ({ ...n, [f.id]: `${translate('sidebar.olderAdded', { messages: translatePlural('common.messages', r.added) })} ${translate(r.more ? 'sidebar.olderMore' : 'sidebar.olderComplete')}` }));
      reloadAccounts();
    } catch (e) {
      setNotes((n) => ({ ...n, [f.id]: translate('sidebar.loadOlderFailed', { name: folderDisplayName(f), error: errorText(e) }) }));
    } finally {
      setBusy((b) => {
        const x = new Set(b);
        x.delete(f.id);
        return x;
      });
    }
  };

  const policyHint = (p: string | undefined) => translate(p === 'selected' ? 'sidebar.policySelectedHint' : p === 'manual' ? 'sidebar.policyManualHint' : 'sidebar.policyAllHint');
  return (
    <div className="ftable-wrap">
      <QuotaBlock used={account.quotaUsedBytes} limit={account.quotaLimitBytes} messages={account.quotaMessages} messagesLimit={account.quotaMessagesLimit} />
      <p className="hint">{translate('sidebar.treeHelpModes')}</p>
      <p className="hint">
        {translate('sidebar.treeHelpAi').split('{ai}')[0]}
        <b>AI</b>
        {translate('sidebar.treeHelpAi').split('{ai}')[1]}
      </p>
      <p className="hint">{translate('sidebar.treeHelpPolicy', { all: translate('sidebar.policyAll'), selected: translate('sidebar.policySelected'), manual: translate('sidebar.policyManual') })}</p>
      <div className="ftable-tools">
        <input type="search" placeholder={translatePlural('sidebar.treeFilter', folders.length)} aria-label={translatePlural('sidebar.treeFilter', folders.length)} value={filter} onChange={(e) => setFilter(e.target.value)} />
        <button type="button" className="secondary" disabled={filtering} onClick={() => setOpen(new Set(folders.map((f) => f.path)))}>
          {translate('sidebar.expandAll')}
        </button>
        <button type="button" className="secondary" disabled={filtering} onClick={() => setOpen(new Set())}>
          {translate('sidebar.collapseAll')}
        </button>
      </div>
      {filtering && !rows.length ? (
        <p className="empty-state">{translate('sidebar.treeNoMatch')}</p>
      ) : (
        <table className="ftable" role="tree" aria-label={translate('sidebar.accountFolders')}>
          <thead>
            <tr>
              <th>{translate('sidebar.colFolder')}</th>
              <th className="num">{translate('sidebar.colMessages')}</th>
              <th className="num">{translate('sidebar.colSize')}</th>
              <th>{translate('sidebar.colMode')}</th>
              <th>{translate('sidebar.colAnalyze')}</th>
              <th>{translate('sidebar.colTickets')}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((n) => {
              const f = n.folder;
              const name = folderDisplayName(f);
              const kids = n.children.length > 0;
              const isBusy = busy.has(f.id);
              const full = f.mode === 'full';
              const analyzing = !!f.analyze && full;
              const load = progress.running.get(f.id);
              return (
                <Fragment key={f.id}>
                  <tr className={isBusy ? 'busy' : undefined} role="treeitem" aria-level={n.level + 1} aria-expanded={kids ? filtering || open.has(f.path) : undefined} data-folder={f.id}>
                    <td>
                      <div
                        className="fcell"
                        ref={(el) => {
                          if (el) el.style.paddingLeft = `${18 * n.level}px`;
                        }}
                      >
                        {kids ? (
                          <button
                            type="button"
                            className="sb-chev"
                            disabled={filtering}
                            aria-label={translate(open.has(f.path) ? 'sidebar.collapseName' : 'sidebar.expandName', { name })}
                            onClick={() =>
                              setOpen((o) => {
                                const x = new Set(o);
                                if (x.has(f.path)) x.delete(f.path);
                                else x.add(f.path);
                                return x;
                              })
                            }
                          >
                            {filtering || open.has(f.path) ? '▾' : '▸'}
                          </button>
                        ) : (
                          <span className="sb-chev-gap" />
                        )}
                        <FolderIcon folder={f} />
                        <span className={f.selectable ? undefined : 'muted'}>{name}</span>
                        {f.role && <span className="muted">{roleLabel(f.role)}</span>}
                        {!f.selectable && <span className="pill" title={translate('sidebar.branchTitle')}>{translate('sidebar.branch')}</span>}
                        {f.clientFolders && <span className="pill violet" title={translate('sidebar.clientFoldersTitle')}>{translate('sidebar.clientFolders')}</span>}
                        {f.clientName && <span className="pill" title={translate('sidebar.clientTitle')}>{translate('sidebar.client', { name: f.clientName })}</span>}
                        <AiBadge own={!!f.aiInstructions} from={f.aiInstructionsFrom} onClick={() => setAiFor(f.id)} />
                        {kids && f.applyToChildren && (
                          <span className="muted" title={translate('sidebar.withSubfoldersTitle')}>
                            {translate('sidebar.withSubfolders', { count: descendants(n) })}{' '}
                            <button type="button" className="link" disabled={isBusy} onClick={() => void change(f, { applyToChildren: false })}>
                              {translate('sidebar.onlyThisFolder')}
                            </button>
                          </span>
                        )}
                        {kids && !f.applyToChildren && f.explicit && (
                          <span className="muted" title={translate('sidebar.onlyThisFolderTitle')}>
                            {translate('sidebar.onlyThisFolder')}{' '}
                            <button type="button" className="link" disabled={isBusy} onClick={() => void change(f, { applyToChildren: true })}>
                              {translate('sidebar.withSubfolders', { count: descendants(n) })}
                            </button>
                          </span>
                        )}
                        {f.explicit && f.parentPath ? (
                          <button type="button" className="link" title={translate('sidebar.resetInheritTitle')} disabled={isBusy} onClick={() => void change(f, { reset: true })}>
                            {translate('sidebar.resetInheritLink')}
                          </button>
                        ) : !f.explicit ? (
                          <span className="pill" title={translate('sidebar.inheritedTitle')}>{translate('sidebar.inherited')}</span>
                        ) : null}
                        {f.selectable && f.mode !== 'off' && !f.historyComplete && (
                          <>
                            <button type="button" className="link" title={translate('sidebar.loadOlderTitle')} disabled={isBusy || !!load} onClick={() => void loadOlder(f)}>
                              {translate('sidebar.loadOlder')}
                            </button>
                            {!load && <LoadAll target={{ kind: 'folder', id: f.id }} reload={reloadAccounts} />}
                          </>
                        )}
                      </div>
                    </td>
                    <td className="num" title={f.selectable ? translate('sidebar.countsTitle', { server: f.serverTotal == null ? translate('sidebar.notChecked') : formatCount(f.serverTotal), total: formatCount(f.total ?? 0), unread: formatCount(f.unread ?? 0) }) : undefined}>
                      {f.selectable ? (f.serverTotal == null ? '—' : formatCount(f.serverTotal)) : null}
                    </td>
                    <td className="num" title={f.sizeBytes == null ? undefined : translate(f.sizePartial ? 'sidebar.sizePartialTitle' : 'sidebar.sizeServerTitle')}>
                      {!f.selectable ? null : f.sizeBytes == null ? '—' : `${f.sizePartial ? '≥ ' : ''}${tableSize(f.sizeBytes)}`}
                    </td>
                    <td>
                      <select aria-label={translate('sidebar.modeAria', { name })} value={f.mode ?? 'off'} disabled={isBusy} onChange={(e) => void change(f, configurePatch(f, kids, 'mode', e.target.value))}>
                        <option value="off">{translate('sidebar.modeOff')}</option>
                        <option value="full">{translate('sidebar.modeFull')}</option>
                        <option value="headers">{translate('sidebar.modeHeaders')}</option>
                      </select>
                    </td>
                    <td>
                      <input
                        type="checkbox"
                        role="switch"
                        checked={analyzing}
                        disabled={isBusy || !full}
                        aria-label={translate(full ? 'sidebar.analyzeAria' : 'sidebar.analyzeFullOnlyAria', { name })}
                        onChange={(e) => void change(f, configurePatch(f, kids, 'analyze', e.target.checked))}
                      />
                    </td>
                    <td>
                      <select
                        aria-label={translate('sidebar.policyAria', { name })}
                        value={f.ticketPolicy ?? 'all'}
                        disabled={isBusy || !analyzing}
                        title={analyzing ? `${policyHint(f.ticketPolicy)}${f.explicit ? '' : ` (${translate('sidebar.inherited')})`}` : translate('sidebar.policyNeedsAnalyze')}
                        onChange={(e) => void change(f, configurePatch(f, kids, 'ticketPolicy', e.target.value))}
                      >
                        <option value="all">{translate('sidebar.policyAll')}</option>
                        <option value="selected">{translate('sidebar.policySelected')}</option>
                        <option value="manual">{translate('sidebar.policyManual')}</option>
                      </select>
                    </td>
                    <td>
                      <button type="button" className="icon-btn" aria-label={translate('sidebar.moreSettingsAria', { name })} title={translate('sidebar.moreSettingsTitle')} aria-expanded={options === f.id} onClick={() => setOptions((o) => (o === f.id ? null : f.id))}>
                        ⋯
                      </button>
                    </td>
                  </tr>
                  {options === f.id && (
                    <tr className="opts">
                      <td colSpan={7}>
                        <label>
                          <input type="checkbox" role="switch" checked={!!f.applyToChildren} disabled={isBusy} onChange={(e) => void change(f, { applyToChildren: e.target.checked })} /> {translate('sidebar.applyToChildren')}{' '}
                          <span className="hint">{translate('sidebar.applyToChildrenNote')}</span>
                        </label>
                        <br />
                        <label>
                          <input type="checkbox" role="switch" checked={!!f.clientFolders} disabled={isBusy} onChange={(e) => void change(f, { clientFolders: e.target.checked })} /> {translate('sidebar.subfoldersAreClients')}{' '}
                          <span className="hint">{translate('sidebar.subfoldersAreClientsNote', { folder: name })}</span>
                        </label>
                        <br />
                        <button type="button" className="secondary" onClick={() => setAiFor(f.id)}>
                          {translate('sidebar.aiHints')}
                        </button>{' '}
                        <span className="hint">{f.aiInstructions ? translate('sidebar.aiHintsOwn') : f.aiInstructionsFrom ? translate('sidebar.aiHintsInherited', { folder: f.aiInstructionsFrom }) : translate('sidebar.aiHintsExample')}</span>
                        {f.explicit && (
                          <p>
                            {translate('sidebar.ownSetting')}{' '}
                            <button type="button" className="link" disabled={isBusy} onClick={() => void change(f, { reset: true })}>
                              {translate('sidebar.resetInherit')}
                            </button>
                          </p>
                        )}
                      </td>
                    </tr>
                  )}
                  {(load || notes[f.id]) && (
                    <tr>
                      <td colSpan={7}>
                        {load && <ProgressBlock item={load} onStopped={reloadAccounts} />}
                        {notes[f.id] && <span className="hint">{notes[f.id]}</span>}
                      </td>
                    </tr>
                  )}
                </Fragment>
              );
            })}
          </tbody>
        </table>
      )}
      {error && (
        <div className="err" role="alert">
          {error}
        </div>
      )}
      <NewFolderForm account={account} reloadAccounts={reloadAccounts} onCreated={(parentPath) => parentPath && setOpen((o) => new Set(o).add(parentPath))} />
      {aiFor !== null && <AiInstructionsDialog folderId={aiFor} onClose={() => setAiFor(null)} reloadAccounts={reloadAccounts} />}
    </div>
  );
}

function NewFolderForm({ account, reloadAccounts, onCreated }: { account: SideAccount; reloadAccounts: () => void; onCreated: (parentPath: string | null) => void }) {
  const [open, setOpen] = useState(false);
  const [parentId, setParentId] = useState<number | null>(null);
  const [name, setName] = useState('');
  const [touched, setTouched] = useState(false);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const parent = account.folders.find((f) => f.id === parentId) ?? null;
  const delimiter = accountDelimiter(account.folders, parent);
  const full = newFolderFullName(name, parent, delimiter);
  const problem = delimiter ? newFolderError(name, full, delimiter, account.folders, true) : translate('sidebar.newFolderNoHierarchy');
  const submit = async () => {
    setTouched(true);
    if (problem || busy) return;
    setBusy(true);
    setFailure(null);
    try {
      await mailOps.folderCreate(account.id, full);
      reloadAccounts();
      setDone(translate('sidebar.newFolderCreated', { path: full }));
      setName('');
      setTouched(false);
      setOpen(false);
      onCreated(parent?.path ?? null);
    } catch (e) {
      setFailure(translate('sidebar.newFolderFailed', { error: errorText(e) }));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="ftable-new">
      <button type="button" className="secondary" onClick={() => setOpen((o) => !o)}>
        {translate('sidebar.newFolder')}
      </button>{' '}
      {done && <span className="ok-note">{done}</span>}
      {open && (
        <div className="card">
          <h3>{translate('sidebar.newFolderOnServer')}</h3>
          <label className="field">
            <span>{translate('sidebar.parentFolder')}</span>
            <FolderPicker accounts={[account]} value={parentId} onChange={setParentId} emptyLabel={translate('sidebar.topLevel')} selectableOnly={false} label={translate('sidebar.parentFolder')} />
            {delimiter && <span className="hint">{delimiter}</span>}
          </label>
          <label className="field">
            <span>{translate('sidebar.newFolderName')}</span>
            <input value={name} placeholder={translate('sidebar.newFolderPlaceholder')} onChange={(e) => (setName(e.target.value), setTouched(true))} onKeyDown={(e) => e.key === 'Enter' && void submit()} />
          </label>
          {name.trim() && (
            <p className="hint">
              {translate('sidebar.fullName')} <b>{full}</b>
            </p>
          )}
          {((touched && problem) || failure) && <div className="err">{failure ?? problem}</div>}
          <button type="button" disabled={busy} onClick={() => void submit()}>
            {busy ? translate('sidebar.creating') : translate('sidebar.createFolder')}
          </button>
        </div>
      )}
    </div>
  );
}
