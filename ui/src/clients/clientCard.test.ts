import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../api', () => ({ clients: {}, core: {}, person: {}, onEvent: {}, diag: { note: () => undefined } }));
const { withLanguage } = await import('../i18n');
const { ClientCardBody } = await import('./ClientCard');
const { cardHead, cardPeople, loadClientCard, noteFolds, otherTickets } = await import('./clientCard');
type Input = import('./clientCard').ClientCardInput;
type Contact = import('./logic').ContactRow;
type Ticket = import('./logic').TicketRow;

const input = (over: Partial<Input> = {}): Input => ({ ticketId: 10, companyId: null, contactId: null, clientEmail: 'ewa@acme.example', clientName: 'Ewa Kos', companyName: null, ...over });
const contact = (id: number, over: Partial<Contact> = {}): Contact => ({
  id,
  name: `P${id}`,
  email: `p${id}@acme.example`,
  role: null,
  phone: null,
  notes: null,
  defaultPriority: null,
  vip: false,
  ignored: false,
  companyId: 3,
  companyName: 'Acme',
  domain: 'acme.example',
  openTickets: 0,
  totalTickets: 0,
  lastContactAt: null,
  ...over,
});
const ticket = (id: number, lastMessageAt: number, status = 'open'): Ticket => ({ id, subject: `T${id}`, priority: 3, status, lastMessageAt });
const company = (contacts: Contact[], tickets: Ticket[], over = {}) => ({ id: 3, name: 'Acme', domains: ['acme.example'], contacts, tickets, phone: null, website: null, notes: null, ...over });

function api(answers: { company?: unknown; contacts?: unknown; tickets?: unknown }) {
  const calls: string[] = [];
  const reply = (name: string, v: unknown) => {
    calls.push(name);
    return v instanceof Error ? Promise.reject(v.message) : Promise.resolve(v);
  };
  return {
    calls,
    api: {
      companyGet: (id: number) => reply(`company ${id}`, answers.company),
      contactsList: (_: number | undefined, q: string) => reply(`contacts ${q}`, answers.contacts),
      ticketsList: (f: Record<string, unknown>) => reply(`tickets ${JSON.stringify(f)}`, answers.tickets),
    },
  };
}

describe('what the client card loads', () => {
  it('takes the contact and the tickets from the ticket’s company', async () => {
    const own = contact(5, { email: 'EWA@acme.example' });
    const a = api({ company: company([contact(4), own], [ticket(10, 5)]) });
    const got = await loadClientCard(input({ companyId: 3 }), a.api);
    expect(got.contact?.id).toBe(5);
    expect(got.tickets.map((t) => t.id)).toEqual([10]);
    expect(a.calls).toEqual(['company 3']);
  });

  it('counts a failing company as none and finds the contact by address, then its tickets', async () => {
    const a = api({ company: new Error('gone'), contacts: [contact(8), contact(9, { email: 'ewa@acme.example' })], tickets: [ticket(10, 5), ticket(11, 6)] });
    const got = await loadClientCard(input({ companyId: 3, contactId: 9 }), a.api);
    expect(got.company).toBeNull();
    expect(got.contact?.id).toBe(9);
    expect(got.tickets).toHaveLength(2);
    expect(a.calls).toEqual(['company 3', 'contacts ewa@acme.example', 'tickets {"scope":"all","contactId":9}']);
  });

  it('counts a failing contact lookup as none and still loads the contact’s tickets', async () => {
    const a = api({ contacts: new Error('locked'), tickets: [] });
    const got = await loadClientCard(input({ contactId: 9 }), a.api);
    expect(got).toEqual({ company: null, contact: null, tickets: [] });
    expect(a.calls).toContain('tickets {"scope":"all","contactId":9}');
  });

  it('asks nothing for a customer without company or contact, and fails with the tickets', async () => {
    const none = api({});
    expect(await loadClientCard(input(), none.api)).toEqual({ company: null, contact: null, tickets: [] });
    expect(none.calls).toEqual([]);
    await expect(loadClientCard(input({ contactId: 9 }), api({ contacts: [], tickets: new Error('busy') }).api)).rejects.toBe('busy');
  });
});

