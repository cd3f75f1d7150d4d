// The page-wide door to the composer host: any view opens a composer through `openCompose`.
import type { ComposeRequest } from './types';

let handler: ((r: ComposeRequest) => void) | null = null;
let pending: ComposeRequest | null = null;
let open = false;

export function openCompose(request: ComposeRequest): void {
  // From here to an editable editor is what opening a composer costs (see markEditable).
  performance.clearMarks?.('torvelle:compose-open');
  performance.clearMarks?.('torvelle:compose-editable');
  performance.mark?.('torvelle:compose-open');
  if (handler) handler(request);
  else pending = request;
}

// A composer is open (shown or minimised).
export const composeEditing = () => open;

export function setComposeHandler(h: ((r: ComposeRequest) => void) | null): void {
  handler = h;
  if (h && pending) {
    const r = pending;
    pending = null;
    h(r);
  }
}

export function setComposeOpen(v: boolean): void {
  open = v;
}

export function markEditable(): void {
  if (!performance.getEntriesByName?.('torvelle:compose-editable').length) performance.mark?.('torvelle:compose-editable');
}
