// The Connectors settings page against stand-ins on 127.0.0.1: a REST connector with a bearer
// token made in the editor (the preview masks the token, the test reaches the stand-in, the list
// shows it without its secret), a ticket sent through it (the subject JSON-encoded in the body),
// bad input refused with nothing stored, a Zeltra configuration saved to a file and loaded back
// (secretless, on, account preselected), its password typed, and the task matcher linking a
// ticket to its Zeltra task; the REST connector deleted with its links. Called by run.mjs.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ticketsFor } from './clients.mjs';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';

const kToken = 'conn-e2e-bearer-9f3a71';
const kZeltraLogin = 'anna';
const kZeltraPassword = 'conn-e2e-zeltra-pw';

function restStandIn() {
  const requests = [];
  let next = 100;
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, auth: req.headers.authorization ?? '', body });
      res.writeHead(req.headers.authorization === `Bearer ${kToken}` ? 200 : 401, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(req.method === 'POST' ? { id: String(next++), state: 'open' } : { ok: true }));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ base: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() })));
}

function zeltraStandIn(title) {
  const task = { number: '5150', id: '91', status: 'WPR', title, customer: '203' };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const xml = (body) => {
      res.writeHead(200, { 'Content-Type': 'text/xml' });
      res.end(`<?xml version="1.0"?>${body}`);
    };
    if (req.headers.authorization !== `Basic ${Buffer.from(`${kZeltraLogin}:${kZeltraPassword}`).toString('base64')}`) {
      res.writeHead(401);
      return res.end();
    }
    if (url.pathname.endsWith('/php/employees_data.php')) return xml(`<rows><item id="7"><id_bpra>7</id_bpra><login>${kZeltraLogin}</login><nazwisko>Nowak</nazwisko><imie>Anna</imie></item></rows>`);
    if (url.pathname.endsWith('/php/tasks_data.php')) {
      const listed = url.searchParams.get('status') === task.status;
      const today = new Date().toISOString().slice(0, 10);
      return xml(`<rows>${listed ? `<item id="${task.id}"><id>${task.id}</id><id_bzad>${task.number}</id_bzad><status>${task.status}</status><id_bkth>${task.customer}</id_bkth><symbol>Klient SA</symbol><nazwa>${task.title}</nazwa><data_wprow>${today} 08:00:00</data_wprow><data_rozp>0000-00-00 00:00:00</data_rozp></item>` : ''}</rows>`);
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ base: `http://127.0.0.1:${server.address().port}/zeltra/`, close: () => server.close() })));
}

