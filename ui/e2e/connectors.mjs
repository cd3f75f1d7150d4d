// The Connectors settings page against stand-ins on 127.0.0.1: a REST connector with a bearer
// token made in the editor (the preview masks the token, the test reaches the stand-in, the list
// shows it without its secret), a ticket sent through it (the subject JSON-encoded in the body),
// its configuration saved to a file without the token; a Jira connector refused without its
// token, then tested at a Jira stand-in and saved; bad input refused with nothing stored; a
// Zeltra configuration saved to a file and loaded back (secretless, on, account preselected), its
// password typed, and the task matcher linking a ticket to its Zeltra task with nothing changed
// at Zeltra; the REST editor walked by keyboard alone and saved with Enter; the REST connector
// deleted with its links; the editors in German. Called by run.mjs.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ticketsFor } from './clients.mjs';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';
import { zeltraStandIn } from './zeltraStandIn.mjs';

const kToken = 'conn-e2e-bearer-9f3a71';
const kZeltraLogin = 'anna';
const kZeltraPassword = 'conn-e2e-zeltra-pw';
const kJiraEmail = 'anna@conn-e2e.example';
const kJiraToken = 'conn-e2e-jira-token-5d21';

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

// A Jira Cloud site: who signed in and the project, behind Basic sign-in of the e-mail and token.
function jiraStandIn() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, auth: req.headers.authorization ?? '' });
    const json = (code, v) => (res.writeHead(code, { 'Content-Type': 'application/json' }), res.end(JSON.stringify(v)));
    if (req.headers.authorization !== `Basic ${Buffer.from(`${kJiraEmail}:${kJiraToken}`).toString('base64')}`) return json(401, { errorMessages: ['unauthorized'] });
    if (req.url === '/rest/api/3/myself') return json(200, { accountId: 'a1', displayName: 'Anna Nowak' });
    if (req.url === '/rest/api/3/project/OPS') return json(200, { key: 'OPS', name: 'Operations' });
    return json(404, { errorMessages: ['no such thing'] });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ base: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() })));
}

