// The template-field mark: a field a filled template had no data for, shown as its placeholder in
// square brackets. Tab and Shift+Tab jump between such fields; a field whose text is no longer a
// bracketed placeholder loses its mark; outgoing HTML keeps only the text.
import { Mark, mergeAttributes } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, TextSelection } from '@tiptap/pm/state';

export const kFieldText = /^\[[^\]]*\]$/;

export interface FieldRange {
  from: number;
  to: number;
  field: string;
  text: string;
}

// The marked ranges of a document in order; neighbouring text nodes of one field join.
export function fieldRanges(doc: PmNode, markName = 'templateField'): FieldRange[] {
  const out: FieldRange[] = [];
  doc.descendants((node, pos) => {
    if (!node.isText) return;
    const mark = node.marks.find((m) => m.type.name === markName);
    if (!mark) return;
    const field = String(mark.attrs.field ?? '');
    const last = out[out.length - 1];
    if (last && last.to === pos && last.field === field) {
      last.to = pos + node.nodeSize;
      last.text += node.text ?? '';
    } else out.push({ from: pos, to: pos + node.nodeSize, field, text: node.text ?? '' });
  });
  return out;
}

// The range Tab (or Shift+Tab) goes to from the selection, wrapping around.
export function nextField(ranges: FieldRange[], from: number, to: number, back: boolean): FieldRange | null {
  if (!ranges.length) return null;
  if (back) {
    for (let i = ranges.length - 1; i >= 0; i--) if (ranges[i].to <= from && !(ranges[i].from === from && ranges[i].to === to)) return ranges[i];
    return ranges[ranges.length - 1];
  }
  for (const r of ranges) if (r.from >= to && !(r.from === from && r.to === to)) return r;
  return ranges[0];
}

export const TemplateField = Mark.create({
  name: 'templateField',
  inclusive: false,
  excludes: '',
  addAttributes() {
    return {
      field: {
        default: '',
        parseHTML: (el) => el.getAttribute('data-tpl-field') ?? '',
        renderHTML: (attrs) => ({ 'data-tpl-field': attrs.field }),
      },
    };
  },
  parseHTML() {
    return [{ tag: 'mark[data-tpl-field]' }];
  },
  renderHTML({ HTMLAttributes }) {
    return ['mark', mergeAttributes(HTMLAttributes, { class: 'tpl-field' }), 0];
  },
  addKeyboardShortcuts() {
    const jump = (back: boolean) => () => {
      const { state, view } = this.editor;
      const target = nextField(fieldRanges(state.doc, this.name), state.selection.from, state.selection.to, back);
      if (!target) return false;
      view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, target.from, target.to)).scrollIntoView());
      return true;
    };
    return { Tab: jump(false), 'Shift-Tab': jump(true) };
  },
  addProseMirrorPlugins() {
    const name = this.name;
    return [
      new Plugin({
        key: new PluginKey('templateFieldCleanup'),
        appendTransaction: (trs, _old, state) => {
          if (!trs.some((t) => t.docChanged)) return null;
          const stale = fieldRanges(state.doc, name).filter((r) => !kFieldText.test(r.text));
          if (!stale.length) return null;
          const tr = state.tr;
          for (const r of stale) tr.removeMark(r.from, r.to, state.schema.marks[name]);
          return tr;
        },
      }),
    ];
  },
});
