// The preview dialog: one previewable attachment at a time, with paging through the list it was
// opened from. An image is shown only as an <img> of a blob address of its bytes (so an SVG never
// runs as a document); a PDF goes through the PDF renderer, page by page as it comes into view.
import { useCallback, useEffect, useRef, useState } from 'react';
import { attachmentPreview } from '../api';
import { errorText } from '../api/errorText';
import { translate } from '../i18n';
import { pushOverlay } from '../shell/shortcuts';
import { openAttachment, saveAttachment } from './actions';
import { attachmentSize, imageDisplayType, previewKind } from './kinds';
import type { PDFDocumentLoadingTask, PDFDocumentProxy } from './pdf';
import { PdfPages } from './PdfPages';
import { imageFit, keepPointScroll, pdfZoomStep, wheelZoom } from './zoom';
import './attachments.css';

export interface PreviewItem {
  messageId: number;
  index: number;
  name: string;
  mime: string;
  size: number;
}

interface Props {
  items: PreviewItem[];
  start: number;
  onClose: () => void;
  onLoaded?: (item: PreviewItem) => void;
}

type Shown = { kind: 'loading' } | { kind: 'error'; text: string } | { kind: 'image'; url: string } | { kind: 'pdf'; doc: PDFDocumentProxy };

export function AttachmentPreviewDialog({ items, start, onClose, onLoaded }: Props) {
  const [at, setAt] = useState(() => Math.min(Math.max(0, start), Math.max(0, items.length - 1)));
  const [shown, setShown] = useState<Shown>({ kind: 'loading' });
  const [note, setNote] = useState<{ text: string; bad: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const [pdfZoom, setPdfZoom] = useState(1);
  const card = useRef<HTMLDivElement>(null);
  const item = items[at];
  const onLoadedRef = useRef(onLoaded);
  onLoadedRef.current = onLoaded;

  // Load the current item; whatever it held is released when it changes or the dialog closes.
  useEffect(() => {
    if (!item) return;
    let gone = false;
    let url: string | null = null;
    let task: PDFDocumentLoadingTask | null = null;
    setShown({ kind: 'loading' });
    setNote(null);
    setPdfZoom(1);
    const fail = (e: unknown) => !gone && setShown({ kind: 'error', text: translate('mail.previewFailed', { error: errorText(e) }) });
    (async () => {
      const bytes = (await attachmentPreview.load(item.messageId, item.index)) as unknown;
      if (gone) return;
      if (!(bytes instanceof ArrayBuffer)) throw translate('mail.previewFailed', { error: item.name });
      onLoadedRef.current?.(item);
      if (previewKind(item.name, item.mime) === 'pdf') {
        const { openPdf } = await import('./pdf');
        if (gone) return;
        task = openPdf(bytes);
        const doc = await task.promise;
        if (!gone) setShown({ kind: 'pdf', doc });
      } else {
        url = URL.createObjectURL(new Blob([bytes], { type: imageDisplayType(item.name, item.mime) }));
        setShown({ kind: 'image', url });
      }
    })().catch(fail);
    return () => {
      gone = true;
      if (url) URL.revokeObjectURL(url);
      if (task) void task.destroy();
    };
  }, [item]);

  const step = useCallback((d: number) => setAt((a) => Math.min(items.length - 1, Math.max(0, a + d))), [items.length]);

  useEffect(() => {
    const release = pushOverlay();
    const before = document.activeElement as HTMLElement | null;
    card.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      } else if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey) {
        e.preventDefault();
        step(e.key === 'ArrowLeft' ? -1 : 1);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      release();
      window.removeEventListener('keydown', onKey, true);
      if (before && document.contains(before)) before.focus();
    };
  }, [onClose, step]);

  if (!item) return null;
  const several = items.length > 1;
  const meta = [attachmentSize(item.size)];
  if (several) meta.push(translate('mail.previewCounter', { at: at + 1, count: items.length }));
  if (shown.kind === 'pdf') meta.push(translate('mail.previewPages', { count: shown.doc.numPages }));

  const download = async () => {
    setBusy(true);
    const r = await saveAttachment(item.messageId, item.index, item.name);
    setBusy(false);
    if (r.done && r.note) setNote({ text: r.note, bad: false });
    else if (!r.done && r.error) setNote({ text: r.error, bad: true });
  };
  const openInApp = async () => {
    const r = await openAttachment(item.messageId, item.index, item.name);
    if (!r.done && r.error) setNote({ text: r.error, bad: true });
  };

  return (
    <div className="pv-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="pv" role="dialog" aria-modal="true" aria-label={translate('mail.previewDialog', { name: item.name })} tabIndex={-1} ref={card}>
        <div className="pv-head">
          <div className="pv-title">
            <strong title={item.name}>{item.name}</strong>
            <span className="pv-meta">{meta.join(' · ')}</span>
          </div>
          {shown.kind === 'pdf' && (
            <div className="pv-zoom" role="group">
              <button type="button" className="secondary" aria-label={translate('mail.previewZoomOut')} title={translate('mail.previewZoomOut')} onClick={() => setPdfZoom((z) => pdfZoomStep(z, -1))}>
                −
              </button>
              <button type="button" className="secondary" title={translate('mail.previewZoomFit')} onClick={() => setPdfZoom(1)}>
                {Math.round(pdfZoom * 100)} %
              </button>
              <button type="button" className="secondary" aria-label={translate('mail.previewZoomIn')} title={translate('mail.previewZoomIn')} onClick={() => setPdfZoom((z) => pdfZoomStep(z, 1))}>
                +
              </button>
            </div>
          )}
          <button type="button" className="secondary" disabled={busy} onClick={() => void download()}>
            {busy ? translate('mail.saving') : translate('mail.previewDownload')}
          </button>
          <button type="button" className="secondary" onClick={() => void openInApp()}>
            {translate('mail.previewOpenInApp')}
          </button>
          <button type="button" className="icon-btn" aria-label={translate('mail.previewClose')} title={translate('mail.previewClose')} onClick={onClose}>
            ×
          </button>
        </div>
        {note && (
          <div className={note.bad ? 'err' : 'pv-note'} role={note.bad ? 'alert' : 'status'}>
            {note.text}
          </div>
        )}
        <div className="pv-body">
          {several && (
            <button type="button" className="pv-nav prev" disabled={at === 0} aria-label={translate('mail.previewPrev')} title={translate('mail.previewPrev')} onClick={() => step(-1)}>
              ‹
            </button>
          )}
          {shown.kind === 'loading' && <p className="pv-wait">{translate('mail.previewLoading')}</p>}
          {shown.kind === 'error' && <div className="err" role="alert">{shown.text}</div>}
          {shown.kind === 'image' && <ImageStage key={shown.url} url={shown.url} name={item.name} onError={(text) => setShown({ kind: 'error', text })} />}
          {shown.kind === 'pdf' && <PdfPages doc={shown.doc} zoom={pdfZoom} onZoomStep={(d) => setPdfZoom((z) => pdfZoomStep(z, d))} />}
          {several && (
            <button type="button" className="pv-nav next" disabled={at === items.length - 1} aria-label={translate('mail.previewNext')} title={translate('mail.previewNext')} onClick={() => step(1)}>
              ›
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

function ImageStage({ url, name, onError }: { url: string; name: string; onError: (text: string) => void }) {
  const stage = useRef<HTMLDivElement>(null);
  const img = useRef<HTMLImageElement>(null);
  const [zoom, setZoom] = useState(1);
  const [natural, setNatural] = useState<{ w: number; h: number } | null>(null);
  const [box, setBox] = useState({ w: 800, h: 600 });

  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const measure = () => setBox({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  const nw = natural?.w ?? 800;
  const nh = natural?.h ?? 600;
  const fit = imageFit(box.w, box.h, nw, nh);

  useEffect(() => {
    // Through the style object: the page's policy allows no style markup.
    if (img.current) {
      img.current.style.width = `${nw * fit * zoom}px`;
      img.current.style.height = `${nh * fit * zoom}px`;
    }
  }, [nw, nh, fit, zoom]);

  const zoomTo = (next: number, px: number, py: number) => {
    const el = stage.current;
    if (!el || next === zoom) return;
    const left = keepPointScroll(el.scrollLeft, px, zoom, next);
    const top = keepPointScroll(el.scrollTop, py, zoom, next);
    setZoom(next);
    requestAnimationFrame(() => {
      el.scrollLeft = left;
      el.scrollTop = top;
    });
  };

  return (
    <div
      className="pv-stage"
      ref={stage}
      onWheel={(e) => {
        const r = stage.current!.getBoundingClientRect();
        zoomTo(wheelZoom(zoom, e.deltaY, e.deltaMode), e.clientX - r.left, e.clientY - r.top);
      }}
    >
      <img
        ref={img}
        src={url}
        alt={name}
        className={zoom > 1 ? 'pv-img zoomed' : 'pv-img'}
        title={translate(zoom > 1 ? 'mail.previewZoomFit' : 'mail.previewZoomHint')}
        draggable={false}
        onLoad={(e) => setNatural({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
        onError={() => onError(translate('mail.previewFailed', { error: name }))}
        onClick={(e) => {
          const r = stage.current!.getBoundingClientRect();
          zoomTo(zoom > 1 ? 1 : 2.5, e.clientX - r.left, e.clientY - r.top);
        }}
      />
    </div>
  );
}
