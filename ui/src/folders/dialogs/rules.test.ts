import { describe, expect, it } from 'vitest';
import { withLanguage } from '../../i18n';
import { defaultParent, deletionBlocked, newFolderError, newFolderFullName } from './rules';

const f = (id: number, path: string, role: string | null = null, delimiter: string | null = '/') => ({ id, name: path, path, delimiter, role });
const en = <T,>(fn: () => T) => withLanguage('en', fn);

describe('folder deletion allowed', () => {
  const all = [f(1, 'INBOX', 'inbox'), f(2, 'Archive', 'archive'), f(3, 'Work'), f(4, 'Work/Bin', 'trash'), f(5, 'Workshop'), f(6, 'inbox', null)];
  it.each([
    [1, 'The inbox can’t be deleted.'],
    [6, 'The inbox can’t be deleted.'],
    [2, 'This is a special folder (archive), so it can’t be deleted.'],
    [3, 'It contains the special folder “Bin” (trash), so this folder can’t be deleted.'],
    [5, null],
  ])('folder %i: %s', (id, reason) => {
    expect(en(() => deletionBlocked(all.find((x) => x.id === id)!, all))).toBe(reason);
  });
});

describe('new folder name', () => {
  const existing = [{ name: 'INBOX/Clients' }];
  it.each([
    ['', 'Enter a folder name.'],
    ['  ', 'Enter a folder name.'],
    ['a/b', 'The name can’t contain the separator “/”. Choose the parent folder from the list.'],
    ['50%', 'The name can’t contain * % " \\.'],
    ['say "hi"', 'The name can’t contain * % " \\.'],
    ['tab\there', 'The name can’t contain * % " \\.'],
    ['x'.repeat(195), 'The full folder name can have at most 200 characters.'],
    ['Clients', 'This folder already exists.'],
    ['clients', null],
    ['Łódź ', null],
  ])('%j under INBOX: %s', (name, error) => {
    const full = newFolderFullName(name, { name: 'INBOX', delimiter: '/' }, '/');
    expect(en(() => newFolderError(name, full, '/', existing))).toBe(error);
  });

  it('leaves the length and control characters to the server in the folder table', () => {
    expect(newFolderError('tab\there', 'INBOX/tab\there', '/', [], true)).toBeNull();
    expect(newFolderError('x'.repeat(300), 'x'.repeat(300), '/', [], true)).toBeNull();
  });

  it('counts the full name in code points', () => {
    const leaf = '😀'.repeat(194);
    expect(newFolderError(leaf, newFolderFullName(leaf, { name: 'INBOX', delimiter: '/' }, '/'), '/', [])).toBeNull();
  });

  it('builds the full name from the parent and the delimiter', () => {
    expect(newFolderFullName(' Acme ', { name: 'INBOX.Clients', delimiter: '.' }, '/')).toBe('INBOX.Clients.Acme');
    expect(newFolderFullName('Acme', null, '.')).toBe('Acme');
  });
});

describe('default parent of a new folder', () => {
  it('is INBOX when every folder lives below it', () => {
    const all = [f(1, 'INBOX'), f(2, 'INBOX.Sent'), f(3, 'inbox.Trash')];
    expect(defaultParent(all, '.')?.id).toBe(1);
  });
  it('is the top level otherwise', () => {
    expect(defaultParent([f(1, 'INBOX'), f(2, 'Sent')], '/')).toBeNull();
    expect(defaultParent([f(1, 'INBOX')], null)).toBeNull();
  });
});
