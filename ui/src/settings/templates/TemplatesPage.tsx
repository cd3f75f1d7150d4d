// Reply templates: the profile's templates and the accounts' own, each a row with its preview,
// moving within its level, Edit and Delete; the editor dialog over the rich-text editor; and the
// account card of the account screen's Templates tab. Lists are re-read after every change and
// on "reply-templates-changed".
import { useRef, useState } from 'react';
import { onEvent, templates } from '../../api';
import { errorText } from '../../api/errorText';
import { useDataLoader } from '../../api/dataLoader';
import { useSubscription } from '../../api/subscribe';
import { RichEditor, isEmptyHtml, type Editor } from '../../editor';
import { translate, translatePlural } from '../../i18n';
import { pastRelativeTime } from '../../i18n/format';
import { ConfirmDialog } from '../../shell/ConfirmDialog';
import { ModalDialog } from '../../shell/ModalDialog';
import { ErrorLine, SettingsCard, SettingsPage } from '../parts';
import { accountOrder, clauseOf, fieldDescription, fieldList, fieldName, kFieldIds, kNameMax, kShortcutMax, movedIds, ownVersions, previewOf, removalLines, shortcutTyped, type ReplyTemplate } from './templateModel';

type EditorMode = { kind: 'new'; accountId: number | null; email?: string } | { kind: 'edit'; template: ReplyTemplate } | { kind: 'override'; template: ReplyTemplate; accountId: number; email: string };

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

function useMover(reload: () => void, stored: (ids: number[]) => number[] = (ids) => ids) {
  const [error, setError] = useState<string | null>(null);
  const move = async (level: ReplyTemplate[], t: ReplyTemplate, delta: -1 | 1) => {
    const ids = movedIds(level, t.id, delta);
    if (!ids) return;
    setError(null);
    try {
      await templates.reorder(t.accountId, stored(ids));
    } catch (e) {
      setError(translate('compose.tplReorderFailed', { error: clauseOf(errorText(e)) }));
    }
    reload();
  };
  return { move, error };
}

export function TemplatesPage() {
  const list = useDataLoader(() => templates.list() as Promise<ReplyTemplate[]>, []);
  const reload = () => void list.reload();
  useSubscription(onEvent.replyTemplatesChanged, reload);
  const [editor, setEditor] = useState<EditorMode | null>(null);
  const [removing, setRemoving] = useState<ReplyTemplate | null>(null);
  const mover = useMover(reload);
  const all = list.data ?? [];
  const profile = all.filter((t) => t.accountId === null);
  const accounts = all.filter((t) => t.accountId !== null);
  const levelOf = (t: ReplyTemplate) => all.filter((x) => x.accountId === t.accountId);
  return (
    <SettingsPage page="templates" title={translate('compose.templates')}>
      <SettingsCard>
        <p className="hint">{translate('compose.tplIntro', { fields: fieldList() })}</p>
        <p className="hint">{translate('compose.tplIntroAccounts')}</p>
        <div>
          <button type="button" className="primary" data-action="tpl-add" onClick={() => setEditor({ kind: 'new', accountId: null })}>
            {translate('compose.tplAdd')}
          </button>
        </div>
      </SettingsCard>
      <SettingsCard title={translate('compose.tplProfileList')} className="knlist tpllist">
        {!list.data ? (
          <ListState error={list.error} loading={list.loading} retry={reload} />
        ) : profile.length === 0 ? (
          <p className="hint">{translate('compose.tplEmpty')}</p>
        ) : (
          profile.map((t, i) => (
            <TemplateRow key={t.id} template={t} own={ownVersions(t, all)} first={i === 0} last={i === profile.length - 1} onMove={(d) => void mover.move(profile, t, d)} onEdit={() => setEditor({ kind: 'edit', template: t })} onDelete={() => setRemoving(t)} />
          ))
        )}
        <ErrorLine text={mover.error} />
      </SettingsCard>
      {accounts.length > 0 && (
        <SettingsCard title={translate('compose.tplAccountsList')} className="knlist tpllist">
          <p className="hint">{translate('compose.tplAccountsInfo')}</p>
          {accounts.map((t) => {
            const level = levelOf(t);
            return <TemplateRow key={t.id} template={t} own={[]} first={level[0]?.id === t.id} last={level[level.length - 1]?.id === t.id} onMove={(d) => void mover.move(level, t, d)} onEdit={() => setEditor({ kind: 'edit', template: t })} onDelete={() => setRemoving(t)} />;
          })}
        </SettingsCard>
      )}
      {editor && <TemplateEditor mode={editor} onClose={() => setEditor(null)} onSaved={reload} />}
      {removing && (
        <ConfirmDialog title={translate('compose.tplRemoveTitle')} danger confirmLabel={translate('common.delete')} onClose={() => setRemoving(null)} onConfirm={async () => {
          await templates.remove(removing.id);
          reload();
        }}>
          <p>{translate('compose.tplRemoveQuestion', { name: translate('common.quoted', { text: removing.name }) })}</p>
          {removalLines(removing).map((l) => (
            <p key={l.key}>{translate(l.key, l.values)}</p>
          ))}
          <p>{translate('compose.cannotUndo')}</p>
        </ConfirmDialog>
      )}
    </SettingsPage>
  );
}

