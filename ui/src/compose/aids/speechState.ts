// The window's one dictation: which field holds it, and the speech status as the core last
// reported it (read on demand, followed through "speech-changed"). Only one field dictates at a
// time; the others see it as busy.
import { useSyncExternalStore } from 'react';
import { onEvent, speech } from '../../api';
import { errorText } from '../../api/errorText';
import { holdSubscription } from '../../api/subscribe';

export interface SpeechModel {
  id: string;
  name: string;
  size: number;
  installed: boolean;
  partial?: number | boolean | null;
  note?: string | null;
}

export interface SpeechStatus {
  models: SpeechModel[];
  model: string;
  language?: string;
  ready: boolean;
  recording: boolean;
  transcribing: boolean;
  download: { model: string; received: number; total: number; preparing: boolean } | null;
  downloadError?: string | null;
  microphone?: string | null;
  microphoneName?: string | null;
  maxSeconds?: number | null;
}

interface Snapshot {
  owner: string | null;
  status: SpeechStatus | null;
  error: string | null;
}

let snap: Snapshot = { owner: null, status: null, error: null };
const listeners = new Set<() => void>();
let following: (() => void) | null = null;

function set(patch: Partial<Snapshot>) {
  snap = { ...snap, ...patch };
  listeners.forEach((l) => l());
}

function follow() {
  if (following) return;
  following = holdSubscription(() =>
    onEvent.speechChanged<SpeechStatus>((s) => {
      if (s) set({ status: s, error: null });
    }),
  );
}

export const speechState = {
  get: () => snap,
  subscribe(l: () => void) {
    listeners.add(l);
    follow();
    return () => listeners.delete(l);
  },
  // The status now; a failure (no speech in this build, say) is kept as the error.
  async refresh(): Promise<SpeechStatus | null> {
    try {
      const s = (await speech.status()) as SpeechStatus;
      set({ status: s, error: null });
      return s;
    } catch (e) {
      set({ error: errorText(e) });
      return null;
    }
  },
  // A status an action answered with, taken as the newest.
  put(status: SpeechStatus) {
    set({ status, error: null });
  },
  take(owner: string): boolean {
    if (snap.owner && snap.owner !== owner) return false;
    if (snap.owner !== owner) set({ owner });
    return true;
  },
  release(owner: string) {
    if (snap.owner === owner) set({ owner: null });
  },
};

export function useSpeechState(): Snapshot {
  return useSyncExternalStore(speechState.subscribe, speechState.get, speechState.get);
}
