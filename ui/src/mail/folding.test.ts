import { describe, expect, it } from 'vitest';
import { foldHtml, foldPlain, isAttribution } from './folding';
import { summaryLine } from './MessageLine';

const sig = (lines: number, width = 10) => Array.from({ length: lines }, (_, i) => `line${i} ${'x'.repeat(width)}`).join('\n');

describe('plain-text folding', () => {
  const cases: { name: string; text: string; subject?: string; want: { kind: string; shown: string } | null }[] = [
    {
      name: 'a reply whose lower half is quoted folds at the attribution',
      text: 'Thanks, that works.\n\nOn Mon, 3 Jun 2024, Anna Nowak <anna@example.com> wrote:\n> Could you check the invoice?\n> Regards\n',
      want: { kind: 'quote', shown: 'Thanks, that works.' },
    },
    {
      name: 'an attribution split over two lines folds from its first line',
      text: 'Sure.\nOn Mon, 3 Jun 2024 at 10:00, Anna Nowak\n<anna@example.com> wrote:\n> Question?\n',
      want: { kind: 'quote', shown: 'Sure.' },
    },
    {
      name: 'answers between quoted parts do not fold',
      text: '> Question one?\nAnswer one.\n> Question two?\nAnswer two.\n',
      want: null,
    },
    {
      name: 'a Polish attribution folds',
      text: 'Dziękuję.\n\nW dniu 3.06.2024 o 10:00 Jan Kowalski napisał(a):\n> Pytanie\n',
      want: { kind: 'quote', shown: 'Dziękuję.' },
    },
    {
      name: 'an original-message line folds',
      text: 'See below.\n\n-----Original Message-----\nFrom: Anna\nSubject: x\n\nold text\n',
      want: { kind: 'quote', shown: 'See below.' },
    },
    {
      name: 'a header block folds',
      text: 'My answer.\n\nFrom: Anna <a@b.pl>\nSent: Monday\nTo: me\nSubject: Offer\n\nOld body\n',
      want: { kind: 'quote', shown: 'My answer.' },
    },
    {
      name: 'a forwarded message keeps its original-message block',
      subject: 'Fwd: Offer',
      text: 'FYI\n\n-----Original Message-----\nFrom: Anna\nSubject: x\n\nold text\n',
      want: null,
    },
    {
      name: 'a dashed forward marker stops folding',
      text: 'FYI\n\n---------- Forwarded message ---------\nFrom: Anna <a@b.pl>\nDate: Mon\nSubject: x\n\nbody\n',
      want: null,
    },
    {
      name: 'a signature of 7 short lines folds',
      text: `Hello Bob,\nsee you.\n-- \n${sig(7)}`,
      want: { kind: 'signature', shown: 'Hello Bob,\nsee you.' },
    },
    { name: 'a signature of 3 short lines does not fold', text: `Hello Bob,\n-- \n${sig(3)}`, want: null },
    { name: 'a signature above 3000 characters does not fold', text: `Hello Bob,\n--\n${sig(10, 320)}`, want: null },
    { name: 'a separator without words above does not fold', text: `--\n${sig(8)}`, want: null },
    {
      name: 'a long signature above a quote folds at the signature',
      text: `Yes.\n-- \n${sig(7)}\nOn Mon, Anna wrote:\n> q\n`,
      want: { kind: 'signature', shown: 'Yes.' },
    },
    { name: 'a message that is only a quote does not fold', text: '> only quoted\n> text\n', want: null },
  ];
  for (const c of cases)
    it(c.name, () => {
      expect(foldPlain(c.text, c.subject)).toEqual(c.want);
    });
});

