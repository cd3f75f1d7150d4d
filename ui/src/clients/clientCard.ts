// The client card's rules without a screen: what it loads for a ticket's customer (a failing
// company or contact counts as none), whom it names in its head, which people and other tickets
// it lists, and which notes it folds.
import type { CompanyData } from './CompanyDetail';
import type { ContactRow, TicketRow } from './logic';

export interface ClientCardInput {
  ticketId: number;
  companyId: number | null;
  contactId: number | null;
  clientEmail: string | null;
  clientName: string | null;
  companyName: string | null;
}

export interface ClientCardData {
  company: CompanyData | null;
  contact: ContactRow | null;
  tickets: TicketRow[];
}

export interface ClientCardApi {
  companyGet: (id: number) => Promise<unknown>;
  contactsList: (companyId: number | undefined, query: string) => Promise<unknown>;
  ticketsList: (filter: Record<string, unknown>) => Promise<unknown>;
}

const same = (a: string | null | undefined, b: string | null | undefined) => !!a && !!b && a.trim().toLowerCase() === b.trim().toLowerCase();

// The ticket's own contact among a list: by its id, else by the customer's address.
export function pickContact(list: readonly ContactRow[], contactId: number | null, email: string | null): ContactRow | null {
  return (contactId !== null ? list.find((c) => c.id === contactId) : undefined) ?? list.find((c) => same(c.email, email)) ?? null;
}

// The company when the ticket has one; the contact from its people, else looked up by address
// when the ticket has a contact; the tickets of the company, else of the contact, else none.
// Only the tickets' failure fails the card.
export async function loadClientCard(input: ClientCardInput, api: ClientCardApi): Promise<ClientCardData> {
  let company: CompanyData | null = null;
  if (input.companyId !== null) company = ((await api.companyGet(input.companyId).catch(() => null)) as CompanyData | null) ?? null;
  let contact = company ? pickContact(company.contacts ?? [], input.contactId, input.clientEmail) : null;
  if (!contact && input.contactId !== null && input.clientEmail) {
    const found = await api.contactsList(undefined, input.clientEmail.trim()).catch(() => null);
    contact = Array.isArray(found) ? pickContact(found as ContactRow[], input.contactId, input.clientEmail) : null;
  }
  let tickets: TicketRow[] = [];
  if (company) tickets = company.tickets ?? [];
  else if (input.contactId !== null) {
    const got = await api.ticketsList({ scope: 'all', contactId: input.contactId });
    tickets = Array.isArray(got) ? (got as TicketRow[]) : [];
  }
  return { company, contact, tickets };
}

export interface CardHead {
  colorKey: string;
  title: string;
  sub: string;
  vip: boolean;
}

export function cardHead(input: ClientCardInput, data: ClientCardData | undefined): CardHead {
  const email = (input.clientEmail ?? '').trim();
  const name = (input.clientName ?? '').trim();
  const companyName = (data?.company?.name ?? input.companyName ?? '').trim();
  const person = !name || same(name, email) ? email : name;
  const role = data?.contact?.role?.trim();
  return {
    colorKey: companyName || email,
    title: companyName || name || email,
    sub: companyName ? (role ? `${person} · ${role}` : person) : email,
    vip: !!data?.contact?.vip,
  };
}

export const kCardListMax = 5;

// The company's people: VIPs first, then the most recent contact; five shown.
export function cardPeople(contacts: readonly ContactRow[]): { shown: ContactRow[]; more: number } {
  const sorted = contacts.slice().sort((a, b) => Number(b.vip) - Number(a.vip) || (b.lastContactAt ?? 0) - (a.lastContactAt ?? 0) || a.id - b.id);
  return { shown: sorted.slice(0, kCardListMax), more: Math.max(0, sorted.length - kCardListMax) };
}

// The customer's other tickets, newest first; five shown.
export function otherTickets(tickets: readonly TicketRow[], ticketId: number): { shown: TicketRow[]; older: number } {
  const others = tickets.filter((t) => t.id !== ticketId).sort((a, b) => (b.lastMessageAt ?? 0) - (a.lastMessageAt ?? 0) || b.id - a.id);
  return { shown: others.slice(0, kCardListMax), older: Math.max(0, others.length - kCardListMax) };
}

export function openCount(tickets: readonly TicketRow[]): { open: number; total: number } {
  return { open: tickets.filter((t) => t.status !== 'closed').length, total: tickets.length };
}

// A note that would take more than four lines is folded to four until opened.
export const noteFolds = (text: string) => [...text].length > 220 || text.split('\n').length > 4;
