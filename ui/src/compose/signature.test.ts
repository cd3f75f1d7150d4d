// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { normaliseHtml } from '../editor/schema';
import { initialBody, swapSignature } from './signature';

const A = '<p>--<br>Anna, <b>Firma A</b></p>';
const B = '<div>Pozdrawiam<br>Bartek</div>';
const quote = '<blockquote><p>Original text</p></blockquote>';

// The body as the editor holds it after opening a reply from the account with signature A.
const replyBody = (sig: string) => normaliseHtml(initialBody('', sig, quote, normaliseHtml));

describe('signatures', () => {
  it('start a reply with the given text, the signature and the quote, in that order', () => {
    const body = normaliseHtml(initialBody('<p>Hi</p>', A, quote, normaliseHtml));
    const at = (piece: string) => body.indexOf(normaliseHtml(piece));
    expect(at('<p>Hi</p>')).toBe(0);
    expect(at(A)).toBeGreaterThan(0);
    expect(at(quote)).toBeGreaterThan(at(A));
    expect(initialBody('', '', '', normaliseHtml)).toBe('<p></p>');
  });

  it('swap with the sender: found, edited by hand, or none before', () => {
    const body = replyBody(A);
    const swapped = swapSignature(body, A, B, quote, normaliseHtml);
    expect(swapped.kept).toBe(false);
    expect(swapped.body).toContain(normaliseHtml(B));
    expect(swapped.body).not.toContain('Firma A');
    expect(swapped.body.indexOf('Bartek')).toBeLessThan(swapped.body.indexOf('Original text'));

    const edited = body.replace('Anna', 'Anna Nowak');
    expect(swapSignature(edited, A, B, quote, normaliseHtml)).toEqual({ body: edited, kept: true });

    const none = replyBody('');
    const added = swapSignature(none, '', B, quote, normaliseHtml);
    expect(added.kept).toBe(false);
    expect(added.body.indexOf('Bartek')).toBeGreaterThan(-1);
    expect(added.body.indexOf('Bartek')).toBeLessThan(added.body.indexOf('Original text'));
    expect(swapSignature('<p>x</p>', '', B, '', normaliseHtml).body).toBe('<p>x</p>' + normaliseHtml(B));

    // The same signature in another form, or both empty: nothing changes.
    expect(swapSignature(body, A, '<p>--<br>Anna, <strong>Firma A</strong></p>', quote, normaliseHtml)).toEqual({ body, kept: false });
    expect(swapSignature(none, '<p></p>', '', quote, normaliseHtml)).toEqual({ body: none, kept: false });
  });

  it('replace the signature above the quote, not an earlier copy inside it', () => {
    const q = `<blockquote>${A}</blockquote>`;
    const body = normaliseHtml(initialBody('', A, q, normaliseHtml));
    const r = swapSignature(body, A, B, q, normaliseHtml);
    expect(r.body).toContain('Bartek');
    expect(r.body.slice(r.body.indexOf('<blockquote>'))).toContain('Firma A');
  });
});
