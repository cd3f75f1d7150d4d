import { describe, expect, it } from 'vitest';
import { clockText, downloadPercent, insertDictated, isCancelledText, meterPercent, secondsLeft } from './dictation';
import { htmlText, topLevelBlocks } from './html';
import { customerLanguage, languageName, translationOffer } from './language';
import { ownTextRange } from './ownText';
import { fieldList, searchTemplates, slashMatch, slashSuggestions, type ReplyTemplate } from './templateSearch';

const tpl = (id: number, name: string, shortcut: string, body: string): ReplyTemplate => ({ id, name, shortcut, body });

describe('own text range', () => {
  const sig = '<p>-- </p><p>Anna Nowak</p>';
  const quote = '<blockquote><p>Hello, where is my order?</p></blockquote>';
  it.each([
    ['before the signature', '<p>Thanks,</p><p>it ships today.</p><p>-- </p><p>Anna Nowak</p><p></p>' + quote, sig, quote, { blocks: 2, endKnown: true }],
    ['nothing typed yet', '<p>-- </p><p>Anna Nowak</p><p></p>' + quote, sig, quote, { blocks: 0, endKnown: true }],
    ['signature deleted: up to the last quote', '<p>Thanks</p><p></p>' + quote, sig, quote, { blocks: 2, endKnown: true }],
    ['the quote itself quoted twice: the last one counts', quote + '<p>below</p>' + quote, '', quote, { blocks: 2, endKnown: true }],
    ['neither found with a signature to look for', '<p>Thanks</p><ul><li>a</li></ul>', sig, quote, { blocks: null, endKnown: false }],
    ['no signature and no quote', '<p>Thanks</p>', '', '', { blocks: null, endKnown: true }],
    ['nested blocks count once', '<ul><li><p>a</p></li><li><p>b</p></li></ul><hr><p>c</p>' + sig, sig, '', { blocks: 3, endKnown: true }],
  ])('%s', (_name, body, signature, q, want) => {
    expect(ownTextRange(body, signature, q)).toEqual(want);
  });

  it('compares the signature in the editor’s own form', () => {
    const normalise = (h: string) => h.replace(/<br>/g, '<br/>').replace(/\s+/g, ' ');
    expect(ownTextRange('<p>Hi</p><p>Anna<br/>Nowak</p>', '<p>Anna<br>Nowak</p>', '', normalise)).toEqual({ blocks: 1, endKnown: true });
  });
});

describe('html readings', () => {
  it('turn blocks into lines and drop scripts, tags and entities', () => {
    expect(htmlText('<p>Dear&nbsp;Jan,</p><p>a &amp; b<br>c</p><script>alert(1)</script><style>p{}</style>')).toBe('Dear\u00a0Jan,\na & b\nc');
  });
  it('count the top-level elements of a prefix', () => {
    expect(topLevelBlocks('<p>a<img src="x"></p><p><br></p><img src="y"/>')).toBe(3);
    expect(topLevelBlocks('<!-- <p> --><p>a</p>')).toBe(1);
  });
});

describe('template search', () => {
  const list = [
    tpl(1, 'Order shipped', 'ship', '<p>Your order is on its way.</p>'),
    tpl(2, 'Thanks for the order', 'thx', '<p>Thank you for your <b>order</b>.</p>'),
    tpl(3, 'Shipping costs', 'costs', '<p>Shipping is free over 100.</p>'),
    tpl(4, 'Invoice', 'shipinv', '<p>The invoice for the shipment.</p>'),
    tpl(5, 'Ship date', 'ship2', '<p>We ship on Monday.</p>'),
  ];
  const ids = (ts: ReplyTemplate[]) => ts.map((t) => t.id);

  it.each([
    ['shortcut equal, then shortcuts starting with it, then names, then the rest', 'ship', [1, 4, 5, 3]],
    ['every word must occur, across name, shortcut and text', 'order way', [1]],
    ['text is read without tags', 'your order.', [2]],
    ['the shortcut matches with its slash', '/thx', [2]],
    ['a query typed with its slash ranks the shortcut first', '/ship', [1, 4, 5]],
    ['case does not matter', 'INVOICE', [4]],
    ['nothing matches', 'refund', []],
    ['an empty query keeps the list', '  ', [1, 2, 3, 4, 5]],
  ])('%s', (_name, query, want) => {
    expect(ids(searchTemplates(list, query))).toEqual(want);
  });

  it.each([
    ['at the start of a line', '/thx', { word: 'thx', from: 0, lineStart: true }],
    ['after a space mid-line', 'Hello /sh', { word: 'sh', from: 6, lineStart: false }],
    ['after a line break', 'Hi\n/th', { word: 'th', from: 3, lineStart: true }],
    ['a bare slash', '/', { word: '', from: 0, lineStart: true }],
    ['letters, digits, _ and -', 'x /a_b-1ż', { word: 'a_b-1ż', from: 2, lineStart: false }],
    ['inside a word', 'and/or', null],
    ['a path', '/usr/bin', null],
    ['punctuation after the word', '/thx.', null],
    ['a space after the word', '/thx ', null],
  ])('slash: %s', (_name, before, want) => {
    expect(slashMatch(before)).toEqual(want);
  });

  it('offers all matching templates at the start of a line, only shortcuts mid-line', () => {
    expect(ids(slashSuggestions(list, slashMatch('/ship')!))).toEqual([1, 4, 5, 3]);
    expect(ids(slashSuggestions(list, slashMatch('ok /ship')!))).toEqual([1, 4, 5]);
    expect(ids(slashSuggestions(list, slashMatch('ok /')!))).toEqual([]);
    expect(ids(slashSuggestions(list, slashMatch('/')!))).toEqual([1, 2, 3, 4, 5]);
    const many = Array.from({ length: 12 }, (_, i) => tpl(i, `T${i}`, `s${i}`, ''));
    expect(slashSuggestions(many, slashMatch('/')!)).toHaveLength(8);
  });

  it('names fields in brackets', () => {
    expect(fieldList(['first name', 'ticket number'])).toBe('[first name], [ticket number]');
  });
});