export async function scenarioConnectors({ browser, startCore, imap, check, shot, waitSynced }) {
  const restSubject = 'Connectors E2E "quoted" printer';
  const zeltraSubject = 'Connectors E2E scanner offline';
  const seed = await imapSession(imap.port, imap.user, imap.password);
  for (const subject of [restSubject, zeltraSubject])
    await seed.append('INBOX', messageWithFiles({ from: 'Ewa Klient <ewa@conn-e2e.example>', to: 'biuro@example.com', subject, date: new Date(Date.now() - 60_000).toUTCString(), text: 'It stopped working this morning.', files: [] }));
  await seed.logout();

  const rest = await restStandIn();
  const zeltra = await zeltraStandIn({ login: kZeltraLogin, password: kZeltraPassword });
  zeltra.addEmployee(7, kZeltraLogin, 'Nowak', 'Anna');
  zeltra.addCustomer(203, 'Klient SA');
  zeltra.addTask({ number: '5150', id: 91, employee: 7, customer: 203, title: zeltraSubject, entered: `${new Date().toISOString().slice(0, 10)} 08:00:00` });
  const jira = await jiraStandIn();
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
    check((await page.textContent('.conn-actioncard .note')).startsWith('The server responds (code 200).') && (await core.call('connector_list')).length === 0, `the test reports the answer and stores nothing (${await page.textContent('.conn-actioncard .note')})`);
    await shot(page, 'e2e-connectors-rest-tested');
    // Bad input: an unencrypted address to a remote host is refused and nothing is stored.
    await page.fill('#rest-base', 'http://tasks.example.com');
    await page.click('[data-action="save"]');
    await page.waitForSelector('.conn-actioncard .err');
    check((await core.call('connector_list')).length === 0, `an http address to a remote host is refused (${await page.textContent('.conn-actioncard .err')}) and nothing is stored`);
    await shot(page, 'e2e-connectors-rest-remote-http');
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
    await page.fill('#jira-site', jira.base);
    await page.fill('#jira-email', kJiraEmail);
    await page.fill('#jira-project', 'ops ');
    check((await page.isDisabled('[data-action="save"]')) && (await page.isDisabled('[data-action="test"]')) && (await page.isVisible('.conn-need-secret')), 'Jira without a token: Save and Test Connection disabled, the reason shown');
    await shot(page, 'e2e-connectors-jira-no-token');
    check(jira.requests.length === 0 && (await core.call('connector_list')).length === 1, '…and nothing was asked of Jira or stored');
    check((await page.inputValue('#jira-project')) === 'OPS', 'the project key is trimmed and upper-cased as it is typed');
    // With the token, Test Connection signs in at the stand-in and finds the project.
    await page.fill('#conn-secret', kJiraToken);
    await page.click('[data-action="test"]');
    await page.waitForSelector('.conn-actioncard .note, .conn-actioncard .err');
    const basic = `Basic ${Buffer.from(`${kJiraEmail}:${kJiraToken}`).toString('base64')}`;
    check(JSON.stringify(jira.requests.map((r) => [r.url, r.auth === basic])) === JSON.stringify([['/rest/api/3/myself', true], ['/rest/api/3/project/OPS', true]]), `Test Connection signs in at Jira and reads the project (${jira.requests.map((r) => r.url).join(' ')})`);
    check((await page.textContent('.conn-actioncard .note')) === 'Połączono jako Anna Nowak. Projekt: Operations (OPS).', `the test reports the account and the project (${await page.textContent('.conn-actioncard')})`);
    await shot(page, 'e2e-connectors-jira-tested');
    await page.click('[data-action="save"]');
    await page.waitForSelector('.connlist .conn-row >> nth=1');
    const jiraStored = (await core.call('connector_list')).find((c) => c.kind === 'jira');
    check(jiraStored?.hasSecret && jiraStored.config.projectKey === 'OPS' && jiraStored.config.siteUrl === jira.base && !JSON.stringify(jiraStored).includes(kJiraToken), 'the Jira connector is stored with its token in the keychain only');

    // Send a ticket through it from the ticket detail.
    await page.click('[data-nav="zgloszenia"]');
    await page.click(`[data-list="tickets"] [data-id="${tickets[restSubject]}"]`);
    const card = `.detail[data-ticket="${tickets[restSubject]}"] .td-outside`;
    await page.click(`${card} [data-connector="${stored.id}"] button:text-is("Create Task")`);
    await page.waitForSelector(`${card} [data-link="${stored.id}"]`);
    const create = rest.requests.find((r) => r.method === 'POST' && r.url === '/tasks');
    check(!!create && JSON.parse(create.body).title === restSubject, `the stand-in got the task with the subject JSON-encoded (${create?.body.split('\n')[1]})`);
    const [sent] = await core.call('ticket_links_list', { ticketId: tickets[restSubject] });
    check(sent?.connectorId === stored.id && sent.externalId === '100' && (await page.textContent(`${card} [data-link="${stored.id}"]`)).includes('100'), `the ticket holds the task's link and the panel shows it (${JSON.stringify(sent)})`);
    await page.locator(card).scrollIntoViewIfNeeded();
    await shot(page, 'e2e-connectors-sent');

    // A Zeltra connector comes in from a file: one saved by another profile's export.
    await page.click('[data-nav="ustawienia"]');
    await page.click('[data-page-link="connectors"]');
    // Save to File: the REST connector's configuration without its token.
    const restFile = join(dir, 'rest.json');
    await core.dialog(restFile);
    await page.click(`.conn-row[data-connector="${stored.id}"] [data-action="export"]`);
    await page.waitForSelector('.connlist .note');
    const restText = readFileSync(restFile, 'utf8');
    check(!restText.includes(kToken) && JSON.parse(restText).kind === 'rest' && JSON.parse(restText).config.baseUrl === rest.base, 'the saved REST file holds the configuration and no token');
    check((await page.textContent('.connlist .note')) === `Saved the “Tasks E2E” configuration (without password or token): ${restFile}`, `the list says where it was saved (${await page.textContent('.connlist .note')})`);
    await shot(page, 'e2e-connectors-exported');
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
    // Bad input: a file that is not JSON, and one over 256 KB. The first message has no English
    // form; it reads in Polish in every language.
    for (const [name, content, says] of [
      ['not-json.json', 'this is not json', 'To nie jest poprawny plik JSON.'],
      ['big.json', `{"pad": "${'x'.repeat(300 * 1024)}"}`, 'The file is too large for a configuration file (256 KB limit).'],
    ]) {
      writeFileSync(join(dir, name), content);
      await core.dialog(join(dir, name));
      await page.click('[data-action="import"]');
      const refused = await page.waitForFunction((text) => document.querySelector('.connlist .err')?.textContent.includes(text), says, { timeout: 10_000 }).then(() => true, () => false);
      check(refused && (await core.call('connector_list')).length === 2 && !(await page.isVisible('.connimport')), `${name}: refused (${(await page.textContent('.connlist .err')).slice(0, 90)}), nothing created`);
      await shot(page, `e2e-connectors-import-${name.replace('.json', '')}`);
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
    check(!zeltra.requests.some((r) => r.method === 'POST' || r.path === 'php/change_task_status.php') && zeltra.task('5150').status === 'WPR', 'linking changed nothing at Zeltra');
    await page.click('.conneditor button:text-is("Cancel")');

    // Keyboard alone: Tab to the connector's Edit, Enter, then through every control of the
    // editor, each stop with a visible ring; a name typed on the way is saved with Enter.
    const ring = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const cs = getComputedStyle(el);
        return { id: el.id || `${el.dataset.action ?? el.tagName}:${[...(el.closest('.conneditor')?.querySelectorAll('*') ?? [])].indexOf(el)}`, inEditor: !!el.closest('.conneditor'), edit: el.matches(`.conn-row[data-connector="${document.querySelector('.conn-row')?.dataset.connector}"] [data-action="edit"]`), action: el.dataset.action ?? '', ring: (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0) || cs.boxShadow !== 'none' };
      });
    await page.evaluate(() => document.activeElement?.blur());
    let reachedEdit = false;
    for (let i = 0; i < 120 && !reachedEdit; i++) {
      await page.keyboard.press('Tab');
      reachedEdit = (await ring())?.edit ?? false;
    }
    check(reachedEdit, 'Tab reaches the first connector’s Edit');
    await page.keyboard.press('Enter');
    await page.waitForSelector(`.conneditor[data-connector="${stored.id}"]`);
    const controls = await page.evaluate(() => [...document.querySelectorAll('.conneditor :is(input, select, textarea, button, summary, a[href])')].filter((el) => !el.disabled && el.getClientRects().length > 0).length);
    const stops = new Map();
    for (let i = 0; i < controls + 80; i++) {
      await page.keyboard.press('Tab');
      const at = await ring();
      if (!at?.inEditor) continue;
      stops.set(at.id, at.ring);
      if (at.id === 'conn-name') {
        await page.keyboard.press('End');
        await page.keyboard.type(' (keys)');
      }
      if (at.action === 'delete') break;
    }
    check(stops.size >= controls && [...stops.values()].every(Boolean), `Tab reaches ${stops.size} of ${controls} editor controls, each with a focus ring (${[...stops].filter(([, r]) => !r).map(([id]) => id).join(', ')})`);
    await shot(page, 'e2e-connectors-keyboard');
    for (let i = 0; i < 8 && (await ring())?.action !== 'save'; i++) await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await page.waitForSelector(`.conn-row[data-connector="${stored.id}"]`);
    const renamed = (await core.call('connector_list')).find((c) => c.id === stored.id);
    check(renamed.name === 'Tasks E2E (keys)' && renamed.hasSecret, `the name typed by keyboard is saved with Enter, the token kept (${renamed.name})`);

    // Delete: the confirmation, then the connector and its links go.
    await page.click(`.conn-row[data-connector="${stored.id}"] [data-action="edit"]`);
    await page.click('[data-action="delete"]');
    await page.waitForSelector('.conn-confirm');
    check(await page.isVisible('text=Delete the connector “Tasks E2E (keys)”?'), 'Delete asks first');
    await shot(page, 'e2e-connectors-delete');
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
    const rawKey = /\b(common|shell|sidebar|tickets|mail|compose|settings)\.[a-z][A-Za-z0-9]+\b/;
    const shown = () => page.evaluate(() => document.body.innerText);
    // A new REST connector shows every part of its form; the cheat sheet opened.
    await page.click('[data-action="add-rest"]');
    await page.waitForSelector('.conneditor[data-kind="rest"]');
    await page.click('.conn-cheat summary');
    const restGerman = await shown();
    check(!rawKey.test(restGerman), `German: the REST editor with its cheat sheet shows no raw key (${rawKey.exec(restGerman)?.[0] ?? 'none'})`);
    await shot(page, 'e2e-connectors-rest-de');
    await page.click('.conneditor button:text-is("Abbrechen")');
    await page.waitForSelector('.connlist .conn-row');
    await page.click(`.conn-row[data-connector="${jiraStored.id}"] [data-action="edit"]`);
    await page.waitForSelector('.conneditor[data-kind="jira"]');
    check(!rawKey.test(await shown()), `German: the Jira editor shows no raw key (${rawKey.exec(await shown())?.[0] ?? 'none'})`);
    await page.click('.conneditor button:text-is("Abbrechen")');
    await page.waitForSelector('.connlist .conn-row');
    await page.click(`.conn-row[data-connector="${imported.id}"] [data-action="edit"]`);
    await page.waitForSelector('.conneditor');
    const german = await shown();
    check(!rawKey.test(german) && german.includes('Treffer suchen'), 'German: the editor and matcher show no raw key');
    await shot(page, 'e2e-connectors-de');
    check(errors.length === 0, `no page errors (${errors.join('; ')})`);
  } finally {
    await context.close();
    await core.stop();
    rest.close();
    zeltra.close();
    jira.close();
    rmSync(dir, { recursive: true, force: true });
  }
}