export function TemplateRow({ template: t, own, first, last, onMove, onEdit, onDelete, scope, onOverride }: { template: ReplyTemplate; own: string[]; first: boolean; last: boolean; onMove?: (delta: -1 | 1) => void; onEdit: () => void; onDelete: () => void; scope?: ReplyTemplate['scope']; onOverride?: () => void }) {
  const count = t.overrides ?? 0;
  return (
    <article className="knrow tplrow" data-template={t.id} data-name={t.name}>
      <div className="knrow-main">
        <span>
          <b className="knrow-title">{t.name}</b> {t.shortcut && <kbd className="tplkey">/{t.shortcut}</kbd>}
        </span>
        <span className="knrow-preview">{previewOf(t.body ?? '')}</span>
        <span className="knrow-meta hint">
          {scope === undefined && t.accountId !== null && <span className="pill tone-violet">{t.accountEmail ?? translate('compose.accountNo', { id: t.accountId })}</span>}
          {scope === undefined && t.accountId === null && count > 0 && (
            <span className="pill" title={translate('compose.tplOwnVersion', { accounts: own.join(', ') })}>
              {translate('compose.tplOverriddenOn', { accounts: translatePlural('compose.onAccounts', count) })}
            </span>
          )}
          {((scope === undefined && t.accountId !== null && count > 0) || scope === 'override') && <span className="pill tone-p2">{translate('compose.tplOverridesProfile')}</span>}
          {scope === 'profile' && <span className="pill">{translate('compose.scopeProfile')}</span>}
          {scope === 'account' && <span className="pill tone-violet">{translate('compose.scopeAccount')}</span>}
          {translate('compose.changed', { when: pastRelativeTime(t.updatedAt) })}
        </span>
      </div>
      <span className="knrow-actions">
        {onOverride ? (
          <button type="button" className="secondary" data-action="tpl-override" title={translate('compose.tplOverrideButtonTitle')} onClick={onOverride}>
            {translate('compose.overrideForAccount')}
          </button>
        ) : (
          <>
            {onMove && (
              <>
                <button type="button" className="secondary" data-action="tpl-up" disabled={first} title={translate('compose.tplMoveUp')} aria-label={translate('compose.tplMoveUp')} onClick={() => onMove(-1)}>
                  ↑
                </button>
                <button type="button" className="secondary" data-action="tpl-down" disabled={last} title={translate('compose.tplMoveDown')} aria-label={translate('compose.tplMoveDown')} onClick={() => onMove(1)}>
                  ↓
                </button>
              </>
            )}
            <button type="button" className="secondary" data-action="tpl-edit" onClick={onEdit}>
              {translate('common.edit')}
            </button>
            <button type="button" className="secondary danger" data-action="tpl-delete" onClick={onDelete}>
              {translate('common.delete')}
            </button>
          </>
        )}
      </span>
    </article>
  );
}

