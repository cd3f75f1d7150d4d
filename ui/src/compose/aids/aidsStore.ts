// What the aids' two places in the composer (its toolbar and the panel under the fields) share:
// one small store per editor, so both halves of one composer see the same state.
import type { Editor } from '@tiptap/core';
import { useSyncExternalStore } from 'react';

export interface Note {
  text: string;
  bad?: boolean;
}

export interface AidsShared {
  aiOpen: boolean;
  aiFocus: number; // bumped to focus the AI field
  tplNote: Note | null;
  saveHtml: string | null; // the selection being saved as a template
}

export class AidsStore {
  private state: AidsShared = { aiOpen: false, aiFocus: 0, tplNote: null, saveHtml: null };
  private listeners = new Set<() => void>();
  get = () => this.state;
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  set(patch: Partial<AidsShared>) {
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((l) => l());
  }
}

const stores = new WeakMap<Editor, AidsStore>();
const none = new AidsStore();

export function aidsStore(editor: Editor | null): AidsStore {
  if (!editor) return none;
  let s = stores.get(editor);
  if (!s) stores.set(editor, (s = new AidsStore()));
  return s;
}

export function useAids(editor: Editor | null): [AidsShared, AidsStore] {
  const store = aidsStore(editor);
  return [useSyncExternalStore(store.subscribe, store.get, store.get), store];
}
