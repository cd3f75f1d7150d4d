import { describe, expect, it } from 'vitest';
import { withLanguage } from '../../i18n';
import { checklistRows } from './FolderChecklist';
import { deleteDoneText, deleteReady, type DeleteCheck } from './DeleteFolderDialog';
import { inheritedPreview } from './AiInstructionsDialog';
import { gridMove } from './grid';

const check: DeleteCheck = { name: 'Clients/Acme', leaf: 'Acme', needsName: true, messages: 3, subfolders: 2, parts: [], tickets: 0, ticketMessages: 0, ticketsEmptied: 0, rules: [], closeFolder: false };

describe('delete folder button', () => {
  it.each([
    ['Acme', false, null, true],
    ['Acme ', false, null, true],
    ['acme', false, null, false],
    ['', false, null, false],
    // Moving first needs a target.
    ['Acme', true, null, false],
    ['Acme', true, 12, true],
  ])('typed %j, move %s to %s: %s', (typed, move, target, ready) => {
    expect(deleteReady(check, typed, move, target, false)).toBe(ready);
  });

  it('needs nothing typed for an empty folder, and never while running', () => {
    const empty = { ...check, needsName: false, messages: 0, subfolders: 0 };
    expect(deleteReady(empty, '', false, null, false)).toBe(true);
    expect(deleteReady(empty, '', false, null, true)).toBe(false);
  });

  it.each([
    [{ moved: true, messages: 3 }, 'Moved 3 messages to “INBOX/Keep” and deleted folder “Clients/Acme”.'],
    [{ moved: false, messages: 1 }, 'Folder “Clients/Acme” and 1 message deleted.'],
    [{ moved: true, messages: 0 }, 'Folder “Clients/Acme” deleted.'],
  ])('reports %j', (result, text) => {
    expect(withLanguage('en', () => deleteDoneText(check, result, 'INBOX/Keep'))).toBe(text);
  });
});

describe('AI instructions', () => {
  it('shows the first 300 characters of a long inherited text', () => {
    const long = 'a'.repeat(500);
    expect(inheritedPreview(long)).toBe(`${'a'.repeat(300)}…`);
    expect(inheritedPreview('short')).toBe('short');
  });
});

describe('look grid keys (25 cells, 9 a row)', () => {
  it.each([
    [0, 'ArrowLeft', 24],
    [24, 'ArrowRight', 0],
    [3, 'ArrowDown', 12],
    [20, 'ArrowDown', 2],
    [2, 'ArrowUp', 20],
    // Column 8 has no cell in the last row: one row higher.
    [8, 'ArrowUp', 17],
    [13, 'Home', 0],
    [13, 'End', 24],
  ])('from %i %s goes to %i', (from, key, to) => {
    expect(gridMove(from, 25, key)).toBe(to);
  });
});

describe('folder checklist', () => {
  const folders = [
    { id: 1, name: 'INBOX', path: 'INBOX', delimiter: '/', role: 'inbox', selectable: true },
    { id: 2, name: 'Clients', path: 'Clients', delimiter: '/', role: null, selectable: false },
    { id: 3, name: 'Clients/Acme', path: 'Clients/Acme', parentPath: 'Clients', delimiter: '/', role: null, selectable: true },
  ];
  it('lists selectable folders indented by level, flat with breadcrumbs while filtering', () => {
    expect(checklistRows(folders, '').map((r) => [r.folder.id, r.level])).toEqual([[1, 0], [3, 1]]);
    expect(checklistRows(folders, 'ACME').map((r) => [r.folder.id, r.level, r.crumbs])).toEqual([[3, 0, 'Clients']]);
    expect(checklistRows(folders, 'zzz')).toEqual([]);
  });
});