describe('the client card’s head', () => {
  const withData = (c: Partial<Contact> | null, companyName: string | null) => ({ company: companyName ? (company([], [], { name: companyName }) as never) : null, contact: c ? contact(5, c) : null, tickets: [] });
  it.each([
    ['a company names the person and role under it', input(), withData({ role: 'CFO', vip: true }, 'Acme'), { colorKey: 'Acme', title: 'Acme', sub: 'Ewa Kos · CFO', vip: true }],
    ['a person whose name is the address shows the address once', input({ clientName: 'EWA@acme.example' }), withData({}, 'Acme'), { colorKey: 'Acme', title: 'Acme', sub: 'ewa@acme.example', vip: false }],
    ['without a company the name heads and the address follows', input(), withData(null, null), { colorKey: 'ewa@acme.example', title: 'Ewa Kos', sub: 'ewa@acme.example', vip: false }],
    ['the ticket’s company name stands in while the company loads', input({ companyName: 'Acme' }), undefined, { colorKey: 'Acme', title: 'Acme', sub: 'Ewa Kos', vip: false }],
  ])('%s', (_, i, data, want) => expect(cardHead(i, data)).toEqual(want));
});

describe('the client card’s lists', () => {
  it('lists VIPs first, then the most recent contact, five of them', () => {
    const list = [contact(1, { lastContactAt: 50 }), contact(2, { lastContactAt: 90 }), contact(3, { vip: true, lastContactAt: 10 }), contact(4), contact(5, { lastContactAt: 70 }), contact(6, { lastContactAt: 60 }), contact(7, { vip: true })];
    const p = cardPeople(list);
    expect(p.shown.map((c) => c.id)).toEqual([3, 7, 2, 5, 6]);
    expect(p.more).toBe(2);
  });

  it('lists the other tickets newest first, five of them', () => {
    const o = otherTickets([ticket(10, 99), ...[1, 2, 3, 4, 5, 6, 7].map((n) => ticket(n, n * 10))], 10);
    expect(o.shown.map((t) => t.id)).toEqual([7, 6, 5, 4, 3]);
    expect(o.older).toBe(2);
  });

  it.each([
    ['a', false],
    ['x'.repeat(220), false],
    ['x'.repeat(221), true],
    ['1\n2\n3\n4', false],
    ['1\n2\n3\n4\n5', true],
    ['😀'.repeat(220), false],
  ])('folds a note of %j: %s', (text, folds) => expect(noteFolds(text)).toBe(folds));
});

describe('the client card’s body', () => {
  const actions = { openTicket: () => undefined, openCompany: () => undefined, openContact: () => undefined, openPerson: () => undefined };
  const render = (i: Input, data: Parameters<typeof ClientCardBody>[0]['data']) => withLanguage('en', () => renderToStaticMarkup(createElement(ClientCardBody, { input: i, data, actions, now: 100_000 })));

  it('shows the company, both phones, the people with the own contact in bold, and the other tickets', () => {
    const own = contact(5, { email: 'ewa@acme.example', name: 'Ewa Kos', phone: '111', role: 'CFO', notes: 'Call after 10.' });
    const people = [own, contact(6, { vip: true }), ...[7, 8, 9, 10, 11].map((n) => contact(n))];
    const html = render(input({ companyId: 3, contactId: 5 }), { company: company(people, [ticket(10, 5), ticket(12, 9, 'closed')], { phone: '222', website: 'acme.example', notes: 'Pays late.' }) as never, contact: own, tickets: [ticket(10, 5), ticket(12, 9, 'closed')] });
    expect(html).toContain('>Acme</button>');
    expect(html).toContain('111');
    expect(html).toContain('222');
    expect(html).toContain('1 open of 2');
    expect(html).toMatch(/<b>Ewa Kos · CFO<\/b>/);
    expect(html).toContain('People · 7');
    expect(html).toContain('and 2 more');
    expect(html).toMatch(/Company: <\/span><span class="cc-note-text">Pays late\./);
    expect(html).toContain('data-ticket="12"');
    expect(html).not.toContain('data-ticket="10"');
    expect(html).toContain('Open in Clients');
  });

  it('says so for the client’s only ticket and leaves out what is unknown', () => {
    const html = render(input(), { company: null, contact: null, tickets: [ticket(10, 5)] });
    expect(html).toContain('This is the client’s only ticket.');
    expect(html).not.toContain('People');
    expect(html).not.toContain('Open in Clients');
    expect(html).not.toContain('Phone');
  });
});
