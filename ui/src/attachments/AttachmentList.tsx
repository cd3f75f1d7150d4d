// The attachments under a message: one pill per file (open or preview, and save), and "Save
// All…" when there are several. Files are fetched only when opened or saved.
import { useState } from 'react';
import { translate } from '../i18n';
import { openAttachment, saveAll, saveAttachment, type Outcome } from './actions';
import { attachmentSize, previewable } from './kinds';
import { AttachmentPreviewDialog, type PreviewItem } from './PreviewDialog';
import './attachments.css';

export interface MessageAttachment {
  name: string;
  mime: string;
  size: number;
}

export interface AttachmentListProps {
  accountId: number;
  messageId: number;
  attachments: MessageAttachment[];
  // Opens the preview elsewhere; without it the list shows its own preview dialog.
  onPreview?: (items: PreviewItem[], start: number) => void;
}

export function AttachmentList({ messageId, attachments, onPreview }: AttachmentListProps) {
  const [busy, setBusy] = useState<Set<number>>(new Set());
  const [savingAll, setSavingAll] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [errors, setErrors] = useState<string[]>([]);
  const [preview, setPreview] = useState<{ items: PreviewItem[]; start: number } | null>(null);
  if (!attachments.length) return null;

  const items: PreviewItem[] = attachments.map((a, index) => ({ messageId, index, name: a.name, mime: a.mime, size: a.size }));
  const previewItems = items.filter((i) => previewable(i.name, i.mime, i.size));

  const run = async (index: number, action: () => Promise<Outcome>) => {
    if (busy.has(index)) return;
    setBusy((b) => new Set(b).add(index));
    const r = await action();
    setBusy((b) => {
      const n = new Set(b);
      n.delete(index);
      return n;
    });
    if (r.done && r.note) setNote(r.note);
    if (!r.done && r.error) setErrors((e) => [...e, r.error!]);
  };

  const open = (i: PreviewItem) => {
    if (busy.has(i.index)) return;
    const at = previewItems.findIndex((p) => p.index === i.index);
    if (at >= 0) {
      if (onPreview) onPreview(previewItems, at);
      else setPreview({ items: previewItems, start: at });
      return;
    }
    void run(i.index, () => openAttachment(messageId, i.index, i.name));
  };

  const total = attachments.reduce((s, a) => s + (a.size || 0), 0);
  return (
    <div className="atts">
      {items.map((i) => {
        const canPreview = previewItems.some((p) => p.index === i.index);
        return (
          <span key={i.index} className={busy.has(i.index) ? 'att busy' : 'att'} aria-busy={busy.has(i.index) || undefined}>
            <button type="button" className="att-open" title={canPreview ? translate('mail.previewShow') : translate('mail.openMime', { mime: i.mime })} onClick={() => open(i)}>
              {i.name} · {attachmentSize(i.size)}
            </button>
            <button
              type="button"
              className="att-save"
              title={translate('mail.saveEllipsis')}
              aria-label={translate('mail.saveNamed', { name: i.name })}
              onClick={() => void run(i.index, () => saveAttachment(messageId, i.index, i.name))}
            >
              ↓
            </button>
          </span>
        );
      })}
      {attachments.length > 1 && (
        <button
          type="button"
          className="secondary att-all"
          disabled={savingAll}
          onClick={async () => {
            setSavingAll(true);
            const r = await saveAll(messageId, total);
            setSavingAll(false);
            if (r.done && r.note) setNote(r.note);
            if (!r.done && r.error) setErrors((e) => [...e, r.error!]);
          }}
        >
          {savingAll ? translate('mail.saving') : translate('mail.saveAll')}
        </button>
      )}
      {note && <span className="att-note" role="status">{note}</span>}
      {errors.map((e, n) => (
        <div key={n} className="att-errs" role="alert">
          {e}
        </div>
      ))}
      {preview && <AttachmentPreviewDialog items={preview.items} start={preview.start} onClose={() => setPreview(null)} />}
    </div>
  );
}
