// The due pill: its text, tone and title for each due relation and status.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import type { PaymentItem } from './model';
import { DuePill } from './parts';

const today = new Date(2026, 2, 10, 9, 0);
const pill = (due: string | null, status = 'open', lang: 'en' | 'pl' = 'en') =>
  withLanguage(lang, () => renderToStaticMarkup(createElement(DuePill, { item: { id: 1, status, due } as PaymentItem, today })));

describe('due pill', () => {
  it.each([
    ['2026-03-07', 'open', 'en', 'tone-p1', 'title="Due Mar 7, 2026"', '3 days overdue'],
    ['2026-03-09', 'open', 'pl', 'tone-p1', 'title="Termin 9 mar 2026"', 'Po terminie 1 dzień'],
    ['2026-03-10', 'open', 'en', 'tone-p2', '', 'Due today'],
    ['2026-03-17', 'open', 'en', 'tone-p2', 'title="In 7 days"', 'Due Mar 17, 2026'],
    ['2026-03-18', 'open', 'en', 'tone-p3', 'title="In 8 days"', 'Due Mar 18, 2026'],
    ['2026-03-07', 'paid', 'en', 'tone-muted', '', 'Due Mar 7, 2026'],
    [null, 'open', 'en', 'tone-muted', '', 'No due date'],
  ] as const)('%s %s (%s)', (due, status, lang, tone, title, text) => {
    const html = pill(due, status, lang);
    expect(html).toContain(tone);
    if (title) expect(html).toContain(title);
    else expect(html).not.toContain('title=');
    expect(html).toContain(`>${text}</span>`);
  });
});
