// The add-account form's rules without the page: the default ports of each security, the port
// kept or replaced when the security changes, the address that may be looked up and whether a
// lookup may overwrite the servers, and the warning for a password sent unencrypted.

export type Security = 'tls' | 'starttls' | 'none';
export type ServerKind = 'imap' | 'smtp';

const kDefaults: Record<ServerKind, Record<Security, number>> = {
  imap: { tls: 993, starttls: 143, none: 143 },
  smtp: { tls: 465, starttls: 587, none: 25 },
};

export const defaultPort = (kind: ServerKind, security: Security) => kDefaults[kind][security];

// The port after a change of the security: the new default only when the port still is the
// previous security's default, so a port the user typed stays.
export function portAfterSecurity(kind: ServerKind, before: Security, after: Security, port: number): number {
  return port === defaultPort(kind, before) ? defaultPort(kind, after) : port;
}

// The lower-case domain of an address fit for the lookup, or null.
export function lookupDomain(address: string): string | null {
  const m = /^[^@\s]+@([^@\s]+\.[^@\s]+)$/.exec(address.trim());
  return m ? m[1].toLowerCase() : null;
}

// A lookup runs unless it is for the same domain as the last one and the user has edited the
// user name or a server field since then (that edit must not be overwritten).
export function lookupAllowed(domain: string, lastDomain: string | null, editedSince: boolean): boolean {
  return !(domain === lastDomain && editedSince);
}

export const kLocalHosts = ['localhost', '127.0.0.1'];

// Security None for another host sends the password across the network in clear text.
export function clearTextWarning(host: string, security: Security): boolean {
  return security === 'none' && host.trim() !== '' && !kLocalHosts.includes(host.trim().toLowerCase());
}

export interface AddFields {
  name: string;
  email: string;
  username: string;
  password: string;
  imapHost: string;
  imapPort: number;
  imapSecurity: Security;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: Security;
}

export const kEmptyAdd: AddFields = {
  name: '',
  email: '',
  username: '',
  password: '',
  imapHost: '',
  imapPort: 993,
  imapSecurity: 'tls',
  smtpHost: '',
  smtpPort: 465,
  smtpSecurity: 'tls',
};

const portOk = (p: number) => Number.isInteger(p) && p >= 1 && p <= 65535;

// What still keeps the form from being submitted, in the form's order; the server fields among
// them are in the server box.
export type MissingField = 'name' | 'email' | 'password' | 'username' | 'imapHost' | 'imapPort' | 'smtpHost' | 'smtpPort';
export const kServerBoxFields: readonly MissingField[] = ['username', 'imapHost', 'imapPort', 'smtpHost', 'smtpPort'];
export function missingFields(f: AddFields): MissingField[] {
  const missing: [MissingField, boolean][] = [
    ['name', !f.name.trim()],
    ['email', !f.email.trim()],
    ['password', !f.password],
    ['username', !f.username.trim()],
    ['imapHost', !f.imapHost.trim()],
    ['imapPort', !portOk(f.imapPort)],
    ['smtpHost', !f.smtpHost.trim()],
    ['smtpPort', !portOk(f.smtpPort)],
  ];
  return missing.filter(([, m]) => m).map(([k]) => k);
}

export const canSubmit = (f: AddFields): boolean => missingFields(f).length === 0;

// The input of account_add: text fields trimmed, the password as typed.
export function addInput(f: AddFields) {
  return {
    name: f.name.trim(),
    email: f.email.trim(),
    username: f.username.trim(),
    password: f.password,
    imapHost: f.imapHost.trim(),
    imapPort: f.imapPort,
    imapSecurity: f.imapSecurity,
    smtpHost: f.smtpHost.trim(),
    smtpPort: f.smtpPort,
    smtpSecurity: f.smtpSecurity,
  };
}
