// TemplateInsert: the reply templates of the composer's account, inserted from the toolbar's
// picker or from the suggestions that "/" opens in the editor; a filled template's missing fields
// come marked, and the first one is selected. A selection can be saved as a new template.
import type { Editor } from '@tiptap/core';
import { useCallback, useContext, useEffect, useRef, useState } from 'react';
import { onEvent, templates } from '../../api';
import { errorText } from '../../api/errorText';
import { useSubscription } from '../../api/subscribe';
import { fieldRanges, RichEditor } from '../../editor';
import { AppContext } from '../../frame/AppContext';
import { translate } from '../../i18n';
import { Icon } from '../../shell/Icon';
import { pushOverlay } from '../../shell/shortcuts';
import { useAids, type AidsStore } from './aidsStore';
import { putHtml, selectFieldFrom, selectionHtml, slashAt, type SlashAt } from './editorOps';
import { fieldList, searchTemplates, slashSuggestions, type ReplyTemplate } from './templateSearch';

export interface FillContext {
  accountId: number | null;
  messageId: number | null;
  ticketId: number | null;
  to: string;
  subject: string;
}

export function useTemplates(accountId: number | null): ReplyTemplate[] {
  const [list, setList] = useState<ReplyTemplate[]>([]);
  const load = useCallback(() => {
    if (accountId === null) return setList([]);
    templates.effective(accountId).then(
      (l: ReplyTemplate[]) => setList(Array.isArray(l) ? l : []),
      () => setList([]),
    );
  }, [accountId]);
  useEffect(load, [load]);
  useSubscription(onEvent.replyTemplatesChanged, load);
  return list;
}

async function insertTemplate(editor: Editor, store: AidsStore, t: ReplyTemplate, ctx: FillContext, slash: SlashAt | null, onChange: () => void) {
  let filled: { html: string; missing: string[] };
  try {
    filled = await templates.fill(t.id, ctx);
  } catch (e) {
    store.set({ tplNote: { text: translate('compose.tplInsertFailed', { error: errorText(e) }), bad: true } });
    return;
  }
  if (editor.isDestroyed) return;
  const doc = editor.state.doc;
  const still = slash && slash.end <= doc.content.size && doc.textBetween(slash.start, slash.end, '\n', '\ufffc') === `/${slash.word}`;
  const { from, to } = still ? { from: slash.start, to: slash.end } : editor.state.selection;
  putHtml(editor, from, to, filled.html ?? '');
  const missing = Array.isArray(filled.missing) ? filled.missing : [];
  if (missing.length && selectFieldFrom(editor, from)) {
    store.set({ tplNote: { text: translate('compose.tplInserted', { name: t.name, fields: fieldList(missing) }) } });
  } else store.set({ tplNote: null });
  onChange();
}

function useSelectionEmpty(editor: Editor | null): boolean {
  const [empty, setEmpty] = useState(true);
  useEffect(() => {
    if (!editor) return;
    const update = () => setEmpty(editor.state.selection.empty);
    update();
    editor.on('transaction', update);
    return () => void editor.off('transaction', update);
  }, [editor]);
  return empty;
}

export interface TemplateToolsProps {
  editor: Editor | null;
  ctx: FillContext;
  disabled: boolean;
  onChange: () => void;
  setKeyHandler: (fn: ((e: KeyboardEvent) => boolean) | null) => void;
}

