import { translate } from '../i18n';

// One line for any failure: the core's message string, an error's message, or its JSON text.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error === '' ? translate('shell.unknownError') : error;
  if (error && typeof error === 'object') {
    const e = error as { message?: unknown; error?: unknown };
    if (typeof e.message === 'string') return e.message;
    if (typeof e.error === 'string') return e.error;
    try {
      const text = JSON.stringify(error);
      if (typeof text === 'string') return text;
    } catch {
      // falls through
    }
  }
  return translate('shell.unknownError');
}
