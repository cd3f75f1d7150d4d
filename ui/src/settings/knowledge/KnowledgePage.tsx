// The knowledge base: the profile's entries and the accounts' own, each a row with Edit and
// Delete, the editor dialog, and the account card of the account screen's Knowledge tab. Lists
// are re-read after every change and on "knowledge-changed", so entries the assistant, an MCP
// client or another computer made appear without a refresh.
import { Fragment, useState } from 'react';
import { knowledge, onEvent } from '../../api';
import { errorText } from '../../api/errorText';
import { useDataLoader } from '../../api/dataLoader';
import { useSubscription } from '../../api/subscribe';
import { localeTag, translate, translatePlural } from '../../i18n';
import { pastRelativeTime } from '../../i18n/format';
import { ConfirmDialog } from '../../shell/ConfirmDialog';
import { ModalDialog } from '../../shell/ModalDialog';
import { ErrorLine, SettingsCard, SettingsPage } from '../parts';
import { canSaveEntry, kBodyMax, kTitleMax, ownVersions, previewOf, removalLines, type KnowledgeEntry } from './knowledgeModel';

const chars = (n: number) => translatePlural('compose.chars', n, { count: n.toLocaleString(localeTag()) });

type EditorMode = { kind: 'new'; accountId: number | null; email?: string } | { kind: 'edit'; entry: KnowledgeEntry } | { kind: 'override'; entry: KnowledgeEntry; accountId: number; email: string };

function ListState({ error, loading, retry }: { error: unknown; loading: boolean; retry: () => void }) {
  if (error)
    return (
      <div className="setrow">
        <ErrorLine text={errorText(error)} />
        <button type="button" className="secondary" onClick={retry}>
          {translate('common.retry')}
        </button>
      </div>
    );
  return loading ? <p className="hint">{translate('common.loading')}</p> : null;
}

export function KnowledgePage() {
  const list = useDataLoader(() => knowledge.list() as Promise<KnowledgeEntry[]>, []);
  useSubscription(onEvent.knowledgeChanged, () => void list.reload());
  const [editor, setEditor] = useState<EditorMode | null>(null);
  const [removing, setRemoving] = useState<KnowledgeEntry | null>(null);
  const all = list.data ?? [];
  const profile = all.filter((e) => e.accountId === null);
  const accounts = all.filter((e) => e.accountId !== null);
  return (
    <SettingsPage page="knowledge" title={translate('compose.knHeading')}>
      <SettingsCard>
        <p className="hint">{translate('compose.knIntro')}</p>
        <p className="hint">{translate('compose.knIntroAccounts')}</p>
        <p className="warn">{translate('compose.knPrivacy')}</p>
        <div>
          <button type="button" className="primary" data-action="kn-add" onClick={() => setEditor({ kind: 'new', accountId: null })}>
            {translate('compose.knAdd')}
          </button>
        </div>
      </SettingsCard>
      <SettingsCard title={translate('compose.knProfileList')} className="knlist" >
        {!list.data ? (
          <ListState error={list.error} loading={list.loading} retry={() => void list.reload()} />
        ) : profile.length === 0 ? (
          <p className="hint">{translate('compose.knEmpty')}</p>
        ) : (
          profile.map((e) => <KnowledgeRow key={e.id} entry={e} own={ownVersions(e, all)} onEdit={() => setEditor({ kind: 'edit', entry: e })} onDelete={() => setRemoving(e)} />)
        )}
      </SettingsCard>
      {accounts.length > 0 && (
        <SettingsCard title={translate('compose.knAccountsList')} className="knlist">
          <p className="hint">{translate('compose.knAccountsInfo')}</p>
          {accounts.map((e) => (
            <KnowledgeRow key={e.id} entry={e} own={[]} onEdit={() => setEditor({ kind: 'edit', entry: e })} onDelete={() => setRemoving(e)} />
          ))}
        </SettingsCard>
      )}
      {editor && <KnowledgeEditor mode={editor} onClose={() => setEditor(null)} onSaved={() => void list.reload()} />}
      {removing && (
        <ConfirmDialog
          title={translate('compose.knRemoveTitle')}
          danger
          confirmLabel={translate('compose.knRemoveConfirm')}
          onClose={() => setRemoving(null)}
          onConfirm={async () => {
            await knowledge.remove(removing.id);
            void list.reload();
          }}
        >
          <p>
            {translate('compose.knRemoveQuestion', { name: `“${removing.title}”` })}
          </p>
          {removalLines(removing).map((l) => (
            <p key={l.key}>{translate(l.key, l.values)}</p>
          ))}
          <p>{translate('compose.cannotUndo')}</p>
        </ConfirmDialog>
      )}
    </SettingsPage>
  );
}

