// A Zeltra task on the ticket detail: a local Zeltra stand-in (employees, the task lists and the
// status change behind Basic sign-in) holds an entered task, the ticket is linked to it through
// the Link Existing dialog, and the Start button of its row puts the task in progress: Zeltra is
// asked once, the row then shows the new state and no Start button. Called by run.mjs.
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ticketsFor } from './clients.mjs';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';

const kLogin = 'anna';
const kPassword = 'zeltra-e2e-pw';

function zeltraStandIn() {
  const task = { number: '4242', id: '90', status: 'WPR', title: 'Zeltra E2E printer jam', customer: '203' };
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname + url.search);
    const xml = (body) => {
      res.writeHead(200, { 'Content-Type': 'text/xml' });
      res.end(`<?xml version="1.0"?>${body}`);
    };
    if (req.headers.authorization !== `Basic ${Buffer.from(`${kLogin}:${kPassword}`).toString('base64')}`) {
      res.writeHead(401);
      return res.end();
    }
    if (url.pathname.endsWith('/php/employees_data.php')) return xml(`<rows><item id="7"><id_bpra>7</id_bpra><login>${kLogin}</login><nazwisko>Nowak</nazwisko><imie>Anna</imie></item></rows>`);
    if (url.pathname.endsWith('/php/tasks_data.php')) {
      const listed = url.searchParams.get('status') === task.status;
      return xml(`<rows>${listed ? `<item id="${task.id}"><id>${task.id}</id><id_bzad>${task.number}</id_bzad><status>${task.status}</status><id_bkth>${task.customer}</id_bkth><symbol>Klient SA</symbol><nazwa>${task.title}</nazwa><data_wprow>2026-05-28 10:00:00</data_wprow><data_rozp>${task.status === 'AKT' ? '2026-05-28 10:05:00' : '0000-00-00 00:00:00'}</data_rozp></item>` : ''}</rows>`);
    }
    if (url.pathname.endsWith('/php/change_task_status.php') && url.searchParams.get('id_bzad') === task.number) {
      task.status = url.searchParams.get('status');
      return xml(`<rows><item id="${task.number}"/></rows>`);
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ base: `http://127.0.0.1:${server.address().port}/zeltra/`, task, requests, close: () => server.close() })));
}

export async function scenarioZeltra({ browser, startCore, imap, check, shot, waitSynced }) {
  const subject = 'Zeltra E2E printer jam';
  const seed = await imapSession(imap.port, imap.user, imap.password);
  await seed.append('INBOX', messageWithFiles({ from: 'Jan Klient <jan@zeltra-e2e.example>', to: 'biuro@example.com', subject, date: new Date(Date.now() - 60_000).toUTCString(), text: 'The printer jams on every page.', files: [] }));
  await seed.logout();

  const zeltra = await zeltraStandIn();
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  // The connector's password goes to the credential store under the connector's id, which every
  // run's first connector shares: this run keeps its secrets to itself.
  const core = await startCore(dir, { ownSecrets: true });
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    const ticketId = (await ticketsFor(core, [subject]))[subject];
    const connector = await core.call('connector_add', { input: { kind: 'zeltra', name: 'Zeltra', config: { baseUrl: zeltra.base, username: kLogin }, secret: kPassword } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');
    await page.click('[data-nav="zgloszenia"]');
    await page.click(`[data-list="tickets"] [data-id="${ticketId}"]`);
    // Link Existing: the dialog lists the open task, the matching one chosen, and Link links it.
    const card = `.detail[data-ticket="${ticketId}"] .td-outside`;
    await page.click(`${card} [data-connector="${connector.id}"] button:text-is("Link Existing Task")`);
    const dialog = `${card} [data-zeltra-dialog="link"]`;
    await page.waitForSelector(`${dialog} option[value="4242"]`);
    check((await page.inputValue(`${dialog} select`)) === '4242', `the link dialog preselects the matching task (${await page.textContent(`${dialog} option[value="4242"]`)})`);
    await shot(page, 'e2e-zeltra-link-dialog');
    await page.click(`${dialog} button:text-is("Link")`);
    await page.waitForSelector(dialog, { state: 'detached' });
    const [linked] = await core.call('ticket_links_list', { ticketId });
    check(linked?.externalId === '4242' && linked.status === 'Wprowadzone', `the ticket is linked to the entered task (${JSON.stringify(linked)})`);
    const row = `.detail[data-ticket="${ticketId}"] .row[data-link="${connector.id}"]`;
    await page.waitForSelector(`${row} button:text-is("Start")`);
    await page.locator(row).scrollIntoViewIfNeeded();
    await shot(page, 'e2e-zeltra-entered');
    const before = zeltra.requests.length;
    await page.click(`${row} button:text-is("Start")`);
    await page.waitForSelector(`${row} .pill:has-text("W toku")`, { timeout: 15_000 });
    const changes = zeltra.requests.slice(before).filter((r) => r.includes('change_task_status.php'));
    check(changes.length === 1 && changes[0].endsWith('?id_bzad=4242&status=AKT'), `Start asks Zeltra once to put the task in progress (${changes.join(' ')})`);
    check(zeltra.task.status === 'AKT', 'the stand-in has the task in progress');
    check(!(await page.isVisible(`${row} button:text-is("Start")`)), 'a started task offers no Start');
    const history = (await core.call('ticket_get', { id: ticketId, allowRemote: false })).events ?? [];
    check(JSON.stringify(history).includes('4242'), 'the ticket history names the started task');
    await shot(page, 'e2e-zeltra-started');
    check(errors.length === 0, `no page errors (${errors.join('; ')})`);
  } finally {
    await context.close();
    await core.stop();
    zeltra.close();
    rmSync(dir, { recursive: true, force: true });
  }
}
