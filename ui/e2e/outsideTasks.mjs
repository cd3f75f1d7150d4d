// The ticket detail's External Systems card against a small Jira Cloud stand-in on 127.0.0.1:
// Create Task sends the ticket (one create with Basic auth, the link row shows the issue key);
// Refresh reads the issue back, and once the stand-in has it done the link turns done and the
// ticket closes; Mark as Done on a second ticket takes the done transition. The token never
// reaches the page. Called by run.mjs.
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ticketsFor } from './clients.mjs';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';

const kEmail = 'agent@outside-e2e.example';
const kToken = 'outside-e2e-jira-token-5c1d';

// The few Jira Cloud REST v3 calls a connector makes, recording every request.
function startJira() {
  const issues = new Map();
  const requests = [];
  let next = 1;
  const auth = `Basic ${Buffer.from(`${kEmail}:${kToken}`).toString('base64')}`;
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, body });
      const send = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(value === undefined ? '' : JSON.stringify(value));
      };
      if (req.headers.authorization !== auth) return send(401, { errorMessages: ['Client must be authenticated to access this resource.'], errors: {} });
      if (req.method === 'POST' && req.url === '/rest/api/3/issue') {
        const key = `SUP-${next++}`;
        issues.set(key, { name: 'To Do', category: 'new', fields: JSON.parse(body).fields });
        return send(201, { id: String(10000 + next), key, self: `http://127.0.0.1:${server.address().port}/rest/api/3/issue/${key}` });
      }
      const m = /^\/rest\/api\/3\/issue\/([A-Z]+-\d+)(\?fields=status|\/transitions)$/.exec(req.url ?? '');
      const issue = m && issues.get(m[1]);
      if (!issue) return send(404, { errorMessages: ['Issue does not exist or you do not have permission to see it.'], errors: {} });
      if (m[2] === '?fields=status') return send(200, { id: '1', key: m[1], fields: { status: { name: issue.name, statusCategory: { key: issue.category } } } });
      if (req.method === 'GET')
        return send(200, { transitions: [{ id: '11', name: 'To Do', to: { name: 'To Do', statusCategory: { key: 'new' } } }, { id: '31', name: 'Done', to: { name: 'Done', statusCategory: { key: 'done' } } }] });
      if (JSON.parse(body).transition?.id !== '31') return send(400, { errorMessages: ['Transition is not valid for this issue.'], errors: {} });
      Object.assign(issue, { name: 'Done', category: 'done' });
      res.writeHead(204);
      res.end();
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        issues,
        requests,
        done: (key) => Object.assign(issues.get(key), { name: 'Done', category: 'done' }),
        stop: () => new Promise((r) => server.close(r)),
      }),
    ),
  );
}

