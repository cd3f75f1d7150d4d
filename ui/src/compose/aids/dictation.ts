// The pure parts of dictation: where the recognised text goes in a field, which failures are a
// cancellation rather than an error, and the recording bar's figures.

// The texts a cancelled recording, transcription or suggestion ends with, in every interface
// language the core speaks (Polish, English, and German through its translation table).
const kCancelledTexts = new Set(['Przerwano.', 'Cancelled.', 'Canceled.', 'Stopped.', 'Abgebrochen.', 'Angehalten.']);

export function isCancelledText(text: string): boolean {
  return kCancelledTexts.has(text.trim());
}

export interface Insertion {
  value: string;
  caret: number;
}

// The recognised text put in place of the remembered selection [start, end), with a space before
// it unless white space precedes, and after it unless white space or closing punctuation follows.
export function insertDictated(value: string, start: number, end: number, text: string): Insertion {
  const s = Math.max(0, Math.min(start, value.length));
  const e = Math.max(s, Math.min(end, value.length));
  const before = value.slice(0, s);
  const after = value.slice(e);
  const t = text.trim();
  if (!t) return { value, caret: e };
  const lead = before && !/\s$/u.test(before) ? ' ' : '';
  const trail = after && !/^[\s.,;:!?)]/u.test(after) ? ' ' : '';
  const inserted = lead + t + trail;
  return { value: before + inserted + after, caret: before.length + lead.length + t.length + trail.length };
}

// m:ss
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The level meter's width in percent.
export function meterPercent(level: number): number {
  return Math.min(100, Math.round(Math.sqrt(Math.max(0, level)) * 100));
}

// Seconds left to show in the last 15 seconds of a recording, else null.
export function secondsLeft(seconds: number, maxSeconds: number | null | undefined): number | null {
  const max = maxSeconds && maxSeconds > 0 ? maxSeconds : 120;
  const left = Math.ceil(max - seconds);
  return left <= 15 ? Math.max(0, left) : null;
}

// A download's bar: floor(received / total × 100), 100 while the model is prepared.
export function downloadPercent(received: number, total: number, preparing: boolean): number {
  if (preparing) return 100;
  if (!total || total <= 0) return 0;
  return Math.max(0, Math.min(100, Math.floor((received / total) * 100)));
}

// Whole megabytes.
export function megabytes(bytes: number): string {
  return `${Math.round(bytes / (1024 * 1024))} MB`;
}
