// The Attachments view: the files of all mail, or of one account, folder or sender, as tiles with
// kind chips, search, sorting, paging, thumbnails, selection and saving. A navigation request
// with a new number resets the scope only.
import { useEffect, useMemo, useRef, useState } from 'react';
import { gallery } from '../api';
import { errorText } from '../api/errorText';
import { mailFocusSlot } from '../api/windowEvents';
import { useApp } from '../frame/AppContext';
import { translate, translatePlural } from '../i18n';
import { shortDate } from '../i18n/format';
import { Icon } from '../shell/Icon';
import { chooseFolder, largeTotalAnswer, openAttachment } from './actions';
import { clickSelect, itemKey, kGalleryKinds, kGalleryPage, parseScopeValue, scopeValue, tileState, toggleKind, type GalleryItem, type GalleryKind, type Scope } from './gallery';
import { attachmentSize, extensionBadge, previewKind, previewable } from './kinds';
import { AttachmentPreviewDialog, type PreviewItem } from './PreviewDialog';
import './attachments.css';

interface Answer {
  items: GalleryItem[];
  total: number;
  counts: Partial<Record<GalleryKind, number>>;
  hiddenInline: number;
}

const kSearchDelayMs = 250;
const kAheadPx = 400;

export function Gallery() {
  const app = useApp();
  const [scope, setScope] = useState<Scope>(app.galleryRequest.scope);
  const [kinds, setKinds] = useState<GalleryKind[]>([]);
  const [searchText, setSearchText] = useState('');
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<'date' | 'size' | 'name'>('date');
  const [reverse, setReverse] = useState(false);
  const [showInline, setShowInline] = useState(false);
  const [items, setItems] = useState<GalleryItem[]>([]);
  const [meta, setMeta] = useState<Omit<Answer, 'items'> | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [thumbs, setThumbs] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const [downloaded, setDownloaded] = useState<Set<string>>(new Set());
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [lastClicked, setLastClicked] = useState<string | null>(null);
  const [note, setNote] = useState<{ text: string; bad: boolean } | null>(null);
  const [saving, setSaving] = useState(false);
  const [preview, setPreview] = useState<{ items: PreviewItem[]; start: number } | null>(null);
  const seq = useRef(0);
  const asked = useRef(new Set<string>());
  const endRef = useRef<HTMLDivElement>(null);

  const n = app.galleryRequest.n;
  useEffect(() => setScope(app.galleryRequest.scope), [n]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const t = setTimeout(() => setSearch(searchText.trim()), kSearchDelayMs);
    return () => clearTimeout(t);
  }, [searchText]);

  const query = useMemo(() => ({ scope, kinds, search, sort, reverse, showInline }), [scope, kinds, search, sort, reverse, showInline]);

  const load = (offset: number) => {
    const mine = ++seq.current;
    setLoading(true);
    setError(null);
    gallery.list({ ...query, offset, limit: kGalleryPage }).then(
      (a: Answer) => {
        if (mine !== seq.current) return;
        setLoading(false);
        setItems((old) => (offset === 0 ? a.items : [...old, ...a.items]));
        setMeta({ total: a.total, counts: a.counts ?? {}, hiddenInline: a.hiddenInline ?? 0 });
      },
      (e: unknown) => {
        if (mine !== seq.current) return;
        setLoading(false);
        setError(translate('mail.galleryLoadFailed', { error: errorText(e) }));
      },
    );
  };

  useEffect(() => {
    setItems([]);
    setSelected(new Set());
    setLastClicked(null);
    load(0);
  }, [query]); // eslint-disable-line react-hooks/exhaustive-deps

  const more = !!meta && items.length < meta.total;
  useEffect(() => {
    const el = endRef.current;
    if (!el || !more || typeof IntersectionObserver === 'undefined') return;
    const io = new IntersectionObserver((e) => {
      if (e.some((x) => x.isIntersecting) && !loading) load(items.length);
    }, { rootMargin: `${kAheadPx}px` });
    io.observe(el);
    return () => io.disconnect();
  }, [more, loading, items.length]); // eslint-disable-line react-hooks/exhaustive-deps

  const askThumb = (i: GalleryItem) => {
    const k = itemKey(i);
    if (asked.current.has(k)) return;
    asked.current.add(k);
    gallery.thumb(i.messageId, i.index).then(
      (url: unknown) => typeof url === 'string' && setThumbs((t) => ({ ...t, [k]: url })),
      () => undefined,
    );
  };
  useEffect(() => {
    for (const i of items) if (i.kind === 'image' && (i.cached || downloaded.has(itemKey(i)))) askThumb(i);
  }, [items, downloaded]); // eslint-disable-line react-hooks/exhaustive-deps

  const markDownloaded = (i: { messageId: number; index: number }) => setDownloaded((d) => new Set(d).add(itemKey(i)));

  const asPreview = (i: GalleryItem): PreviewItem => ({ messageId: i.messageId, index: i.index, name: i.name, mime: i.mime ?? '', size: i.size });
  const open = async (i: GalleryItem) => {
    const k = itemKey(i);
    if (busy.has(k)) return;
    const shownPreviewable = items.filter((x) => previewable(x.name, x.mime ?? '', x.size));
    const at = shownPreviewable.findIndex((x) => itemKey(x) === k);
    if (at >= 0) {
      setPreview({ items: shownPreviewable.map(asPreview), start: at });
      return;
    }
    setBusy((b) => new Set(b).add(k));
    const r = await openAttachment(i.messageId, i.index, i.name);
    setBusy((b) => {
      const x = new Set(b);
      x.delete(k);
      return x;
    });
    if (r.done) markDownloaded(i);
    else if (r.error) setNote({ text: r.error, bad: true });
  };

  const chosenItems = items.filter((i) => selected.has(itemKey(i)));
  const chosenSize = chosenItems.reduce((s, i) => s + i.size, 0);
  const saveSelected = async () => {
    setSaving(true);
    setNote(null);
    try {
      const { go, allowLarge } = await largeTotalAnswer(chosenSize);
      if (!go) return;
      const dir = await chooseFolder(translate('mail.gallerySaveTitle'));
      if (!dir) return;
      const r = (await gallery.saveSelected(chosenItems.map((i) => ({ messageId: i.messageId, index: i.index })), dir, allowLarge)) as { saved: number; failed: { name: string; error: string }[] };
      const failed = r.failed ?? [];
      const text = translatePlural('mail.savedFiles', r.saved ?? 0);
      if (failed.length) setNote({ text: `${text} ${translate('mail.gallerySaveFailed', { names: failed.map((f) => `${f.name} (${f.error})`).join(', ') })}`, bad: true });
      else {
        setNote({ text, bad: false });
        setSelected(new Set());
      }
    } catch (e) {
      setNote({ text: translate('mail.saveAttachmentsFailed', { error: errorText(e) }), bad: true });
    } finally {
      setSaving(false);
    }
  };

  const scopeOptions: { value: string; label: string }[] = [{ value: 'all', label: translate('mail.galleryScopeAll') }];
  for (const a of app.accounts) scopeOptions.push({ value: `account:${a.id}`, label: translate('mail.galleryScopeAccount', { email: a.email }) });
  if (scope.kind === 'folder') {
    const f = app.accounts.flatMap((a) => a.folders).find((x) => x.id === scope.id);
    const name = f ? f.name.split(f.delimiter || '\u0000').pop() || f.name : '…';
    scopeOptions.push({ value: scopeValue(scope), label: translate('mail.galleryScopeFolder', { folder: name }) });
  } else if (scope.kind === 'person') scopeOptions.push({ value: scopeValue(scope), label: translate('mail.galleryScopePerson', { person: scope.address }) });

  const filtered = kinds.length > 0 || !!search;
  return (
    <section className="view gal" data-view="zalaczniki" aria-label={translate('mail.galleryTitle')}>
      <div className="gal-head">
        <h1 className="view-title">{translate('mail.galleryTitle')}</h1>
        {meta && <span className="gal-count">{translatePlural('mail.galleryCount', meta.total)}</span>}
      </div>
      <div className="gal-tools">
        <label>
          <span className="sr-only">{translate('mail.galleryScope')}</span>
          <select aria-label={translate('mail.galleryScope')} value={scopeValue(scope)} onChange={(e) => setScope(parseScopeValue(e.target.value))}>
            {scopeOptions.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </label>
        <input type="search" className="search" placeholder={translate('mail.gallerySearch')} aria-label={translate('mail.gallerySearch')} value={searchText} onChange={(e) => setSearchText(e.target.value)} />
        <select aria-label={translate('mail.gallerySort')} value={sort} onChange={(e) => setSort(e.target.value as typeof sort)}>
          <option value="date">{translate('mail.gallerySortDate')}</option>
          <option value="size">{translate('mail.gallerySortSize')}</option>
          <option value="name">{translate('mail.gallerySortName')}</option>
        </select>
        <button type="button" className={reverse ? 'icon-btn on' : 'icon-btn'} aria-pressed={reverse} title={translate('mail.galleryReverse')} aria-label={translate('mail.galleryReverse')} onClick={() => setReverse((r) => !r)}>
          ⇅
        </button>
      </div>
      <div className="gal-chips" role="group">
        <button type="button" className="gal-chip" aria-pressed={kinds.length === 0} onClick={() => setKinds([])}>
          {translate('mail.galleryKindAll')}
        </button>
        {kGalleryKinds.map((k) => (
          <button key={k} type="button" className="gal-chip" aria-pressed={kinds.includes(k)} onClick={() => setKinds((c) => toggleKind(c, k))}>
            {translate(`mail.galleryKind${k.charAt(0).toUpperCase()}${k.slice(1)}`)} {meta?.counts[k] ?? 0}
          </button>
        ))}
        {meta && (meta.hiddenInline > 0 || showInline) && (
          <label title={translate('mail.galleryShowInlineTitle')}>
            <input type="checkbox" checked={showInline} onChange={(e) => setShowInline(e.target.checked)} /> {translate('mail.galleryShowInline', { count: meta.hiddenInline })}
          </label>
        )}
      </div>
      {error && (
        <div className="err" role="alert">
          <span>{error}</span>
          <button type="button" className="secondary" onClick={() => load(items.length)}>
            {translate('common.retry')}
          </button>
        </div>
      )}
      {note && <div className={note.bad ? 'err' : 'gal-note'} role={note.bad ? 'alert' : 'status'}>{note.text}</div>}
      {meta && !items.length && !loading && !error && <p className="empty-state">{translate(filtered ? 'mail.galleryEmptyFiltered' : 'mail.galleryEmpty')}</p>}
      {items.length > 0 && <p className="gal-hint">{translate('mail.galleryHint')}</p>}
      <div className="gal-grid">
        {items.map((i) => {
          const k = itemKey(i);
          const state = tileState(i, busy.has(k), downloaded.has(k));
          const badge = extensionBadge(i.name);
          const stateText = translate(`mail.galleryState${state.charAt(0).toUpperCase()}${state.slice(1)}`);
          return (
            <div key={k} className={selected.has(k) ? 'gal-tile sel' : 'gal-tile'} data-key={k}>
              <input
                type="checkbox"
                className="gal-check"
                aria-label={translate('mail.gallerySelect', { name: i.name })}
                checked={selected.has(k)}
                onChange={() => undefined}
                onClick={(e) => {
                  setSelected((s) => clickSelect(items.map(itemKey), s, lastClicked, k, e.shiftKey));
                  setLastClicked(k);
                }}
              />
              <span className="gal-state" title={stateText} aria-label={stateText}>
                {state === 'busy' ? '…' : state === 'cached' ? '✓' : state === 'remote' ? '↓' : '⊘'}
              </span>
              <button type="button" className="gal-open" title={[translate('mail.galleryOpen', { name: i.name }), i.subject, stateText].filter(Boolean).join('\n')} onClick={() => void open(i)}>
                <span className="gal-thumb">
                  {thumbs[k] ? <img src={thumbs[k]} alt="" /> : <Icon name={i.kind === 'image' ? 'image' : i.kind === 'archive' ? 'archive' : 'paperclip'} size={36} />}
                  {!thumbs[k] && badge && <span className="gal-ext">{badge}</span>}
                </span>
                <span className="gal-info">
                  <span className="gal-name">{i.name}</span>
                  <span className="gal-sub">
                    {attachmentSize(i.size)} · {shortDate(i.date)}
                  </span>
                  <span className="gal-sub">{i.fromName || i.fromAddr}</span>
                </span>
              </button>
              <div className="gal-actions">
                {i.folderId !== null && (
                  <button type="button" className="link" onClick={() => {
                      mailFocusSlot.send({ folderId: i.folderId, messageId: i.messageId });
                      app.selectMail(i.folderId);
                    }}>
                    {translate('mail.galleryShowMessage')}
                  </button>
                )}
                {i.fromAddr && !(scope.kind === 'person' && scope.address === i.fromAddr.trim().toLowerCase()) && (
                  <button type="button" className="link" onClick={() => setScope({ kind: 'person', address: i.fromAddr!.trim().toLowerCase() })}>
                    {translate('mail.galleryFromPerson')}
                  </button>
                )}
              </div>
            </div>
          );
        })}
      </div>
      <div ref={endRef} />
      {more && (
        <button type="button" className="secondary" disabled={loading} onClick={() => load(items.length)}>
          {loading ? translate('common.loading') : translate('mail.galleryMore')}
        </button>
      )}
      {selected.size > 0 && (
        <div className="gal-bar" role="region">
          <span>{translate('mail.gallerySelected', { count: selected.size })}</span>
          <span>{attachmentSize(chosenSize)}</span>
          <button type="button" className="link" onClick={() => setSelected(new Set(items.map(itemKey)))}>
            {translate('mail.gallerySelectAll')}
          </button>
          <button type="button" className="link" onClick={() => setSelected(new Set())}>
            {translate('mail.galleryClearSelection')}
          </button>
          <button type="button" disabled={saving} onClick={() => void saveSelected()}>
            {saving ? translate('mail.saving') : translate('mail.gallerySaveSelected')}
          </button>
        </div>
      )}
      {preview && (
        <AttachmentPreviewDialog
          items={preview.items}
          start={preview.start}
          onClose={() => setPreview(null)}
          onLoaded={(p) => {
            markDownloaded(p);
            const g = items.find((x) => itemKey(x) === itemKey(p));
            if (g && previewKind(g.name, g.mime ?? '') === 'image') askThumb(g);
          }}
        />
      )}
    </section>
  );
}
