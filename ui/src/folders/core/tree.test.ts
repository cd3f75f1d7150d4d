import { describe, expect, it } from 'vitest';
import { buildFolderTree, flattenFolderTree, folderBreadcrumbs, folderDisplayName, pruneFolderTree, type FolderInfo } from './tree';
import { folderLook } from './FolderIcon';
import { pickerOptions } from './FolderPicker';

let next = 1;
const f = (name: string, extra: Partial<FolderInfo> = {}): FolderInfo => ({ id: next++, name, path: name, delimiter: '/', role: null, selectable: true, ...extra });

const folders = [
  f('Trash', { role: 'trash' }),
  f('Klienci'),
  f('Klienci/Zażółć 10'),
  f('Klienci/Zażółć 9'),
  f('Klienci/Łódź'),
  f('INBOX', { role: 'inbox' }),
  f('Archive', { role: 'archive' }),
  f('Projekty', { selectable: false }),
  f('Projekty/Stare', { selectable: false }),
  f('Sent', { role: 'sent' }),
  f('Orphan/Child'),
];

const names = (fs: FolderInfo[]) => flattenFolderTree(buildFolderTree(fs)).map((n) => `${'  '.repeat(n.level)}${folderDisplayName(n.folder)}`);

describe('folder tree', () => {
  it('orders roles first, then names with Polish collation and numbers', () => {
    expect(names(folders)).toEqual([
      'INBOX',
      'Sent',
      'Archive',
      'Trash',
      'Child',
      'Klienci',
      '  Łódź',
      '  Zażółć 9',
      '  Zażółć 10',
      'Projekty',
      '  Stare',
    ]);
  });

  it('prunes branches without a kept folder but keeps ancestors of kept ones', () => {
    const tree = buildFolderTree(folders);
    const kept = flattenFolderTree(pruneFolderTree(tree, (x) => x.name === 'Klienci/Łódź' || x.name === 'Sent')).map((n) => n.folder.name);
    expect(kept).toEqual(['Sent', 'Klienci', 'Klienci/Łódź']);
    expect(pruneFolderTree(tree, (x) => x.selectable).some((n) => n.folder.name === 'Projekty')).toBe(false);
  });

  it('survives a parent cycle in bad data', () => {
    const a = f('A', { parentPath: 'B' });
    const b = f('B', { parentPath: 'A' });
    expect(flattenFolderTree(buildFolderTree([a, b])).length).toBe(2);
  });

  it.each([
    ['Klienci/Łódź', '/', 'Łódź', 'Klienci'],
    ['A.B.C', '.', 'C', 'A › B'],
    ['Plain', null, 'Plain', ''],
    ['Ends/', '/', 'Ends/', ''],
  ] as const)('names %s', (name, delimiter, display, crumbs) => {
    expect(folderDisplayName({ name, delimiter })).toBe(display);
    expect(folderBreadcrumbs({ name, delimiter })).toBe(crumbs);
  });
});

describe('folder icon and picker', () => {
  it.each([
    [{ role: 'inbox' }, false, 'inbox', 'accent'],
    [{ role: 'inbox', icon: 'star' }, false, 'star', null],
    [{ role: 'trash', color: 'red' }, false, 'trash', 'red'],
    [{ role: null, icon: 'nonsense', color: 'puce' }, true, 'folderOpen', null],
    [{ role: null }, false, 'folder', null],
  ] as const)('%o', (folder, expanded, icon, color) => {
    expect(folderLook(folder, expanded)).toEqual({ icon, color });
  });

  it('indents options by level and disables excluded and unselectable folders', () => {
    const opts = pickerOptions({ id: 1, email: 'a@b.pl', folders }, [folders[1].id]);
    expect(opts.find((o) => o.full === 'Klienci/Łódź')?.text).toBe('\u00a0\u00a0\u00a0Łódź');
    expect(opts.find((o) => o.full === 'Klienci')?.disabled).toBe(true);
    expect(opts.find((o) => o.full === 'Projekty')?.disabled).toBe(true);
    expect(opts.find((o) => o.full === 'INBOX')?.disabled).toBe(false);
  });
});
