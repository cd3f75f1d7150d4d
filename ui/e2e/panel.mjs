// The tray panel's page in a 380 × 600 window: the open counts by priority, the overdue pill and
// the four most urgent tickets in their order. Called by run.mjs with its helpers.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';
import { ticketsFor } from './clients.mjs';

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

export async function scenarioPanel({ browser, startCore, imap, check, shot, waitSynced }) {
  const subjects = ['Panel E2E dated', 'Panel E2E undated', 'Panel E2E high', 'Panel E2E unimportant', 'Panel E2E review'];
  const seed = await imapSession(imap.port, imap.user, imap.password);
  for (const [i, subject] of subjects.entries())
    await seed.append('INBOX', messageWithFiles({ from: `Klient ${i} <k${i}@panel-e2e.example>`, to: 'biuro@example.com', subject, date: new Date(Date.now() - (i + 1) * 60_000).toUTCString(), text: subject, files: [] }));
  await seed.logout();

  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 380, height: 600 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    const tickets = await ticketsFor(core, subjects);
    const now = Math.floor(Date.now() / 1000);
    const set = (subject, patch) => core.call('ticket_update', { id: tickets[subject], patch });
    await set('Panel E2E dated', { priority: 1, due: now - 3600 });
    await set('Panel E2E undated', { priority: 1, due: null });
    await set('Panel E2E high', { priority: 2 });
    await set('Panel E2E unimportant', { priority: 5 });
    await set('Panel E2E review', { priority: 0 });
    const stats = await core.call('stats');

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => /Content Security Policy|Refused to/.test(m.text()) && errors.push(m.text()));
    await page.goto(core.page('panel'));
    await page.waitForSelector('.panel .panel-list .tk');
    const tiles = await page.$$eval('.panel .stat', (els) => els.map((e) => Number(e.querySelector('b')?.textContent)));
    check(JSON.stringify(tiles) === JSON.stringify(stats.open.slice(1, 5)), `the tiles show the open counts of priorities 1 to 4 (${tiles} against ${stats.open})`);
    const line = await page.$$eval('.panel .stats-line b', (els) => els.map((e) => Number(e.textContent)));
    check(line[0] === stats.open[0] && line[1] === stats.open[5], `the line under them counts To Review and Unimportant (${line})`);
    check(await page.isVisible('.panel-head .overdue'), `the overdue pill shows (${await page.textContent('.panel-head .overdue').catch(() => '')})`);
    const order = await page.$$eval('.panel-list .tk', (els) => els.map((e) => Number(e.getAttribute('data-ticket'))));
    const at = (s) => order.indexOf(tickets[s]);
    check(order.length <= 4 && at('Panel E2E dated') === 0, `the dated critical ticket comes first of at most four (${order})`);
    check(at('Panel E2E undated') > 0 && (at('Panel E2E high') === -1 || at('Panel E2E high') > at('Panel E2E undated')), 'the undated critical ticket follows it, before the high one');
    check(at('Panel E2E unimportant') === -1 && at('Panel E2E review') === -1, 'priorities 0 and 5 are not among the most urgent');
    const fits = await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
    check(fits, 'the panel fits 380 px without sideways scrolling');
    await shot(page, 'e2e-panel');

    const before = (await core.call('accounts_list'))[0].lastSync;
    // The time of the last sync is in whole seconds: a run ending in the same second as the one
    // read here (the account's first runs follow each other closely) would leave it unchanged.
    while (Math.floor(Date.now() / 1000) <= before) await new Promise((r) => setTimeout(r, 100));
    await page.click('.panel .syncbtn');
    let account = null;
    await until('the sync ran', async () => {
      account = (await core.call('accounts_list'))[0];
      return account.lastSync > before ? true : null;
    }).catch((e) => {
      throw new Error(`${e.message}; the account's last error: ${account?.lastError ?? 'none'}`);
    });
    check(!(await page.isVisible('.panel > .err')), 'Sync runs without an error');
    check(errors.length === 0, `no script errors or policy refusals (${errors.slice(0, 3).join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
