// The Zeltra create dialog: the customer (suggested from the ticket's company, searchable), its
// contact (suggested once the customer is chosen), the request and task types, the subject, the
// due date, urgency, the description and the entry date, sent as one form.
import { useEffect, useRef, useState } from 'react';
import { connectors } from '../../../api';
import { errorText } from '../../../api/errorText';
import { translate } from '../../../i18n';
import { customerLine, filterCustomers, fromField, ticketFrom, toField, type Customer } from './model';

export interface PrepareData {
  customers: Customer[];
  customerId: number | null;
  customerReason: string;
  companyName: string;
  clientName: string;
  clientEmail: string;
  sources: [string, string][];
  types: [string, string][];
  form: { customerId: number; contactId: number | null; source: string; taskType: string; subject: string; due: string; urgent: boolean; body: string; enteredAt: string };
}

const sourceLabel = (code: string, fallback: string) => (code === 'EMA' ? translate('settings.zeltraSrcEmail') : code === 'TEL' ? translate('settings.zeltraSrcPhone') : code === 'SPO' ? translate('settings.zeltraSrcMeeting') : fallback);
const typeLabel = (code: string, fallback: string) => (code === 'SER' ? translate('settings.zeltraTypeService') : code === 'ULE' ? translate('settings.zeltraTypeImprovement') : code === 'BLA' ? translate('settings.zeltraTypeBug') : fallback);

function Choice({ label, value, options, onChange }: { label: string; value: string; options: [string, string][]; onChange: (v: string) => void }) {
  return (
    <div className="zeltra-field">
      <span>{label}</span>
      <span className="seg" role="group" aria-label={label}>
        {options.map(([code, text]) => (
          <button key={code} type="button" className={code === value ? 'secondary on' : 'secondary'} aria-pressed={code === value} onClick={() => onChange(code)}>
            {text}
          </button>
        ))}
      </span>
    </div>
  );
}

