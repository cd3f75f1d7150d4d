// The Clients view in the browser: a company made with two domains takes in the people of both,
// the profile form refuses reply times that are not whole positive minutes, and the contact card
// opens from a message's sender, keeps a private note on leaving the field and toggles VIP; the
// dashboard shows the open counts, the incoming-ticket statistics and the report card.
// Called by run.mjs with its helpers.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';

// Looks again soon after the first try, then every 200 ms: most conditions hold within tens
// of milliseconds.
const until = async (what, test, ms = 30_000) => {
  const end = Date.now() + ms;
  for (let pause = 25; ; pause = Math.min(pause * 2, 200)) {
    const got = await test();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, pause));
  }
};

// Makes tickets of the seeded messages (the inbox here leaves ticket making to its rules).
export async function ticketsFor(core, subjects) {
  const rows = await until('the seeded mail is listed', async () => {
    const list = await core.call('messages_list', { scope: 'inbox', query: null, filter: {}, limit: 500 });
    const hits = list.filter((m) => subjects.includes(m.subject));
    return hits.length === subjects.length ? hits : null;
  });
  const ids = {};
  for (const m of rows) ids[m.subject] = await core.call('ticket_from_message', { messageId: m.id });
  return ids;
}

export async function scenarioClients({ browser, startCore, imap, check, shot, waitSynced }) {
  const people = [
    ['Anna Nowak <anna@klient-e2e.example>', 'Clients E2E order'],
    ['Jan Kowal <jan@klient-e2e.example>', 'Clients E2E invoice'],
    ['Ola Wiśniewska <ola@partner-e2e.example>', 'Clients E2E partner'],
  ];
  const seed = await imapSession(imap.port, imap.user, imap.password);
  for (const [i, [from, subject]] of people.entries())
    await seed.append('INBOX', messageWithFiles({ from, to: 'biuro@example.com', subject, date: new Date(Date.now() - (i + 1) * 60_000).toUTCString(), text: `${subject}: please answer.`, files: [] }));
  await seed.logout();

  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 860 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    await ticketsFor(core, people.map((p) => p[1]));
    await until('the customers are contacts', async () => {
      const rows = await core.call('contacts_list', { query: 'e2e.example' });
      return rows.filter((c) => /(klient|partner)-e2e\.example$/.test(c.email)).length >= 3;
    });

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => /Content Security Policy|Refused to/.test(m.text()) && errors.push(m.text()));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');
    await page.click('[data-nav="klienci"]');
    await page.fill('.clients input[type="search"]', 'e2e.example');
    await page.waitForSelector('.clients .contact-row >> text=Anna Nowak');
    check(await page.isVisible('.co-orphans'), 'people without a company are listed under their own heading');

    // A new company with two domains, typed with an at sign, capitals and a semicolon.
    await page.click('.clients .new-company');
    await page.fill('.new-company input[name="name"]', 'Klient E2E');
    await page.fill('.new-company input[name="domains"]', '@Klient-E2E.example; partner-e2e.example');
    await page.click('.new-company button[type="submit"]');
    await page.waitForSelector('.company h1 >> text=Klient E2E');
    const domains = await page.locator('.co-domains .pill').allTextContents();
    check(JSON.stringify(domains) === JSON.stringify(['klient-e2e.example', 'partner-e2e.example']), `the company keeps both domains lower-cased without the at sign (${domains.join(', ')})`);
    await page.waitForFunction(() => document.querySelectorAll('.company .contact').length >= 3, null, { timeout: 10_000 }).catch(() => null);
    const joined = await page.locator('.company .contact').allTextContents();
    check(['anna@', 'jan@', 'ola@'].every((a) => joined.some((t) => t.includes(a))), `the people of both domains joined the company (${joined.length})`);
    check(!(await page.isVisible('.co-orphans')), 'none of them is left without a company');
    await shot(page, 'e2e-clients-company');

    // Own reply times: 2.5 and 0 are refused with the level named; 45 is saved.
    const sla = async (value) => {
      await page.fill('.co-profile input[name="sla2"]', value);
      await page.click('.co-profile .save-profile');
    };
    await sla('2.5');
    const refused = await page.textContent('.co-profile .err');
    await sla('0');
    const refusedZero = await page.textContent('.co-profile .err');
    check(/High/.test(refused) && /High/.test(refusedZero), `reply times 2.5 and 0 are refused naming the level (${refused})`);
    await sla('45');
    await page.waitForSelector('.co-profile .ok-note');
    const companyId = Number(await page.getAttribute('.company', 'data-company'));
    const stored = await core.call('company_get', { id: companyId });
    check(stored.sla && stored.sla['2'] === 45 && Object.keys(stored.sla).length === 1, `only the filled reply time is stored (${JSON.stringify(stored.sla)})`);

    // VIP import of pasted text: one known person, one new, one line that is no address.
    await page.click('.clients .list-head button[title]');
    await page.fill('.vip-import textarea', 'Jan Kowal <jan@klient-e2e.example>; nowy@vip-e2e.example, not-an-address');
    await page.click('.vip-import button >> text=Check Addresses');
    await page.waitForSelector('.vipprev');
    const mark = await page.textContent('.dlg-foot button.primary');
    check(mark === 'Mark as VIP (2)', `the preview offers two addresses (${mark})`);
    await page.click('.dlg-foot button.primary');
    await page.waitForSelector('.vip-import .ok-note');
    check(/Done: 1 new contact, 1 marked as VIP/.test(await page.textContent('.vip-import .ok-note')), `the import reports what it did (${await page.textContent('.vip-import .ok-note')})`);
    await page.keyboard.press('Escape');
    const jan = (await core.call('contacts_list', { query: 'jan@klient-e2e.example' })).find((c) => c.email === 'jan@klient-e2e.example');
    check(jan?.vip === true, 'the known person is a VIP now');

    // The contact card from a message's sender.
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.palette');
    await page.keyboard.type('INBOX');
    await page.click('.palette-item[data-key^="folder:"]');
    const sender = page.locator('[data-view="poczta"] .list-body .item', { hasText: 'Clients E2E order' }).locator('button.ini');
    await sender.waitFor({ timeout: 15_000 });
    await sender.click();
    await page.waitForSelector('.pcard .pc-company');
    check((await page.textContent('.pcard .pc-name')) === 'Anna Nowak', 'the card shows the sender’s name');
    check((await page.textContent('.pcard .pc-company')) === 'Klient E2E', 'the card links the company');
    check(await page.isVisible('.pcard .pc-row >> text=Clients E2E order'), 'the card lists the conversation');
    await page.fill('.pcard .pc-note textarea', '  Prefers phone calls  ');
    await page.click('.pcard .pc-name');
    const noted = await until('the note is saved on leaving the field', async () => ((await core.call('person_card_get', { email: 'anna@klient-e2e.example', name: '' })).note === 'Prefers phone calls' ? true : null), 5000).catch(() => false);
    check(noted, 'leaving the note field saves the trimmed note');
    await page.click('.pcard .pc-vip');
    await page.waitForSelector('.pcard .pc-head .pill.tone-violet');
    check(true, 'VIP from the card marks the person');
    await shot(page, 'e2e-contact-card');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.pcard', { state: 'detached' });
    check(true, 'Escape closes the card');

    // The card's company link opens the company in Clients.
    await sender.click();
    await page.click('.pcard .pc-company');
    await page.waitForSelector('.company h1 >> text=Klient E2E');
    check(true, 'the company link opens the company in Clients');

    // The dashboard lists the open tickets.
    await page.click('[data-nav="pulpit"]');
    await page.waitForSelector('.dash-tiles');
    const tiles = await page.$$eval('.dash-tile b', (els) => els.map((e) => Number(e.textContent)));
    const stats = await core.call('stats');
    check(JSON.stringify(tiles.slice(0, 6)) === JSON.stringify(stats.open), `the dashboard tiles show the open counts (${tiles})`);
    // The statistics and the report card show the core's figures.
    const dash = await core.call('dashboard_stats', { days: 7 });
    await page.waitForFunction((total) => document.querySelector('.inflow-stats b')?.textContent === String(total), dash.total);
    check(await page.isVisible('.inflow-plot'), `the incoming-tickets card shows the core's ${dash.total} new tickets and its chart`);
    const report = await core.call('report_get', { period: { kind: 'thisWeek' } });
    await page.waitForSelector('.report-stats > div b');
    const shownNew = await page.textContent('.report-stats > div b');
    check(shownNew === String(report.current.newTickets), `the report card shows this week's new tickets (${shownNew}, core ${report.current.newTickets})`);
    check(await page.isVisible('.dash-list >> text=Clients E2E order'), 'the awaiting-reply list names an open ticket');
    await shot(page, 'e2e-dashboard');
    check(errors.length === 0, `no script errors or policy refusals (${errors.slice(0, 3).join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