export function KnowledgeRow({ entry, own, onEdit, onDelete, scope, onOverride }: { entry: KnowledgeEntry; own: string[]; onEdit: () => void; onDelete: () => void; scope?: KnowledgeEntry['scope']; onOverride?: () => void }) {
  const count = entry.overrides ?? 0;
  return (
    <article className="knrow" data-entry={entry.id} data-title={entry.title}>
      <div className="knrow-main">
        <b className="knrow-title">{entry.title}</b>
        <span className="knrow-preview">{previewOf(entry.body ?? '')}</span>
        <span className="knrow-meta hint">
          {scope === undefined && entry.accountId !== null && <span className="pill tone-violet">{entry.accountEmail ?? translate('compose.accountNo', { id: entry.accountId })}</span>}
          {scope === undefined && entry.accountId === null && count > 0 && (
            <span className="pill" title={translate('compose.knOwnEntry', { accounts: own.join(', ') })}>
              {translate('compose.knOverriddenOn', { accounts: translatePlural('compose.onAccounts', count) })}
            </span>
          )}
          {((scope === undefined && entry.accountId !== null && count > 0) || scope === 'override') && <span className="pill tone-p2">{translate('compose.knScopeOverride')}</span>}
          {scope === 'profile' && <span className="pill">{translate('compose.scopeProfile')}</span>}
          {scope === 'account' && <span className="pill tone-violet">{translate('compose.scopeAccount')}</span>}
          {chars((entry.body ?? '').length)} · {translate('compose.changed', { when: pastRelativeTime(entry.updatedAt) })}
        </span>
      </div>
      <span className="knrow-actions">
        {onOverride ? (
          <button type="button" className="secondary" data-action="kn-override" title={translate('compose.knOverrideButtonTitle')} onClick={onOverride}>
            {translate('compose.overrideForAccount')}
          </button>
        ) : (
          <>
            <button type="button" className="secondary" data-action="kn-edit" onClick={onEdit}>
              {translate('common.edit')}
            </button>
            <button type="button" className="secondary danger" data-action="kn-delete" onClick={onDelete}>
              {translate('common.delete')}
            </button>
          </>
        )}
      </span>
    </article>
  );
}

