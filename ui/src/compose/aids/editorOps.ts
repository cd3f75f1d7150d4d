// What the aids do to the composer's editor: the own text as a document range, HTML in and out
// of ranges, and the "/" word before the cursor. Outside HTML always passes the editor's intake;
// serialising goes through an inert document, never a live element.
import type { Editor } from '@tiptap/core';
import { DOMSerializer, type Fragment } from '@tiptap/pm/model';
import { TextSelection } from '@tiptap/pm/state';
import { fieldRanges, intakeHtml, normaliseHtml } from '../../editor';
import { ownTextRange } from './ownText';
import { slashMatch, type SlashMatch } from './templateSearch';

export interface OwnRange {
  to: number; // document position where the own text ends
  endKnown: boolean;
  empty: boolean; // no text and no image in it
}

export function ownRange(editor: Editor, signature: string, quote: string): OwnRange {
  const doc = editor.state.doc;
  const r = ownTextRange(editor.getHTML(), signature, quote, normaliseHtml);
  let to = doc.content.size;
  if (r.blocks !== null) {
    to = 0;
    for (let i = 0; i < Math.min(r.blocks, doc.childCount); i++) to += doc.child(i).nodeSize;
  }
  let image = false;
  doc.nodesBetween(0, to, (n) => {
    if (n.type.name === 'image') image = true;
  });
  return { to, endKnown: r.endKnown, empty: !image && !doc.textBetween(0, to, '\n', ' ').trim() };
}

export function fragmentHtml(editor: Editor, fragment: Fragment): string {
  const inert = document.implementation.createHTMLDocument('');
  const holder = inert.createElement('div');
  holder.appendChild(DOMSerializer.fromSchema(editor.schema).serializeFragment(fragment, { document: inert }));
  return holder.innerHTML;
}

export function rangeHtml(editor: Editor, from: number, to: number): string {
  return fragmentHtml(editor, editor.state.doc.slice(from, to).content);
}

export function rangeText(editor: Editor, from: number, to: number): string {
  return editor.state.doc.textBetween(from, to, '\n\n', ' ').trim();
}

// The selection as HTML, or '' when nothing is selected.
export function selectionHtml(editor: Editor): string {
  const sel = editor.state.selection;
  if (sel.empty) return '';
  return fragmentHtml(editor, sel.content().content);
}

// Outside HTML into [from, to) (a point when equal); returns where it started.
export function putHtml(editor: Editor, from: number, to: number, html: string): number {
  editor.chain().focus().insertContentAt({ from, to }, intakeHtml(html), { updateSelection: true }).run();
  return from;
}

// The first template field at or after `from`, selected; its name, or null when none.
export function selectFieldFrom(editor: Editor, from: number): boolean {
  const field = fieldRanges(editor.state.doc).find((r) => r.from >= from);
  if (!field) return false;
  const { state, view } = editor;
  view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, field.from, field.to)).scrollIntoView());
  view.focus();
  return true;
}

export interface SlashAt extends SlashMatch {
  start: number; // document position of the "/"
  end: number; // the cursor
}

// The "/word" before an empty selection in the current block.
export function slashAt(editor: Editor): SlashAt | null {
  const sel = editor.state.selection;
  if (!sel.empty) return null;
  const $from = sel.$from;
  if (!$from.parent.isTextblock) return null;
  // One character per inline leaf keeps offsets equal to positions inside the block.
  const before = $from.parent.textBetween(0, $from.parentOffset, undefined, (n) => (n.type.name === 'hardBreak' ? '\n' : '\ufffc'));
  const m = slashMatch(before);
  if (!m) return null;
  return { ...m, start: $from.start() + m.from, end: sel.from };
}