export function TemplateEditor({ mode, onClose, onSaved }: { mode: EditorMode; onClose: () => void; onSaved: () => void }) {
  const start = mode.kind === 'new' ? { name: '', shortcut: '', body: '' } : { name: mode.template.name, shortcut: mode.kind === 'edit' ? mode.template.shortcut : '', body: mode.template.body };
  const [name, setName] = useState(start.name);
  const [shortcut, setShortcut] = useState(start.shortcut);
  const [body, setBody] = useState(start.body);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fieldsOpen, setFieldsOpen] = useState(false);
  const editor = useRef<Editor | null>(null);
  const heading = mode.kind === 'new' ? 'compose.tplNewHeading' : mode.kind === 'edit' ? 'compose.tplEditHeading' : 'compose.tplOverrideHeading';
  const accountId = mode.kind === 'edit' ? mode.template.accountId : mode.accountId;
  const email = mode.kind === 'edit' ? (mode.template.accountEmail ?? '') : (mode.email ?? '');
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      const html = editor.current?.getHTML() ?? body;
      if (mode.kind === 'edit') await templates.update(mode.template.id, name.trim(), html, shortcut);
      else await templates.create(accountId, name.trim(), html, shortcut);
      onSaved();
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  const insertField = (id: string) => {
    setFieldsOpen(false);
    editor.current?.chain().focus().insertContent(`{${fieldName(id)}}`).run();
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
          <button type="button" className="primary" data-action="tpl-save" disabled={busy || name.trim() === '' || isEmptyHtml(body)} onClick={() => void save()}>
            {busy ? translate('settings.savingShort') : translate('common.save')}
          </button>
        </>
      }
    >
      <div className="kneditor tpleditor" onKeyDown={(e) => e.stopPropagation()}>
        <p className="hint">
          {accountId === null ? translate('compose.tplProfileInfo') : translate('compose.tplAccountInfo', { email })}
          {mode.kind === 'override' && <> {translate('compose.tplOverrideInfo')}</>}
        </p>
        <label className="setrow">
          <span>{translate('common.name')}</span>
          <input type="text" maxLength={kNameMax} value={name} readOnly={mode.kind === 'override'} data-field="tpl-name" data-autofocus onChange={(e) => setName(e.target.value)} />
          <span className="hint">{mode.kind === 'override' ? translate('compose.tplNameLockHint') : translate('compose.tplNameHint')}</span>
        </label>
        <label className="setrow">
          <span>{translate('compose.tplShortcut')}</span>
          <input type="text" maxLength={kShortcutMax} value={shortcut} placeholder={translate('compose.tplShortcutPh')} data-field="tpl-shortcut" onChange={(e) => setShortcut(shortcutTyped(e.target.value))} />
          <span className="hint">{translate('compose.tplShortcutHint')}</span>
        </label>
        <div className="setrow">
          <span>{translate('compose.knBody')}</span>
          <RichEditor value={start.body} onChange={setBody} onReady={(ed) => (editor.current = ed)} minHeight={160} label={translate('compose.knBody')} />
          <span className="tplfields">
            <button type="button" className="secondary" data-action="tpl-fields" aria-expanded={fieldsOpen} title={translate('compose.tplInsertFieldTitle')} onClick={() => setFieldsOpen((o) => !o)}>
              {'{…}'} {translate('compose.tplInsertField')}
            </button>
            {fieldsOpen && (
              <span className="tplfield-menu" role="menu">
                {kFieldIds.map((id) => (
                  <button key={id} type="button" role="menuitem" data-field-id={id} onClick={() => insertField(id)}>
                    <b>{`{${fieldName(id)}}`}</b> <span className="hint">{fieldDescription(id)}</span>
                  </button>
                ))}
              </span>
            )}
          </span>
          <span className="hint">{translate('compose.tplFieldsHint')}</span>
        </div>
      </div>
    </ModalDialog>
  );
}

// The account's Templates tab: the templates in force on this account, in the composer's order.
export function AccountTemplates({ accountId, email }: { accountId: number; email: string }) {
  const list = useDataLoader(() => templates.effective(accountId) as Promise<ReplyTemplate[]>, [accountId]);
  const reload = () => void list.reload();
  useSubscription(onEvent.replyTemplatesChanged, reload);
  const [editor, setEditor] = useState<EditorMode | null>(null);
  const [removing, setRemoving] = useState<ReplyTemplate | null>(null);
  const rows = list.data ?? [];
  const mover = useMover(reload, (ids) => accountOrder(rows, ids));
  const own = rows.filter((t) => t.scope === 'account');
  return (
    <SettingsCard title={translate('compose.tplAccountCard')} className="knlist tpllist tplaccount">
      <p className="hint">{translate('compose.tplAccountCardInfo')}</p>
      {!list.data ? (
        <ListState error={list.error} loading={list.loading} retry={reload} />
      ) : rows.length === 0 ? (
        <p className="hint">{translate('compose.tplAccountEmpty')}</p>
      ) : (
        rows.map((t) => {
          const mine = { ...t, accountId: t.scope === 'profile' ? null : accountId, accountEmail: email };
          return (
            <TemplateRow
              key={t.id}
              template={mine}
              own={[]}
              scope={t.scope}
              first={own[0]?.id === t.id}
              last={own[own.length - 1]?.id === t.id}
              onMove={t.scope === 'account' ? (d) => void mover.move(own, mine, d) : undefined}
              onEdit={() => setEditor({ kind: 'edit', template: mine })}
              onDelete={() => setRemoving(mine)}
              onOverride={t.scope === 'profile' ? () => setEditor({ kind: 'override', template: t, accountId, email }) : undefined}
            />
          );
        })
      )}
      <ErrorLine text={mover.error} />
      <div>
        <button type="button" className="secondary" data-action="tpl-add-account" onClick={() => setEditor({ kind: 'new', accountId, email })}>
          {translate('compose.tplAddForAccount')}
        </button>
      </div>
      {editor && <TemplateEditor mode={editor} onClose={() => setEditor(null)} onSaved={reload} />}
      {removing && (
        <ConfirmDialog title={translate('compose.tplRemoveAccountTitle')} danger confirmLabel={translate('common.delete')} onClose={() => setRemoving(null)} onConfirm={async () => {
          await templates.remove(removing.id);
          reload();
        }}>
          <p>{translate('compose.tplRemoveAccountQuestion', { name: translate('common.quoted', { text: removing.name }), email })}</p>
          <p>{translate(removing.scope === 'override' ? 'compose.tplRemoveOverrideHere' : 'compose.tplRemoveHere')}</p>
          <p>{translate('compose.cannotUndo')}</p>
        </ConfirmDialog>
      )}
    </SettingsCard>
  );
}