describe('HTML folding', () => {
  const gmail =
    '<div dir="ltr">Thanks, received.</div><br><div class="gmail_quote"><div dir="ltr" class="gmail_attr">On Mon, 3 Jun 2024 Anna &lt;a@b.pl&gt; wrote:<br></div>' +
    '<blockquote class="gmail_quote" style="margin:0">Please send the offer.</blockquote></div>';
  const cases: { name: string; html: string; subject?: string; want: { kind: string; shown: string } | null }[] = [
    { name: 'a Gmail reply folds at its quote wrapper', html: gmail, want: { kind: 'quote', shown: '<div dir="ltr">Thanks, received.</div>' } },
    {
      name: 'an Apple-style cite blockquote folds at the attribution line',
      html: '<div>Fine by me.</div><div><br><div>On 3 Jun 2024, at 10:00, Anna wrote:</div><br><blockquote type="cite"><div>Question</div></blockquote></div>',
      want: { kind: 'quote', shown: '<div>Fine by me.</div>' },
    },
    {
      name: 'words after a quote block mean an interleaved reply',
      html: '<p>Hi</p><blockquote type="cite">q1</blockquote><p>answer 1</p><blockquote type="cite">q2</blockquote>',
      want: null,
    },
    {
      name: 'an Outlook header block folds',
      html: '<p>See below.</p><div><b>From:</b> Anna<br><b>Sent:</b> Monday<br><b>To:</b> me<br><b>Subject:</b> Offer</div><p>old</p>',
      want: { kind: 'quote', shown: '<p>See below.</p>' },
    },
    {
      name: 'a forwarded Gmail message does not fold',
      html: '<div>FYI</div><div class="gmail_quote"><div class="gmail_attr">---------- Forwarded message ---------<br>From: Anna</div><div>body</div></div>',
      want: null,
    },
    {
      name: 'entities and comments do not count as words',
      html: '<!-- note --><div>&nbsp;</div><blockquote type="cite">only a quote</blockquote>',
      want: null,
    },
    {
      name: 'a long Gmail signature folds',
      html: `<div>Hello,</div><div>see you.</div><div class="gmail_signature">${Array.from({ length: 8 }, (_, i) => `<div>sig line ${i}</div>`).join('')}</div>`,
      want: { kind: 'signature', shown: '<div>Hello,</div><div>see you.</div>' },
    },
    {
      name: 'a short signature after a separator does not fold',
      html: '<div>Hello,</div><div>-- <br>Bob<br>Sales</div>',
      want: null,
    },
    {
      name: 'style content is no text',
      html: '<style>p{color:red} wrote:</style><div>Short reply.</div><blockquote type="cite">old</blockquote>',
      want: { kind: 'quote', shown: '<style>p{color:red} wrote:</style><div>Short reply.</div>' },
    },
  ];
  for (const c of cases)
    it(c.name, () => {
      expect(foldHtml(c.html, c.subject)).toEqual(c.want);
    });
});

describe('attribution lines', () => {
  it.each([
    ['On Mon, 3 Jun 2024, Anna <a@b.pl> wrote:', true],
    ['Am 03.06.2024 um 10:00 Anna schrieb:', true],
    ['Le lun. 3 juin 2024, Anna a écrit :', true],
    ['Użytkownik Jan Kowalski napisał:', true],
    ['Wiadomość napisana przez Anna w dniu 3.06:', true],
    ['On it: I wrote', false],
    [`On ${'x'.repeat(400)} wrote:`, false],
  ])('%s → %s', (line, want) => {
    expect(isAttribution(line)).toBe(want);
  });
});

describe('the collapsed line summary', () => {
  it.each([
    ['Thanks for the offer. We will call on Monday.', null, 'Thanks for the offer.'],
    ['Ok. Thanks for everything, see you', null, 'Ok. Thanks for everything, see you'],
    ['See below\n> quoted question\n> more', null, 'See below'],
    [null, '<style>p{}</style><p>Hello&nbsp;there!</p><p>Next</p>', 'Hello there!'],
    ['x'.repeat(200), null, `${'x'.repeat(140)}…`],
  ])('%s', (text, html, want) => {
    expect(summaryLine(text, html)).toBe(want);
  });
  it('reads an empty body as no content', () => {
    expect(summaryLine('> only a quote', null)).toBe(summaryLine('', ''));
  });
});
