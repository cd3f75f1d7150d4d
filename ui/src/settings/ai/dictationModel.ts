// The dictation card's rules that need no card: the download size, the microphone list with a
// stored device that is unplugged, and which button a speech model's row carries.
import type { SpeechModel, SpeechStatus } from '../../compose/aids/speechState';

export interface Microphone {
  id: string;
  name: string;
  default?: boolean;
}

// Whole megabytes as a download page states them (bytes / 1,000,000).
export const downloadSize = (bytes: number) => `${Math.round(bytes / 1_000_000)} MB`;

// The select's options after the system default: every microphone, and the stored one kept as an
// option when it is not connected, so that the choice is not lost while it is unplugged.
export function microphoneOptions(status: Pick<SpeechStatus, 'microphone' | 'microphoneName'>, mics: readonly Microphone[]): { options: { id: string; name: string; missing: boolean }[]; missing: string | null } {
  const options = mics.map((m) => ({ id: m.id, name: m.name, missing: false }));
  const stored = status.microphone;
  if (!stored || mics.some((m) => m.id === stored)) return { options, missing: null };
  const name = status.microphoneName || stored;
  return { options: [...options, { id: stored, name, missing: true }], missing: name };
}

export type ModelAction = 'remove' | 'stop' | 'resume' | 'download';

export function modelAction(m: SpeechModel, status: SpeechStatus): ModelAction {
  if (status.download?.model === m.id) return 'stop';
  if (m.installed) return 'remove';
  return typeof m.partial === 'number' && m.partial > 0 ? 'resume' : 'download';
}

export const kSpeechLanguages: { id: string; label: string | null }[] = [
  { id: 'pl', label: 'polski' },
  { id: 'auto', label: null },
  { id: 'en', label: 'English' },
  { id: 'de', label: 'Deutsch' },
  { id: 'uk', label: 'українська' },
  { id: 'cs', label: 'čeština' },
  { id: 'sk', label: 'slovenčina' },
  { id: 'fr', label: 'français' },
  { id: 'es', label: 'español' },
  { id: 'it', label: 'italiano' },
  { id: 'ru', label: 'русский' },
];