export function ZeltraTaskCreate({ ticketId, connectorId, connectorName, data, onDone, onClose }: { ticketId: number; connectorId: number; connectorName: string; data: PrepareData; onDone: () => void; onClose: () => void }) {
  const [f, setF] = useState(data.form);
  const [query, setQuery] = useState('');
  const [contacts, setContacts] = useState<{ id: number; label: string }[]>([]);
  const [contactsState, setContactsState] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  const set = (p: Partial<PrepareData['form']>) => setF((x) => ({ ...x, ...p }));

  const loadContacts = (customerId: number, keep: number | null) => {
    const mine = ++seq.current;
    setContacts([]);
    if (!customerId) return;
    setContactsState(translate('settings.zeltraLoadingContacts'));
    connectors.zeltraContacts(ticketId, connectorId, customerId).then(
      (r: { contacts: { id: number; label: string }[]; contactId: number | null }) => {
        if (mine !== seq.current) return;
        setContactsState(null);
        setContacts(r.contacts ?? []);
        set({ contactId: keep ?? r.contactId ?? null });
      },
      (e: unknown) => mine === seq.current && setContactsState(translate('settings.zeltraContactsFailed', { error: errorText(e) })),
    );
  };
  useEffect(() => {
    if (f.customerId) loadContacts(f.customerId, f.contactId);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const choose = (customerId: number) => {
    set({ customerId, contactId: null });
    loadContacts(customerId, null);
  };
  const shown = filterCustomers(data.customers ?? [], query, f.customerId);
  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      await connectors.sendToZeltra(ticketId, connectorId, { ...f, subject: f.subject.trim() });
      onDone();
    } catch (e) {
      setError(translate('settings.zeltraCreateFailed', { error: errorText(e) }));
      setBusy(false);
    }
  };
  const from = ticketFrom(data.companyName ?? '', data.clientName ?? '', data.clientEmail ?? '');
  const suggested = data.customerId !== null && data.customerId !== undefined && f.customerId === data.customerId;
  return (
    <form className="zeltra-form" onSubmit={(e) => e.preventDefault()}>
      <h4>{translate('settings.zeltraNewTask', { name: connectorName })}</h4>
      {from && <p className="hint">{translate('settings.zeltraTicketFrom', { who: from })}</p>}
      <div className="zeltra-field">
        <span>{translate('settings.zeltraCustomer')}</span>
        <input type="search" aria-label={translate('settings.zeltraSearchCustomer')} placeholder={translate('settings.zeltraSearchCustomer')} value={query} onChange={(e) => setQuery(e.target.value)} />
        <select aria-label={translate('settings.zeltraCustomer')} data-field="customer" size={Math.min(6, Math.max(2, shown.length))} value={f.customerId ? String(f.customerId) : ''} onChange={(e) => choose(Number(e.target.value))}>
          {shown.map((c) => (
            <option key={c.id} value={String(c.id)}>
              {customerLine(c)}
            </option>
          ))}
        </select>
        <p className="hint">{suggested ? translate('settings.zeltraSuggestion', { reason: data.customerReason }) : !f.customerId ? translate('settings.zeltraPickCustomer') : ''}</p>
      </div>
      <label className="zeltra-field">
        <span>{translate('settings.zeltraContact')}</span>
        <select data-field="contact" value={f.contactId === null ? '' : String(f.contactId)} onChange={(e) => set({ contactId: e.target.value === '' ? null : Number(e.target.value) })}>
          <option value="">{translate('settings.zeltraNoContact')}</option>
          {contacts.map((c) => (
            <option key={c.id} value={String(c.id)}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
      {contactsState && <p className="hint">{contactsState}</p>}
      <Choice label={translate('settings.zeltraSource')} value={f.source} options={(data.sources ?? []).map(([c, l]) => [c, sourceLabel(c, l)])} onChange={(source) => set({ source })} />
      <Choice label={translate('settings.zeltraTaskType')} value={f.taskType} options={(data.types ?? []).map(([c, l]) => [c, typeLabel(c, l)])} onChange={(taskType) => set({ taskType })} />
      <label className="zeltra-field">
        <span>{translate('settings.zeltraSubject')}</span>
        <input type="text" data-field="subject" value={f.subject} onChange={(e) => set({ subject: e.target.value })} />
      </label>
      <label className="zeltra-field">
        <span>{translate('settings.zeltraDue')}</span>
        <input type="datetime-local" value={toField(f.due, false)} onChange={(e) => set({ due: fromField(e.target.value, false) })} />
      </label>
      <label className="setswitch">
        <input type="checkbox" role="switch" checked={f.urgent} onChange={(e) => set({ urgent: e.target.checked })} />
        <span>{translate('settings.zeltraUrgent')}</span>
      </label>
      <label className="zeltra-field">
        <span>{translate('settings.zeltraBody')}</span>
        <textarea rows={8} value={f.body} onChange={(e) => set({ body: e.target.value })} />
      </label>
      <p className="hint">{translate('settings.zeltraBodyHint')}</p>
      <label className="zeltra-field">
        <span>{translate('settings.zeltraEnteredAt')}</span>
        <input type="datetime-local" value={toField(f.enteredAt, false)} onChange={(e) => set({ enteredAt: fromField(e.target.value, false) })} />
      </label>
      <p className="hint">{translate('settings.zeltraEnteredAtHint')}</p>
      <p className="hint">{translate('settings.zeltraStartLater')}</p>
      {error && (
        <div className="err" role="alert">
          {error}
        </div>
      )}
      <div className="zeltra-actions">
        <button type="button" className="primary" data-action="create" disabled={busy || !f.customerId || !f.subject.trim()} onClick={() => void create()}>
          {busy ? translate('settings.zeltraCreating') : translate('settings.zeltraCreate')}
        </button>
        <button type="button" onClick={onClose}>
          {translate('common.cancel')}
        </button>
      </div>
    </form>
  );
}
