import { afterEach, describe, expect, it } from 'vitest';
import { menuUndo, noteKeyboardUndo, setPageUndo } from './undo';

function doc(focused: boolean, active: Partial<HTMLElement> | null) {
  const commands: string[] = [];
  return {
    commands,
    hasFocus: () => focused,
    activeElement: active as Element | null,
    execCommand: (c: string) => {
      commands.push(c);
      return true;
    },
  };
}

describe('menu undo', () => {
  afterEach(() => setPageUndo(null));

  it('undoes in the focused field, else on the page, and only in a focused window', () => {
    let pageUndos = 0;
    setPageUndo(() => pageUndos++);
    const cases = [
      { name: 'text field', d: doc(true, { tagName: 'INPUT', type: 'text' } as Partial<HTMLInputElement>), field: 1, page: 0 },
      { name: 'text area', d: doc(true, { tagName: 'TEXTAREA' }), field: 1, page: 0 },
      { name: 'rich editor', d: doc(true, { tagName: 'DIV', isContentEditable: true }), field: 1, page: 0 },
      { name: 'check box', d: doc(true, { tagName: 'INPUT', type: 'checkbox' } as Partial<HTMLInputElement>), field: 0, page: 1 },
      { name: 'nothing focused', d: doc(true, null), field: 0, page: 1 },
      { name: 'window without focus', d: doc(false, { tagName: 'TEXTAREA' }), field: 0, page: 0 },
    ];
    for (const c of cases) {
      pageUndos = 0;
      menuUndo(c.d, 10_000);
      expect({ name: c.name, field: c.d.commands.length, page: pageUndos }).toEqual({
        name: c.name,
        field: c.field,
        page: c.page,
      });
    }
  });

  it('drops the menu echo of a key press the page handled', () => {
    let pageUndos = 0;
    setPageUndo(() => pageUndos++);
    noteKeyboardUndo(50_000);
    menuUndo(doc(true, null), 50_400);
    expect(pageUndos).toBe(0);
    menuUndo(doc(true, null), 50_500);
    expect(pageUndos).toBe(1);
  });
});