export async function scenarioOutsideTasks({ browser, startCore, imap, check, shot, waitSynced }) {
  const first = 'Outside E2E label printer jams';
  const second = 'Outside E2E new badge reader';
  const seed = await imapSession(imap.port, imap.user, imap.password);
  for (const [i, subject] of [first, second].entries())
    await seed.append('INBOX', messageWithFiles({ from: 'Iga Lis <iga@outside-e2e.example>', to: 'biuro@example.com', subject, date: new Date(Date.now() - (i + 1) * 60_000).toUTCString(), text: `${subject}, please help.`, files: [] }));
  await seed.logout();

  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const jira = await startJira();
  // The connector's token stays in this run's memory, away from the keyring the other runs share.
  const core = await startCore(dir, { ownSecrets: true });
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    const made = await ticketsFor(core, [first, second]);
    const connector = await core.call('connector_add', {
      input: { kind: 'jira', name: 'Jira Support', config: { siteUrl: jira.base, email: kEmail, projectKey: 'SUP', issueType: 'Task' }, secret: kToken },
    });
    const connectorId = connector.id;

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const answers = [];
    page.on('response', (r) => r.url().endsWith('/invoke') && answers.push(r.text().catch(() => '')));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');
    await page.click('[data-nav="zgloszenia"]');

    const open = async (ticketId, subject) => {
      await page.click(`[data-list="tickets"] [data-id="${ticketId}"]`);
      const pane = `.detail[data-ticket="${ticketId}"]`;
      await page.waitForSelector(`${pane} h2:text-is("${subject}")`);
      return `${pane} .td-outside`;
    };

    // Send: the connector is offered, Create Task makes one issue and the row becomes its link.
    let card = await open(made[first], first);
    await page.waitForSelector(`${card} [data-connector="${connectorId}"]`);
    await shot(page, 'e2e-outside-offered');
    await page.click(`${card} [data-connector="${connectorId}"] button:text-is("Create Task")`);
    const row = `${card} [data-link="${connectorId}"]`;
    await page.waitForSelector(`${row} .selectable:text-is("SUP-1")`);
    const creates = jira.requests.filter((r) => r.method === 'POST' && r.url === '/rest/api/3/issue');
    const fields = jira.issues.get('SUP-1')?.fields ?? {};
    check(creates.length === 1 && fields.summary === first && fields.project?.key === 'SUP' && fields.issuetype?.name === 'Task', `Create Task sends one issue with the ticket's subject (${creates.length} creates, summary “${fields.summary}”)`);
    check(/Open/.test(await page.textContent(`${row} .pill`)) && !(await page.isVisible(`${card} [data-connector="${connectorId}"]`)), 'the link shows the open issue and the connector is no longer offered');
    await shot(page, 'e2e-outside-sent');

    // Refresh: still open, then done at Jira, which closes the ticket.
    await page.click(`${row} button:text-is("Refresh")`);
    await page.waitForSelector(`${row} .pill:has-text("To Do")`);
    check(jira.requests.some((r) => r.url === '/rest/api/3/issue/SUP-1?fields=status'), 'Refresh reads the issue’s status');
    jira.done('SUP-1');
    await page.click(`${row} button:text-is("Refresh")`);
    await page.waitForSelector(`${row} .pill.tone-ok`);
    check(!(await page.isVisible(`${row} button:text-is("Mark as Done")`)), 'a done link offers no Mark as Done');
    const closed = await core.call('ticket_get', { id: made[first], allowRemote: false });
    check(closed?.status === 'closed', `the issue done at Jira closes the ticket (status ${closed?.status})`);
    // The detail follows the close once the command's "mail-changed" arrives.
    const reopen = await page.waitForSelector(`.detail[data-ticket="${made[first]}"] .td-actions button:text-is("Reopen")`, { timeout: 10_000 }).then(() => true, () => false);
    check(reopen, 'the open detail shows the ticket closed');
    await shot(page, 'e2e-outside-refreshed-done');

    // Complete: a second ticket's issue is marked done through the done transition.
    card = await open(made[second], second);
    await page.click(`${card} [data-connector="${connectorId}"] button:text-is("Create Task")`);
    const row2 = `${card} [data-link="${connectorId}"]`;
    await page.waitForSelector(`${row2} .selectable:text-is("SUP-2")`);
    await page.click(`${row2} button:text-is("Mark as Done")`);
    await page.waitForSelector(`${row2} .pill.tone-ok`);
    const transition = jira.requests.find((r) => r.method === 'POST' && r.url === '/rest/api/3/issue/SUP-2/transitions');
    check(transition && JSON.parse(transition.body).transition?.id === '31' && jira.issues.get('SUP-2').category === 'done', 'Mark as Done takes the done transition at Jira');
    const stillOpen = await core.call('ticket_get', { id: made[second], allowRemote: false });
    check(stillOpen?.status !== 'closed', `completing the task leaves the ticket open (status ${stillOpen?.status})`);
    await shot(page, 'e2e-outside-completed');

    const seen = (await Promise.all(answers)).join('\n') + (await page.content());
    check(!seen.includes(kToken) && !seen.includes(Buffer.from(`${kEmail}:${kToken}`).toString('base64')), 'the token is in no answer and not on the page');
    check(errors.length === 0, `no script errors (${errors.slice(0, 3).join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    await jira.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