export async function scenarioConnectors({ browser, startCore, imap, check, shot, waitSynced }) {
  const restSubject = 'Connectors E2E "quoted" printer';
  const zeltraSubject = 'Connectors E2E scanner offline';
  const seed = await imapSession(imap.port, imap.user, imap.password);
  for (const subject of [restSubject, zeltraSubject])
    await seed.append('INBOX', messageWithFiles({ from: 'Ewa Klient <ewa@conn-e2e.example>', to: 'biuro@example.com', subject, date: new Date(Date.now() - 60_000).toUTCString(), text: 'It stopped working this morning.', files: [] }));
  await seed.logout();

  const rest = await restStandIn();
  const zeltra = await zeltraStandIn(zeltraSubject);
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir, { ownSecrets: true });
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    const tickets = await ticketsFor(core, [restSubject, zeltraSubject]);

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');
    await page.click('[data-nav="ustawienia"]');
    const advanced = page.locator('[data-group="advanced"] .toggle');
    if ((await advanced.getAttribute('aria-expanded')) !== 'true') await advanced.click();
    await page.click('[data-page-link="connectors"]');
    await page.waitForSelector('.connlist >> text=No connectors yet.');

    // A REST connector, typed in the editor.
    await page.click('[data-action="add-rest"]');
    await page.waitForSelector('.conneditor[data-kind="rest"]');
    check(await page.isDisabled('[data-action="save"]'), 'a REST connector with a bearer token cannot be saved before the token is typed');
    await page.fill('#conn-name', 'Tasks E2E');
    await page.fill('#rest-base', rest.base);
    await page.fill('#conn-secret', kToken);
    await page.fill('[data-operation="create"] .conn-op-path input', '/tasks');
    await page.fill('[data-operation="complete"] .conn-op-path input', '/tasks/{{external_id}}/done');
    check(await page.isDisabled('[data-operation="status"] [data-action="preview"]'), 'the preview of an operation without a path is disabled');
    await page.click('[data-operation="create"] [data-action="preview"]');
    const preview = await (await page.waitForSelector('[data-operation="create"] .conn-preview-box')).textContent();
    check(preview.startsWith(`POST ${rest.base}/tasks`) && !preview.includes(kToken) && /Authorization: Bearer \S/.test(preview), `the preview shows the request with the token masked (${preview.split('\n')[1]})`);
    check(rest.requests.length === 0, 'the preview sends nothing');
    await page.locator('[data-operation="create"] .conn-preview-box').scrollIntoViewIfNeeded();
    await shot(page, 'e2e-connectors-rest-preview');
    await page.click('[data-action="test"]');
    await page.waitForSelector('.conn-actioncard .note, .conn-actioncard .err');
    check(rest.requests.some((r) => r.method === 'GET' && r.auth === `Bearer ${kToken}`), 'Test Connection reaches the stand-in with the typed token');
    // Bad input: an unencrypted address to a remote host is refused and nothing is stored.
    await page.fill('#rest-base', 'http://tasks.example.com');
    await page.click('[data-action="save"]');
    await page.waitForSelector('.conn-actioncard .err');
    check((await core.call('connector_list')).length === 0, `an http address to a remote host is refused (${await page.textContent('.conn-actioncard .err')}) and nothing is stored`);
    await page.fill('#rest-base', rest.base);
    await page.click('[data-action="save"]');
    await page.waitForSelector('.connlist .conn-row');
    const [stored] = await core.call('connector_list');
    check(stored.name === 'Tasks E2E' && stored.hasSecret && !JSON.stringify(stored).includes(kToken), 'saved: listed with a secret in the keychain and none in its configuration');
    check((await page.textContent('.connlist')).includes('Custom system (REST) · all accounts') && !(await page.content()).includes(kToken), 'the list shows the kind and scope, and the page holds no token');
    await shot(page, 'e2e-connectors-list');

    // Jira cannot be tested or saved without a token.
    await page.click('[data-action="add-jira"]');
    await page.waitForSelector('.conneditor[data-kind="jira"]');
    check((await page.isDisabled('[data-action="save"]')) && (await page.isDisabled('[data-action="test"]')) && (await page.isVisible('.conn-need-secret')), 'Jira without a token: Save and Test Connection disabled, the reason shown');
    await page.click('.conneditor button:text-is("Cancel")');
    await page.waitForSelector('.connlist');

    // Send a ticket through it from the ticket detail.
    await page.click('[data-nav="zgloszenia"]');
    await page.click(`[data-list="tickets"] [data-id="${tickets[restSubject]}"]`);
    const card = `.detail[data-ticket="${tickets[restSubject]}"] .td-outside`;
    await page.click(`${card} [data-connector="${stored.id}"] button:text-is("Create Task")`);
    await page.waitForSelector(`${card} [data-link="${stored.id}"]`);
    const create = rest.requests.find((r) => r.method === 'POST' && r.url === '/tasks');
    check(!!create && JSON.parse(create.body).title === restSubject, `the stand-in got the task with the subject JSON-encoded (${create?.body.split('\n')[1]})`);

    // A Zeltra connector comes in from a file: one saved by another profile's export.
    await page.click('[data-nav="ustawienia"]');
    await page.click('[data-page-link="connectors"]');
    const file = join(dir, 'zeltra.json');
    const other = await core.call('connector_add', { input: { kind: 'zeltra', name: 'Zeltra E2E', accountId: (await core.call('accounts_list'))[0].id, config: { baseUrl: zeltra.base, username: kZeltraLogin }, secret: kZeltraPassword } });
    await page.waitForSelector(`.conn-row[data-connector="${other.id}"]`);
    const saved = core.dialog(file);
    await saved;
    await page.click(`.conn-row[data-connector="${other.id}"] [data-action="export"]`);
    await page.waitForSelector('.connlist .note');
    const text = readFileSync(file, 'utf8');
    check(!text.includes(kZeltraPassword) && /"kind": "zeltra"/.test(text), 'the saved file holds the configuration and no password');
    await core.call('connector_remove', { id: other.id });
    await page.waitForSelector(`.conn-row[data-connector="${other.id}"]`, { state: 'detached' });
    // Bad input: a file that is not JSON, and one over 256 KB.
    for (const [name, content] of [
      ['not-json.json', 'this is not json'],
      ['big.json', `{"pad": "${'x'.repeat(300 * 1024)}"}`],
    ]) {
      writeFileSync(join(dir, name), content);
      await core.dialog(join(dir, name));
      await page.click('[data-action="import"]');
      await page.waitForSelector('.connlist .err');
      check((await core.call('connector_list')).length === 1, `${name}: refused (${(await page.textContent('.connlist .err')).slice(0, 80)}), nothing created`);
    }
    await core.dialog(file);
    await page.click('[data-action="import"]');
    await page.waitForSelector('.connimport');
    check((await page.inputValue('#conn-import-account')) !== '' && (await page.isVisible('text=The file specifies the account: biuro@example.com.')), 'the preview preselects the account the file names');
    await shot(page, 'e2e-connectors-import');
    await page.click('[data-action="import-create"]');
    await page.waitForSelector('.conneditor[data-kind="zeltra"] .note');
    const imported = (await core.call('connector_list')).find((c) => c.kind === 'zeltra');
    check(imported.enabled && !imported.hasSecret, 'the imported connector is on and has no secret');
    check(await page.isVisible('text=The configuration was loaded from a file.'), 'the editor shows the loaded-file notice');
    await page.fill('#conn-secret', kZeltraPassword);
    await page.click('[data-action="save"]');
    await page.waitForSelector(`.conn-row[data-connector="${imported.id}"]`);
    check((await core.call('connector_list')).find((c) => c.id === imported.id).hasSecret, 'the typed password is stored');

    // The task matcher pairs the open task with its ticket; Link Selected links it.
    await page.click(`.conn-row[data-connector="${imported.id}"] [data-action="edit"]`);
    await page.click('[data-action="find-matches"]');
    await page.waitForSelector('.zeltra-match, .zeltra-matcher .empty-state, .zeltra-matcher .err');
    const match = page.locator(`.zeltra-match[data-pair="${tickets[zeltraSubject]}:5150"]`);
    const score = Number(await match.getAttribute('data-score'));
    const box = match.locator('input[type="checkbox"]');
    check((await box.isChecked()) === score >= 70, `the pair scored ${score} starts ${(await box.isChecked()) ? 'checked' : 'unchecked'}`);
    if (!(await box.isChecked())) await box.check();
    await shot(page, 'e2e-connectors-matcher');
    await page.click('[data-action="link-picked"]');
    await page.waitForSelector('.zeltra-matcher .note');
    const links = await core.call('ticket_links_list', { ticketId: tickets[zeltraSubject] });
    check(links.some((l) => l.connectorId === imported.id && l.externalId === '5150'), 'Link Selected links the ticket to the task');
    check(!(await match.isVisible()), 'the linked pair leaves the list');
    await page.click('.conneditor button:text-is("Cancel")');

    // Keyboard alone: the editor's controls take focus with a visible ring.
    await page.click(`.conn-row[data-connector="${stored.id}"] [data-action="edit"]`);
    await page.focus('#conn-name');
    let rings = 0;
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      rings += await page.evaluate(() => {
        const cs = getComputedStyle(document.activeElement);
        return cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 ? 1 : 0;
      });
    }
    check(rings === 8, `Tab through the editor shows a focus ring each time (${rings} of 8)`);

    // Delete: the confirmation, then the connector and its links go.
    await page.click('[data-action="delete"]');
    await page.click('[data-action="confirm-delete"]');
    await page.waitForSelector(`.conn-row[data-connector="${stored.id}"]`, { state: 'detached' });
    const left = await core.call('ticket_links_list', { ticketId: tickets[restSubject] });
    check(!(await core.call('connector_list')).some((c) => c.id === stored.id) && !left.some((l) => l.connectorId === stored.id), 'Delete removes the connector and its links');

    // German: no raw key on the page, list and editor.
    await page.click('[data-page-link="appearance"]');
    await page.selectOption('#set-lang', 'de');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    await page.waitForSelector('[data-view="ustawienia"]');
    await page.click('[data-page-link="connectors"]');
    await page.waitForSelector('.connlist .conn-row');
    await page.click(`.conn-row[data-connector="${imported.id}"] [data-action="edit"]`);
    await page.waitForSelector('.conneditor');
    const german = await page.evaluate(() => document.body.innerText);
    check(!/\bsettings\.[a-z][A-Za-z0-9]+\b/.test(german) && german.includes('Treffer suchen'), 'German: the editor and matcher show no raw key');
    await shot(page, 'e2e-connectors-de');
    check(errors.length === 0, `no page errors (${errors.join('; ')})`);
  } finally {
    await context.close();
    await core.stop();
    rest.close();
    zeltra.close();
    rmSync(dir, { recursive: true, force: true });
  }
}
