// Global undo from the application menu's Undo item ("app-undo"). The menu's item and Ctrl+Z
// both reach the page on some desktops, so a menu undo right after a handled key press is the
// same gesture and is dropped. With an editable field focused the field's own undo runs;
// otherwise the page's undo (the newest undoable toast, once the toast host registers it).
const kKeyEchoMs = 500;

let pageUndo: (() => void) | null = null;
let lastKeyUndo = -Infinity;

// The toast host installs the undo of its newest toast; null removes it.
export function setPageUndo(fn: (() => void) | null): void {
  pageUndo = fn;
}

// The page handled Ctrl+Z itself at `now` (milliseconds).
export function noteKeyboardUndo(now: number = Date.now()): void {
  lastKeyUndo = now;
}

interface UndoDocument {
  hasFocus(): boolean;
  activeElement: Element | null;
  execCommand(command: string): boolean;
}

function editable(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') {
    const type = ((el as HTMLInputElement).type || 'text').toLowerCase();
    return !['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'image', 'range', 'color'].includes(type);
  }
  return (el as HTMLElement).isContentEditable === true;
}

// One "app-undo" from the menu.
export function menuUndo(doc: UndoDocument = document, now: number = Date.now()): void {
  if (!doc.hasFocus()) return;
  if (now - lastKeyUndo < kKeyEchoMs) return;
  if (editable(doc.activeElement)) {
    doc.execCommand('undo');
    return;
  }
  pageUndo?.();
}
