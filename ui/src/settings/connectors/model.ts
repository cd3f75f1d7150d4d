// The connector editor's data: the shapes the core answers, the defaults a new connector starts
// from (a stored configuration is laid over them, so a file written by an older build still
// fills every field), when a secret must be typed, and how a request preview reads.

export type ConnectorKind = 'rest' | 'jira' | 'zeltra';

export interface Connector {
  id: number;
  kind: ConnectorKind;
  name: string;
  accountId: number | null;
  enabled: boolean;
  autoComplete: boolean;
  hasSecret: boolean;
  config: Record<string, unknown> | null;
}

export interface RestOp {
  method: string;
  path: string;
  body: string;
}

export type RestAuthKind = 'none' | 'bearer' | 'header' | 'basic';

export interface RestConfig {
  baseUrl: string;
  auth: { kind: RestAuthKind; headerName: string; username: string };
  create: RestOp;
  complete: RestOp;
  status: RestOp;
  test: RestOp;
  externalIdPointer: string;
  urlPointer: string;
  urlTemplate: string;
  statusPointer: string;
  doneValues: string[];
  priorityMap: Record<string, string>;
}

export interface JiraConfig {
  siteUrl: string;
  email: string;
  projectKey: string;
  issueType: string;
  priorityMap: Record<string, string>;
}

export interface ZeltraConfig {
  baseUrl: string;
  username: string;
  employeeId: number;
  defaultSource: 'EMA' | 'TEL' | 'SPO';
  defaultType: 'SER' | 'ULE' | 'BLA';
}

export type OperationName = 'create' | 'complete' | 'status' | 'test';
export const kOperations: OperationName[] = ['create', 'complete', 'status', 'test'];

export function restDefaults(): RestConfig {
  return {
    baseUrl: '',
    auth: { kind: 'bearer', headerName: '', username: '' },
    create: { method: 'POST', path: '', body: '{\n  "title": "{{subject}}",\n  "description": "{{summary}}",\n  "priority": "{{priority}}"\n}' },
    complete: { method: 'POST', path: '', body: '' },
    status: { method: 'GET', path: '', body: '' },
    test: { method: 'GET', path: '', body: '' },
    externalIdPointer: '/id',
    urlPointer: '',
    urlTemplate: '',
    statusPointer: '',
    doneValues: [],
    priorityMap: {},
  };
}

export function jiraDefaults(): JiraConfig {
  return { siteUrl: '', email: '', projectKey: '', issueType: 'Task', priorityMap: { '1': 'Highest', '2': 'High', '3': 'Medium', '4': 'Low', '5': 'Lowest' } };
}

export function zeltraDefaults(): ZeltraConfig {
  return { baseUrl: '', username: '', employeeId: 0, defaultSource: 'EMA', defaultType: 'SER' };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// Lays `stored` over `defaults`, one level into nested objects (the auth block and each
// operation): a stored field replaces the default only when it has the default's type, so a
// partial or older configuration keeps the defaults of what it lacks.
export function layOver<T extends object>(defaults: T, stored: unknown): T {
  if (!isObject(stored)) return defaults;
  const out: Record<string, unknown> = { ...(defaults as Record<string, unknown>) };
  for (const [k, d] of Object.entries(defaults as Record<string, unknown>)) {
    const s = stored[k];
    if (s === undefined || s === null) continue;
    if (Array.isArray(d)) {
      if (Array.isArray(s)) out[k] = s.filter((x) => typeof x === 'string');
    } else if (isObject(d)) {
      if (!isObject(s)) continue;
      // A map (priorities) has no fixed fields: take the stored one whole.
      if (k === 'priorityMap') out[k] = Object.fromEntries(Object.entries(s).filter(([, v]) => typeof v === 'string'));
      else out[k] = layOver(d, s);
    } else if (typeof s === typeof d) out[k] = s;
  }
  return out as T;
}

export function configFor(kind: ConnectorKind, stored: unknown): RestConfig | JiraConfig | ZeltraConfig {
  if (kind === 'rest') return layOver(restDefaults(), stored);
  if (kind === 'jira') return layOver(jiraDefaults(), stored);
  return layOver(zeltraDefaults(), stored);
}

// Every kind needs a token or password except a REST connector whose system takes none.
export function secretNeeded(kind: ConnectorKind, config: unknown, typed: string, stored: boolean): boolean {
  if (kind === 'rest' && isObject(config) && isObject(config.auth) && config.auth.kind === 'none') return false;
  return !typed.trim() && !stored;
}

export interface EditorState {
  kind: ConnectorKind;
  name: string;
  accountId: number | null;
  enabled: boolean;
  autoComplete: boolean;
  config: RestConfig | JiraConfig | ZeltraConfig;
  secret: string;
}

// What add, update, test and preview send: the name trimmed, no closing of tasks for Zeltra, and
// the secret only when one was typed (none keeps the stored one).
export function connectorInput(s: EditorState): Record<string, unknown> {
  const input: Record<string, unknown> = {
    kind: s.kind,
    name: s.name.trim(),
    accountId: s.accountId,
    enabled: s.enabled,
    autoComplete: s.kind === 'zeltra' ? false : s.autoComplete,
    config: s.config,
  };
  const secret = s.secret.trim();
  if (secret) input.secret = secret;
  return input;
}

export const splitDoneValues = (text: string) =>
  text
    .split(',')
    .map((x) => x.trim())
    .filter((x) => x.length > 0);

// Digits only; anything else, or nothing, is 0 (found from the login).
export function employeeIdFrom(text: string): number {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return 0;
  const n = Number(t);
  return Number.isSafeInteger(n) ? n : 0;
}

export interface PreviewRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body: string | null;
}

// The method and address, one line per header, then the body after an empty line: JSON
// pretty-printed with two spaces when it parses, else as the template made it.
export function previewText(r: PreviewRequest): string {
  const lines = [`${r.method} ${r.url}`, ...r.headers.map(([n, v]) => `${n}: ${v}`)];
  if (r.body !== null && r.body !== undefined && r.body !== '') {
    let body = r.body;
    try {
      body = JSON.stringify(JSON.parse(r.body), null, 2);
    } catch {
      // Not JSON: shown as it would be sent.
    }
    lines.push('', body);
  }
  return lines.join('\n');
}

export interface MatchSuggestion {
  ticketId: number;
  ticketSubject: string;
  companyName: string | null;
  task: { number: string; title: string; customerName: string; status: string };
  score: number;
  reasons: string[];
}

export const kMatchCheckedFrom = 70;
export const matchStartsChecked = (m: MatchSuggestion) => m.score >= kMatchCheckedFrom;
export const pairKey = (m: { ticketId: number; task: { number: string } }) => `${m.ticketId}:${m.task.number}`;

// The account a file names, found among this computer's accounts ignoring case.
export function hintedAccount<A extends { id: number; email: string }>(accounts: A[], hint: string | null | undefined): A | undefined {
  if (!hint) return undefined;
  const h = hint.trim().toLowerCase();
  return accounts.find((a) => a.email.toLowerCase() === h);
}
