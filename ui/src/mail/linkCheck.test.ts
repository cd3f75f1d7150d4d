import { describe, expect, it } from 'vitest';
import { checkLink, registrableDomain, shownDomain, suspiciousLinks } from './linkCheck';
import { followLink } from './linkOpen';

describe('registrable domains', () => {
  it.each([
    ['example.com', 'example.com'],
    ['mail.example.com.', 'example.com'],
    ['shop.example.co.uk', 'example.co.uk'],
    ['a.b.example.com.au', 'example.com.au'],
    ['bank.waw.pl', 'bank.waw.pl'],
    ['x.bank.waw.pl', 'bank.waw.pl'],
    ['x.firma.pl', 'firma.pl'],
    ['www.co.com', 'co.com'],
    ['WWW.Example.DE', 'example.de'],
  ])('%s → %s', (d, want) => expect(registrableDomain(d)).toBe(want));
});

describe('the domain a link text shows', () => {
  it.each([
    ['https://www.bank.pl/login', 'www.bank.pl'],
    ['(www.bank.pl).', 'www.bank.pl'],
    ['mailto:jan@firma.pl', 'firma.pl'],
    ['jan@firma.pl', 'firma.pl'],
    ['bank.pl:8443/x?y#z', 'bank.pl'],
    ['Click here', null],
    ['report.pdf', null],
    ['192.168.0.1', null],
    ['v1.2', null],
    ['', null],
    ['x'.repeat(301) + '.com', null],
  ])('%s → %s', (text, want) => expect(shownDomain(text)).toBe(want));
});

describe('the link check', () => {
  it.each([
    ['a text naming another domain asks', 'www.mybank.pl', 'https://login.evil.example/mybank', true],
    ['another subdomain of the same domain opens', 'www.mybank.pl', 'https://secure.mybank.pl/', false],
    ['under a listed second level three labels count', 'shop.example.co.uk', 'https://other.co.uk/', true],
    ['the same three-label domain opens', 'www.example.co.uk', 'https://pay.example.co.uk/', false],
    ['a mailto target with another domain asks', 'jan@firma.pl', 'mailto:jan@firma-pl.ru?subject=x', true],
    ['plain words never ask', 'Log in now', 'https://evil.example/', false],
    ['a non-web target is not judged', 'www.mybank.pl', 'javascript:alert(1)', false],
  ])('%s', (_name, text, href, want) => {
    expect(checkLink(text, href)?.suspicious ?? false).toBe(want);
  });

  it('does not ask about a trusted real domain', () => {
    expect(checkLink('www.mybank.pl', 'https://track.mailer.com/x', ['mailer.com'])?.suspicious).toBe(false);
  });

  it('lists one line per real host from the HTML, text without tags and with entities decoded', () => {
    const html =
      '<a href="https://evil.example/a">www.<b>mybank</b>.pl</a> <a href="https://evil.example/b">www.mybank.pl</a> <a href="https://ok.mybank.pl/">mybank.pl</a> <a href="https://x.example/?a=1&amp;b=2">shop&#46;de</a>';
    expect(suspiciousLinks(html).map((v) => [v.shown, v.real])).toEqual([
      ['www.mybank.pl', 'evil.example'],
      ['shop.de', 'x.example'],
    ]);
  });
});

describe('following a clicked link', () => {
  const run = async (text: string, href: string, answer: boolean) => {
    const opened: string[] = [];
    const asked: string[] = [];
    const result = await followLink(href, text, [], async (u) => opened.push(u), async (m) => (asked.push(m), answer));
    return { result, opened, asked };
  };
  it('asks about a misleading link and opens nothing on Cancel', async () => {
    const r = await run('www.mybank.pl', 'https://login.evil.example/x', false);
    expect(r).toEqual({ result: 'cancelled', opened: [], asked: [expect.stringContaining('login.evil.example')] });
  });
  it('opens a misleading link only after Open', async () => {
    expect((await run('www.mybank.pl', 'https://login.evil.example/x', true)).opened).toEqual(['https://login.evil.example/x']);
  });
  it('opens an honest link without asking and ignores other schemes', async () => {
    expect(await run('www.mybank.pl', 'https://www.mybank.pl/', false)).toEqual({ result: 'opened', opened: ['https://www.mybank.pl/'], asked: [] });
    expect((await run('x', 'file:///etc/passwd', true)).result).toBe('ignored');
    expect((await run('x', 'javascript:alert(1)', true)).opened).toEqual([]);
  });
  it('cuts a long target in the question', async () => {
    const r = await run('www.mybank.pl', `https://evil.example/${'a'.repeat(400)}`, false);
    expect(r.asked[0]).toContain('a'.repeat(270));
    expect(r.asked[0]).toContain('…');
    expect(r.asked[0]).not.toContain('a'.repeat(280));
  });
});