// The toolbar half: the picker's button and popover, the "/" suggestions and the save dialog.
export function TemplateTools(p: TemplateToolsProps) {
  const { editor } = p;
  const list = useTemplates(p.ctx.accountId);
  const [shared, store] = useAids(editor);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const selectionEmpty = useSelectionEmpty(editor);
  const ctx = useRef(p.ctx);
  ctx.current = p.ctx;
  const onChange = useRef(p.onChange);
  onChange.current = p.onChange;
  const popover = useRef<HTMLDivElement>(null);

  // The note about fields to fill goes once none is left.
  useEffect(() => {
    if (!editor) return;
    const check = () => {
      const note = store.get().tplNote;
      if (note && !note.bad && !fieldRanges(editor.state.doc).length) store.set({ tplNote: null });
    };
    editor.on('update', check);
    return () => void editor.off('update', check);
  }, [editor, store]);

  const found = searchTemplates(list, query);
  const close = () => {
    setOpen(false);
    editor?.commands.focus();
  };
  const pick = (t: ReplyTemplate | undefined) => {
    if (!t || !editor) return;
    setOpen(false);
    void insertTemplate(editor, store, t, ctx.current, null, onChange.current);
  };

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (popover.current && !popover.current.contains(e.target as Node) && !(e.target as Element).closest?.('.tpl-button')) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  return (
    <span className="tpl-anchor">
      <button
        type="button"
        className={open ? 'tool tpl-button on' : 'tool tpl-button'}
        title={translate('compose.tplButtonTitle')}
        aria-label={translate('compose.tplButton')}
        aria-expanded={open}
        disabled={p.disabled || !editor}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => {
          setQuery('');
          setActive(0);
          setOpen((o) => !o);
        }}
      >
        <Icon name="template" />
      </button>
      {open && (
        <div className="tpl-picker" ref={popover} role="dialog" aria-label={translate('compose.tplButton')}>
          <div className="tpl-head">
            <input
              type="search"
              autoFocus
              value={query}
              placeholder={translate('compose.tplSearchPlaceholder')}
              aria-label={translate('compose.tplSearchPlaceholder')}
              onChange={(e) => {
                setQuery(e.target.value);
                setActive(0);
              }}
              onKeyDown={(e) => {
                if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                  e.preventDefault();
                  if (found.length) setActive((a) => (a + (e.key === 'ArrowDown' ? 1 : found.length - 1)) % found.length);
                } else if (e.key === 'Enter') {
                  e.preventDefault();
                  pick(found[active]);
                } else if (e.key === 'Escape') {
                  e.preventDefault();
                  e.stopPropagation();
                  close();
                }
              }}
            />
            <button type="button" className="icon-btn" title={translate('compose.tplClosePicker')} aria-label={translate('compose.tplClosePicker')} onClick={close}>
              ×
            </button>
          </div>
          <ul className="tpl-list" role="listbox" aria-label={translate('compose.tplButton')}>
            {found.map((t, i) => (
              <li key={t.id} role="option" aria-selected={i === active} className={i === active ? 'on' : undefined} onMouseDown={(e) => e.preventDefault()} onClick={() => pick(t)} onMouseEnter={() => setActive(i)}>
                <b>{t.name}</b>
                {t.shortcut && <kbd>/{t.shortcut}</kbd>}
              </li>
            ))}
          </ul>
          {!found.length && <div className="tpl-empty muted">{list.length ? translate('compose.tplNoMatch', { query: query.trim() }) : translate('compose.tplNone')}</div>}
          <div className="tpl-foot">
            <span className="muted">{translate('compose.tplFoot')}</span>
            <button
              type="button"
              className="secondary"
              disabled={selectionEmpty}
              title={translate(selectionEmpty ? 'compose.tplSelectFirst' : 'compose.tplSaveSelectionTitle')}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                if (!editor) return;
                setOpen(false);
                store.set({ saveHtml: selectionHtml(editor) });
              }}
            >
              {translate('compose.tplSaveSelection')}
            </button>
          </div>
        </div>
      )}
      {editor && <SlashSuggestions editor={editor} list={list} store={store} ctx={ctx} onChange={onChange} setKeyHandler={p.setKeyHandler} />}
      {shared.saveHtml !== null && (
        <TemplateSaveDialog
          html={shared.saveHtml}
          accountId={p.ctx.accountId}
          onClose={(saved) => {
            store.set({ saveHtml: null, ...(saved ? { tplNote: { text: translate('compose.tplSaved') } } : {}) });
            editor?.commands.focus();
          }}
        />
      )}
    </span>
  );
}

interface SlashState {
  at: SlashAt;
  items: ReplyTemplate[];
  left: number;
  top: number;
}