export function KnowledgeEditor({ mode, onClose, onSaved }: { mode: EditorMode; onClose: () => void; onSaved: () => void }) {
  const start = mode.kind === 'new' ? { title: '', body: '' } : { title: mode.entry.title, body: mode.entry.body };
  const [title, setTitle] = useState(start.title);
  const [body, setBody] = useState(start.body);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const heading = mode.kind === 'new' ? 'compose.knNewHeading' : mode.kind === 'edit' ? 'compose.knEditHeading' : 'compose.knOverrideHeading';
  const accountId = mode.kind === 'edit' ? mode.entry.accountId : mode.accountId;
  const email = mode.kind === 'edit' ? (mode.entry.accountEmail ?? '') : (mode.email ?? '');
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      if (mode.kind === 'edit') await knowledge.update(mode.entry.id, title.trim(), body);
      else await knowledge.create(accountId, title.trim(), body);
      onSaved();
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <ModalDialog
      title={translate(heading)}
      busy={busy}
      error={error}
      onClose={onClose}
      wide
      footer={
        <>
          <button type="button" className="secondary" disabled={busy} onClick={onClose}>
            {translate('common.cancel')}
          </button>
          <button type="button" className="primary" data-action="kn-save" disabled={busy || !canSaveEntry(title, body)} onClick={() => void save()}>
            {translate('common.save')}
          </button>
        </>
      }
    >
      <div className="kneditor" onKeyDown={(e) => e.stopPropagation()}>
        <p className="hint">
          {accountId === null ? translate('compose.knProfileInfo') : translate('compose.knAccountInfo', { email })}
          {mode.kind === 'override' && <> {translate('compose.knOverrideInfo')}</>}
        </p>
        <label className="setrow">
          <span>{translate('compose.knTitle')}</span>
          <input type="text" maxLength={kTitleMax} value={title} readOnly={mode.kind === 'override'} data-field="kn-title" data-autofocus onChange={(e) => setTitle(e.target.value)} />
          <span className="hint">{mode.kind === 'override' ? translate('compose.knTitleLockHint') : translate('compose.knTitleHint')}</span>
        </label>
        <label className="setrow">
          <span>{translate('compose.knBody')}</span>
          <textarea rows={12} maxLength={kBodyMax} value={body} placeholder={translate('compose.knBodyPlaceholder')} data-field="kn-body" onChange={(e) => setBody(e.target.value)} />
          <span className="hint">{translate('compose.knBodyHint', { chars: chars(body.length), max: kBodyMax.toLocaleString(localeTag()) })}</span>
        </label>
      </div>
    </ModalDialog>
  );
}

// The account's Knowledge tab: the entries in force on this account with their scope.
export function AccountKnowledge({ accountId, email }: { accountId: number; email: string }) {
  const list = useDataLoader(() => knowledge.effective(accountId) as Promise<KnowledgeEntry[]>, [accountId]);
  useSubscription(onEvent.knowledgeChanged, () => void list.reload());
  const [editor, setEditor] = useState<EditorMode | null>(null);
  const [removing, setRemoving] = useState<KnowledgeEntry | null>(null);
  const rows = list.data ?? [];
  return (
    <SettingsCard title={translate('compose.knAccountCard')} className="knlist knaccount">
      <p className="hint">{translate('compose.knAccountCardInfo')}</p>
      <p className="warn">{translate('compose.knPrivacy')}</p>
      {!list.data ? (
        <ListState error={list.error} loading={list.loading} retry={() => void list.reload()} />
      ) : rows.length === 0 ? (
        <p className="hint">{translate('compose.knAccountEmpty')}</p>
      ) : (
        rows.map((e) => (
          <Fragment key={e.id}>
            <KnowledgeRow
              entry={{ ...e, accountEmail: email }}
              own={[]}
              scope={e.scope}
              onEdit={() => setEditor({ kind: 'edit', entry: { ...e, accountEmail: email } })}
              onDelete={() => setRemoving(e)}
              onOverride={e.scope === 'profile' ? () => setEditor({ kind: 'override', entry: e, accountId, email }) : undefined}
            />
          </Fragment>
        ))
      )}
      <div>
        <button type="button" className="secondary" data-action="kn-add-account" onClick={() => setEditor({ kind: 'new', accountId, email })}>
          {translate('compose.knAddForAccount')}
        </button>
      </div>
      {editor && <KnowledgeEditor mode={editor} onClose={() => setEditor(null)} onSaved={() => void list.reload()} />}
      {removing && (
        <ConfirmDialog
          title={translate('compose.knRemoveAccountTitle')}
          danger
          confirmLabel={translate('compose.knRemoveConfirm')}
          onClose={() => setRemoving(null)}
          onConfirm={async () => {
            await knowledge.remove(removing.id);
            void list.reload();
          }}
        >
          <p>{translate('compose.knRemoveAccountQuestion', { name: `“${removing.title}”`, email })}</p>
          <p>{translate(removing.scope === 'override' ? 'compose.knRemoveOverrideHere' : 'compose.knRemoveHere')}</p>
          <p>{translate('compose.cannotUndo')}</p>
        </ConfirmDialog>
      )}
    </SettingsCard>
  );
}
