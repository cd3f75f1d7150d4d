// The new-company and VIP-import dialogs of the Clients view.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { clients, shellOps } from '../api';
import { translate } from '../i18n';
import { pushOverlay } from '../shell/shortcuts';
import { useAction } from './common';
import { fileName, kVipShown, parseDomains, vipDoneText, vipMoreText, type VipPreview, type VipResult } from './logic';

function Modal({ title, locked, onClose, children }: { title: string; locked: boolean; onClose: () => void; children: ReactNode }) {
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  // Taken while rendering, before a field's autofocus moves the focus into the dialog.
  const opener = useRef(typeof document === 'undefined' ? null : (document.activeElement as HTMLElement | null));
  // Once per opening: a parent's re-render must not hand the focus back and forth under typing.
  useEffect(() => {
    const release = pushOverlay();
    const before = opener.current;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !lockedRef.current) {
        e.preventDefault();
        closeRef.current();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      release();
      window.removeEventListener('keydown', onKey, true);
      if (before && document.contains(before)) before.focus();
    };
  }, []);
  return (
    <div className="dlg-overlay" onMouseDown={(e) => e.target === e.currentTarget && !locked && onClose()}>
      <div className="dlg" role="dialog" aria-modal="true" aria-label={title}>
        <h2>{title}</h2>
        {children}
      </div>
    </div>
  );
}

export function NewCompanyDialog({ onClose, onCreated }: { onClose: () => void; onCreated: (id: number) => void }) {
  const [name, setName] = useState('');
  const [domains, setDomains] = useState('');
  const action = useAction();
  const create = () => {
    if (!name.trim()) return action.setError(translate('tickets.needName'));
    void action.run(async () => {
      const made = (await clients.companyCreate({ name: name.trim(), domains: parseDomains(domains) })) as { id: number };
      onCreated(made.id);
      onClose();
    });
  };
  return (
    <Modal title={translate('tickets.newCompany')} locked={action.busy} onClose={onClose}>
      <form
        className="dlg-body form-grid new-company"
        onSubmit={(e) => {
          e.preventDefault();
          create();
        }}
      >
        <label className="wide">
          <span>{translate('common.name')}</span>
          <input name="name" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="wide">
          <span>{translate('tickets.domainsOptional')}</span>
          <input name="domains" value={domains} onChange={(e) => setDomains(e.target.value)} />
          <small>{translate('tickets.domainsHintNew')}</small>
        </label>
        {action.error && <div className="err wide" role="alert">{action.error}</div>}
        <div className="dlg-foot wide">
          <button type="button" className="secondary" disabled={action.busy} onClick={onClose}>
            {translate('common.cancel')}
          </button>
          <button type="submit" className="primary" disabled={action.busy}>
            {action.busy ? translate('tickets.creating') : translate('tickets.createCompany')}
          </button>
        </div>
      </form>
    </Modal>
  );
}

export function VipImportDialog({ onClose, onDone }: { onClose: () => void; onDone: () => void }) {
  const [text, setText] = useState('');
  const [file, setFile] = useState<string | null>(null);
  const [preview, setPreview] = useState<VipPreview | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const action = useAction();
  const wait = translate('tickets.wait');

  const check = (args: { text: string } | { path: string }) =>
    action.run(async () => {
      setDone(null);
      setPreview((await clients.vipImportPreview(args)) as VipPreview);
    });
  const pick = async () => {
    const chosen = await shellOps
      .openDialog({ title: translate('tickets.vipList'), filters: [{ name: translate('tickets.addressLists'), extensions: ['txt', 'csv', 'vcf', 'plist'] }] })
      .catch(() => null);
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    setFile(path);
    await check({ path });
  };
  const count = preview ? preview.newContacts + preview.existing : 0;
  const apply = () =>
    action.run(async () => {
      const r = (await clients.vipImportApply(preview!.items)) as VipResult;
      setDone(vipDoneText(r));
      setPreview(null);
      onDone();
    });
  const more = preview ? vipMoreText(preview.items.length) : null;

  return (
    <Modal title={translate('tickets.importVip')} locked={action.busy} onClose={onClose}>
      <div className="dlg-body vip-import">
        <p>{translate('tickets.importHint')}</p>
        <label className="wide">
          <span>{translate('tickets.addresses')}</span>
          <textarea
            rows={6}
            placeholder={translate('tickets.addressesPlaceholder')}
            value={text}
            onChange={(e) => {
              setText(e.target.value);
              setPreview(null);
              setFile(null);
            }}
          />
        </label>
        <div className="row-actions">
          <button type="button" className="secondary" disabled={!text.trim() || action.busy} onClick={() => void check({ text })}>
            {action.busy ? wait : translate('tickets.checkAddresses')}
          </button>
          <button type="button" className="secondary" disabled={action.busy} onClick={() => void pick()}>
            {action.busy ? wait : translate('tickets.pickFile')}
          </button>
          {file && <span className="meta">{fileName(file)}</span>}
        </div>
        {preview && (
          <div className="vipprev">
            <p>
              {translate('tickets.previewNew')} <b>{preview.newContacts}</b> · {translate('tickets.previewExisting')} <b>{preview.existing}</b>
              {preview.alreadyVip > 0 && (
                <>
                  {' · '}
                  {translate('tickets.previewAlready')} <b>{preview.alreadyVip}</b>
                </>
              )}
              {preview.invalid > 0 && (
                <>
                  {' · '}
                  {translate('tickets.previewInvalid')} <b>{preview.invalid}</b>
                </>
              )}
            </p>
            {preview.truncated && <div className="warnbox">{translate('tickets.previewTruncated')}</div>}
            {preview.items.length === 0 ? (
              <p className="empty-state">{translate('tickets.previewNone')}</p>
            ) : (
              <ul className="vip-list">
                {preview.items.slice(0, kVipShown).map((i) => (
                  <li key={i.email}>{i.name ? `${i.name} <${i.email}>` : i.email}</li>
                ))}
              </ul>
            )}
            {more && <p className="meta">{more}</p>}
          </div>
        )}
        {done && <p className="ok-note" role="status">{done}</p>}
        {action.error && <div className="err" role="alert">{action.error}</div>}
      </div>
      <div className="dlg-foot">
        <button type="button" className="secondary" disabled={action.busy} onClick={onClose}>
          {action.busy ? wait : done ? translate('common.close') : translate('common.cancel')}
        </button>
        <button type="button" className="primary" disabled={count === 0 || action.busy} onClick={() => void apply()}>
          {action.busy ? wait : count > 0 ? translate('tickets.markVipN', { count }) : translate('tickets.markVip')}
        </button>
      </div>
    </Modal>
  );
}