function SlashSuggestions({ editor, list, store, ctx, onChange, setKeyHandler }: { editor: Editor; list: ReplyTemplate[]; store: AidsStore; ctx: { current: FillContext }; onChange: { current: () => void }; setKeyHandler: TemplateToolsProps['setKeyHandler'] }) {
  const [state, setState] = useState<SlashState | null>(null);
  const [active, setActive] = useState(0);
  const dismissed = useRef<number | null>(null);
  const live = useRef({ state, active, list });
  live.current = { state, active, list };

  // Re-read after every transaction and when the template list arrives or changes.
  const update = useRef(() => {});
  update.current = () => {
    const at = slashAt(editor);
    if (!at) {
      dismissed.current = null;
      return setState(null);
    }
    if (dismissed.current === at.start) return setState(null);
    const items = slashSuggestions(live.current.list, at);
    if (!items.length) return setState(null);
    const c = editor.view.coordsAtPos(at.end);
    const left = Math.max(0, Math.min(c.left, window.innerWidth - 340));
    const top = Math.max(0, Math.min(c.bottom + 4, window.innerHeight - 60));
    const old = live.current.state;
    if (!old || old.at.start !== at.start || old.at.word !== at.word) setActive(0);
    setState({ at, items, left, top });
  };
  useEffect(() => {
    const run = () => update.current();
    editor.on('transaction', run);
    return () => void editor.off('transaction', run);
  }, [editor]);
  useEffect(() => update.current(), [list]);

  const insert = useCallback(
    (t: ReplyTemplate | undefined, at: SlashAt) => {
      setState(null);
      if (t) void insertTemplate(editor, store, t, ctx.current, at, onChange.current);
    },
    [editor, store, ctx, onChange],
  );

  useEffect(() => {
    setKeyHandler((e: KeyboardEvent) => {
      const { state: s, active: a } = live.current;
      if (!s) return false;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        setActive((a + (e.key === 'ArrowDown' ? 1 : s.items.length - 1)) % s.items.length);
        return true;
      }
      if ((e.key === 'Enter' || e.key === 'Tab') && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
        insert(s.items[a], s.at);
        return true;
      }
      if (e.key === 'Escape') {
        dismissed.current = s.at.start;
        setState(null);
        return true;
      }
      return false;
    });
    return () => setKeyHandler(null);
  }, [setKeyHandler, insert]);

  if (!state) return null;
  return (
    <div className="tpl-slash" role="listbox" aria-label={translate('compose.tplSlashLabel')} style={{ left: state.left, top: state.top }}>
      {state.items.map((t, i) => (
        <div key={t.id} role="option" aria-selected={i === active} className={i === active ? 'on' : undefined} onMouseDown={(e) => e.preventDefault()} onClick={() => insert(t, state.at)}>
          <b>{t.name}</b>
          {t.shortcut && <kbd>/{t.shortcut}</kbd>}
        </div>
      ))}
      <div className="tpl-slash-hint muted">{translate('compose.tplSlashHint')}</div>
    </div>
  );
}

// The new-template form for a saved selection: where it goes (the profile or this account),
// its name, shortcut and text.
function TemplateSaveDialog({ html, accountId, onClose }: { html: string; accountId: number | null; onClose: (saved: boolean) => void }) {
  const app = useContext(AppContext);
  const email = app?.accounts.find((a) => a.id === accountId)?.email ?? '';
  const [where, setWhere] = useState<'profile' | 'account'>('profile');
  const [name, setName] = useState('');
  const [shortcut, setShortcut] = useState('');
  const [body, setBody] = useState(html);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const done = useRef(onClose);
  done.current = onClose;
  const busyRef = useRef(busy);
  busyRef.current = busy;

  useEffect(() => {
    const release = pushOverlay();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !busyRef.current) {
        e.preventDefault();
        e.stopPropagation();
        done.current(false);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      release();
      window.removeEventListener('keydown', onKey, true);
    };
  }, []);

  const hasBody = /<img\b/i.test(body) || !!body.replace(/<[^>]*>|&nbsp;|\s/g, '');
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await templates.create(where === 'account' ? accountId : null, name.trim(), body, shortcut);
      done.current(true);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <div className="dlg-overlay" onKeyDown={(e) => e.stopPropagation()}>
      <div className="dlg wide tpl-save" role="dialog" aria-modal="true" aria-label={translate('compose.tplNewHeading')}>
        <h2>{translate('compose.tplNewHeading')}</h2>
        <div className="dlg-body">
          {accountId !== null && (
            <label className="field">
              <span>{translate('compose.tplWhere')}</span>
              <select value={where} onChange={(e) => setWhere(e.target.value as 'profile' | 'account')}>
                <option value="profile">{translate('compose.tplForAll')}</option>
                <option value="account">{translate('compose.tplForAccount', { email })}</option>
              </select>
            </label>
          )}
          <label className="field">
            <span>{translate('common.name')}</span>
            <input type="text" autoFocus maxLength={120} value={name} onChange={(e) => setName(e.target.value)} />
            <small className="muted">{translate('compose.tplNameHint')}</small>
          </label>
          <label className="field">
            <span>{translate('compose.tplShortcut')}</span>
            <input type="text" maxLength={31} value={shortcut} placeholder={translate('compose.tplShortcutPlaceholder')} onChange={(e) => setShortcut(e.target.value.replace(/\s+/g, ''))} />
            <small className="muted">{translate('compose.tplShortcutHint')}</small>
          </label>
          <div className="field">
            <span>{translate('compose.tplBody')}</span>
            <RichEditor value={html} onChange={setBody} minHeight={160} label={translate('compose.tplBody')} />
          </div>
        </div>
        {error && (
          <div className="err" role="alert">
            {error}
          </div>
        )}
        <div className="dlg-foot">
          <button type="button" className="secondary" disabled={busy} onClick={() => onClose(false)}>
            {translate('common.cancel')}
          </button>
          <button type="button" className="primary" disabled={busy || !name.trim() || !hasBody} onClick={() => void save()}>
            {busy ? translate('compose.savingTemplate') : translate('common.save')}
          </button>
        </div>
      </div>
    </div>
  );
}