describe('dictation', () => {
  it.each([
    ['into an empty field', '', 0, 0, 'hello', '|hello|', 5],
    ['after a word', 'Hi', 2, 2, 'there', 'Hi there', 8],
    ['after a space', 'Hi ', 3, 3, 'there', 'Hi there', 8],
    ['before a word', 'world', 0, 0, 'hello', 'hello world', 6],
    ['before a full stop', 'Hi.', 2, 2, 'there', 'Hi there.', 8],
    ['before a closing bracket', '(Hi)', 3, 3, 'there', '(Hi there)', 9],
    ['before a comma', 'Hi, you', 2, 2, 'there', 'Hi there, you', 8],
    ['over a selection', 'Say foo now', 4, 7, 'bar', 'Say bar now', 7],
    ['between two words without spaces', 'ab', 1, 1, 'X', 'a X b', 4],
    ['a recognised text with spaces around is trimmed', 'a', 1, 1, ' b ', 'a b', 3],
  ])('%s', (_name, value, start, end, text, want, caret) => {
    const r = insertDictated(value, start, end, text);
    expect(r.value).toBe(want.replace(/\|/g, ''));
    expect(r.caret).toBe(caret);
  });

  it('leaves the field alone for empty text', () => {
    expect(insertDictated('Hi', 1, 2, '  ')).toEqual({ value: 'Hi', caret: 2 });
  });

  it.each([
    ['Przerwano.', true],
    ['Cancelled.', true],
    ['Canceled.', true],
    ['Stopped.', true],
    ['Abgebrochen.', true],
    ['Angehalten.', true],
    [' Stopped. ', true],
    ['Not recording.', false],
    ['Cancelled', false],
  ])('%s is a cancellation: %s', (text, want) => {
    expect(isCancelledText(text)).toBe(want);
  });

  it('formats the recording bar', () => {
    expect([clockText(0), clockText(65.7), clockText(600)]).toEqual(['0:00', '1:05', '10:00']);
    expect([meterPercent(0), meterPercent(0.25), meterPercent(4)]).toEqual([0, 50, 100]);
    expect([secondsLeft(100, 120), secondsLeft(105, 120), secondsLeft(110, null), secondsLeft(50, 60), secondsLeft(70, 60)]).toEqual([null, 15, 10, 10, 0]);
    expect([downloadPercent(1, 3, false), downloadPercent(3, 3, false), downloadPercent(1, 3, true), downloadPercent(5, 0, false)]).toEqual([33, 100, 100, 0]);
  });
});

describe('composer language', () => {
  const polish = '<p>Dzień dobry, dziękuję za wiadomość. Czy możemy się spotkać jeszcze w tym tygodniu? Pozdrawiam serdecznie</p>';
  const english = 'Hello, thank you for your message. Could you please send the invoice for this order? Kind regards';

  it.each([
    ['the quote decides', { quoteHtml: polish, messageText: english }, 'pl'],
    ['a quote too short falls back to the message text', { quoteHtml: '<p>Dzień dobry</p>', messageText: english }, 'en'],
    ['the message HTML when it has no text', { quoteHtml: '', messageText: '', messageHtml: `<div>${english}</div>` }, 'en'],
    ['fewer than 8 words give nothing', { messageText: 'Dzień dobry, dziękuję bardzo, pozdrawiam' }, null],
    ['two close languages give nothing', { messageText: 'the and to of a in is you der die das und ist nicht ich sie' }, null],
    ['nothing to read', {}, null],
  ])('%s', (_name, src, want) => {
    expect(customerLanguage(src)).toBe(want);
  });

  it.each([
    ['a Polish customer, English interface, AI ready', 'pl', 'en', true, true, 'pl'],
    ['the interface language itself', 'en', 'en', true, true, null],
    ['AI not ready', 'pl', 'en', true, false, null],
    ['not a reply', 'pl', 'en', false, true, null],
    ['unknown language', null, 'en', true, true, null],
  ])('offer: %s', (_name, lang, ui, reply, ready, want) => {
    expect(translationOffer(lang, ui, reply, ready)).toBe(want);
  });

  it('names the language in the interface language, else by its code', () => {
    expect([languageName('pl', 'en-US'), languageName('de', 'pl-PL'), languageName('qq', 'en-US')]).toEqual(['Polish', 'niemiecki', 'QQ']);
  });
});
