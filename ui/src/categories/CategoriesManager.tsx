// The mail categories manager: a dialog over the page listing the profile's categories, each with
// its name (saved on Enter or when the field is left), colour, message count and delete with a
// question in place; a field at the bottom creates one. Every change refreshes the page-wide
// category store; a failure shows under its row.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { categories as categoriesApi } from '../api';
import { errorText } from '../api/errorText';
import { translate, translatePlural } from '../i18n';
import { categoryStore, useCategories, type Category } from '../saved';
import { pushOverlay } from '../shell/shortcuts';
import './categories.css';

export const kCategoryColors: { value: string; key: string }[] = [
  { value: '', key: 'mail.colorDefault' },
  { value: '#dc2626', key: 'mail.colorRed' },
  { value: '#ea580c', key: 'mail.colorOrange' },
  { value: '#ca8a04', key: 'mail.colorYellow' },
  { value: '#16a34a', key: 'mail.colorGreen' },
  { value: '#0d9488', key: 'mail.colorTeal' },
  { value: '#2563eb', key: 'mail.colorBlue' },
  { value: '#9333ea', key: 'mail.colorPurple' },
  { value: '#db2777', key: 'mail.colorPink' },
  { value: '#6b7280', key: 'mail.colorGray' },
];

// Whether the manager is open, page-wide, so the sidebar and the mail list open the one dialog.
let shown = false;
const listeners = new Set<() => void>();
const setShown = (v: boolean) => {
  shown = v;
  listeners.forEach((l) => l());
};
export const openCategoriesManager = () => setShown(true);

export function CategoriesManagerHost() {
  const open = useSyncExternalStore(
    (l) => (listeners.add(l), () => listeners.delete(l)),
    () => shown,
  );
  return open ? <CategoriesManager onClose={() => setShown(false)} /> : null;
}

const setDot = (color: string | null | undefined) => (el: HTMLElement | null) => {
  if (!el) return;
  if (color) el.style.setProperty('--cat', color);
  else el.style.removeProperty('--cat');
};

export function CategoriesManager({ onClose }: { onClose: () => void }) {
  const cats = useCategories();
  const [asking, setAsking] = useState<Category | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [askError, setAskError] = useState<string | null>(null);
  const card = useRef<HTMLDivElement>(null);
  const state = useRef({ busy, asking: !!asking });
  state.current = { busy, asking: !!asking };

  useEffect(() => {
    const release = pushOverlay();
    const before = document.activeElement as HTMLElement | null;
    card.current?.querySelector<HTMLElement>('.catnew input')?.focus();
    return () => {
      release();
      if (before && document.contains(before)) before.focus();
    };
  }, []);
  useEffect(() => void categoryStore.refresh(), []);

  const remove = async (c: Category) => {
    setBusy(true);
    setAskError(null);
    try {
      const n = Number(await categoriesApi.remove(c.id)) || 0;
      setNote(n > 0 ? translatePlural('mail.categoryRemovedFrom', n, { name: c.name }) : translate('mail.categoryRemoved', { name: c.name }));
      setAsking(null);
    } catch (e) {
      setAskError(errorText(e));
    }
    setBusy(false);
    void categoryStore.refresh();
  };

  const title = asking ? translate('mail.removeCategoryQ') : translate('mail.categoriesTitle');
  return (
    <div className="dlg-overlay" onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div
        className="dlg catmgr"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        ref={card}
        onKeyDown={(e) => {
          // A field's own Escape (reverting a name) stops here; otherwise Escape leaves the
          // question first, then the manager.
          if (e.key !== 'Escape' || state.current.busy) return;
          e.preventDefault();
          e.stopPropagation();
          if (state.current.asking) setAsking(null);
          else onClose();
        }}
      >
        <h2>{title}</h2>
        {asking ? (
          <>
            <div className="dlg-body">
              <p>
                <strong>{translate('mail.removeCategoryNamedQ', { name: asking.name })}</strong>
              </p>
              <p>{asking.messages > 0 ? translatePlural('mail.categoryWillVanish', asking.messages) : translate('mail.categoryUnused')}</p>
              <p>{translate('mail.categoryRulesStop')}</p>
            </div>
            {askError && <div className="err" role="alert">{askError}</div>}
            <div className="dlg-foot">
              <button type="button" className="secondary" disabled={busy} onClick={() => setAsking(null)}>
                {translate('common.cancel')}
              </button>
              <button type="button" className="primary danger" disabled={busy} onClick={() => void remove(asking)}>
                {translate('mail.removeCategory')}
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="dlg-body">
              <p className="hint">{translate('mail.categoriesIntro')}</p>
              {note && <p className="catmgr-note" role="status">{note}</p>}
              {cats.length === 0 && <p className="empty-state">{translate('mail.noCategories')}</p>}
              {cats.map((c) => (
                <CategoryRow key={c.id} category={c} onDelete={() => (setNote(null), setAskError(null), setAsking(c))} />
              ))}
              <NewCategory />
            </div>
            <div className="dlg-foot">
              <button type="button" className="primary" onClick={onClose}>
                {translate('common.done')}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

function CategoryRow({ category: c, onDelete }: { category: Category; onDelete: () => void }) {
  const [name, setName] = useState(c.name);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setName(c.name), [c.name]);
  const change = async (patch: { name: string } | { color: string }) => {
    setError(null);
    try {
      await categoriesApi.update(c.id, patch);
    } catch (e) {
      setError(errorText(e));
      if ('name' in patch) setName(c.name);
    }
    void categoryStore.refresh();
  };
  const commit = () => {
    const next = name.trim();
    if (!next || next === c.name) setName(c.name);
    else void change({ name: next });
  };
  const color = kCategoryColors.some((k) => k.value === (c.color ?? '')) ? (c.color ?? '') : '';
  return (
    <div className="catrow" data-category={c.id}>
      <span className="catrow-dot" ref={setDot(c.color)} />
      <input
        type="text"
        maxLength={40}
        value={name}
        aria-label={translate('mail.categoryNameAria', { name: c.name })}
        title={translate('mail.categoryRenameTitle')}
        onChange={(e) => setName(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            setName(c.name);
          }
        }}
      />
      <select aria-label={translate('mail.categoryColorAria', { name: c.name })} value={color} onChange={(e) => void change({ color: e.target.value })}>
        {kCategoryColors.map((k) => (
          <option key={k.key} value={k.value}>
            {translate(k.key)}
          </option>
        ))}
      </select>
      <span className="hint catrow-count" title={translate('mail.categoryCountTitle')}>
        {translatePlural('mail.categoryCount', c.messages ?? 0)}
      </span>
      <button type="button" className="icon-btn danger" title={translate('mail.removeCategoryNamed', { name: c.name })} aria-label={translate('mail.removeCategoryAria', { name: c.name })} onClick={onDelete}>
        ×
      </button>
      {error && <div className="err catrow-err">{error}</div>}
    </div>
  );
}

function NewCategory() {
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const create = async () => {
    const n = name.trim();
    if (!n || busy) return;
    setBusy(true);
    setError(null);
    try {
      await categoriesApi.create(n.slice(0, 40));
      setName('');
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(false);
    void categoryStore.refresh();
  };
  return (
    <div className="catnew">
      <input
        type="text"
        maxLength={40}
        placeholder={translate('mail.newCategory')}
        aria-label={translate('mail.newCategoryAria')}
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            void create();
          }
        }}
      />
      <button type="button" className="secondary" disabled={busy || !name.trim()} onClick={() => void create()}>
        {translate('common.add')}
      </button>
      {error && <div className="catnew-err">{error}</div>}
    </div>
  );
}
