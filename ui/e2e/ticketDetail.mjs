// The ticket detail in the browser: a ticket opens from the list with its thread and the client
// card; the contact card opens from the ticket; an internal note is added, edited and deleted; a
// reply sent through the inline composer reaches a local SMTP server and the ticket turns
// waiting; every key of the tickets group works on the open ticket; a snoozed ticket is found
// under Snoozed; two tickets of the customer merge through the dialog once the toast commits; on
// an account that deletes closed tickets' mail for good, "Leave It in Place", W and Undo leave
// the mail on the server, and E asks first. scenarioTicketDetailAi does the AI aids (summary,
// status suggestion, follow-up) with a stand-in model. Called by run.mjs.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ticketsFor } from './clients.mjs';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';

// Looks again soon after the first try, then every 200 ms: most conditions hold within tens
// of milliseconds.
const until = async (what, test, ms = 20_000) => {
  const end = Date.now() + ms;
  for (let pause = 25; ; pause = Math.min(pause * 2, 200)) {
    const got = await test().catch(() => null);
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, pause));
  }
};

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

// An aiosmtpd sink that prints each message it is handed; also used by composeAids.mjs.
export async function startSmtp(dir) {
  const port = await freePort();
  writeFileSync(join(dir, 'torvelle_td_sink.py'), "class Envelope:\n    async def handle_DATA(self, server, session, envelope):\n        print('RCPT ' + ' '.join(envelope.rcpt_tos), flush=True)\n        print(envelope.content.decode('utf-8', 'replace'), flush=True)\n        return '250 OK'\n");
  const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const child = spawn(python, ['-m', 'aiosmtpd', '-n', '-l', `127.0.0.1:${port}`, '-c', 'torvelle_td_sink.Envelope'], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, PYTHONPATH: dir } });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  await until('the SMTP server listens', () => new Promise((resolve) => {
    const c = connect(port, '127.0.0.1');
    c.once('connect', () => (c.destroy(), resolve(true)));
    c.once('error', () => resolve(false));
  }), 10_000);
  return { port, output: () => out, stop: () => child.kill('SIGTERM') };
}

export async function scenarioTicketDetail({ browser, startCore, imap, check, shot, waitSynced }) {
  const subject = 'Detail E2E broken scanner';
  const second = 'Detail E2E toner order';
  const seed = await imapSession(imap.port, imap.user, imap.password);
  await seed.append('INBOX', messageWithFiles({ from: 'Ewa Kos <ewa@detail-e2e.example>', to: 'biuro@example.com', subject, date: new Date(Date.now() - 120_000).toUTCString(), text: 'The scanner stopped working this morning.', files: [] }));
  await seed.append('INBOX', messageWithFiles({ from: 'Ewa Kos <ewa@detail-e2e.example>', to: 'biuro@example.com', subject: second, date: new Date(Date.now() - 60_000).toUTCString(), text: 'We also need two toner cartridges.', files: [] }));
  await seed.logout();

  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const smtp = await startSmtp(dir);
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: smtp.port, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    const accountId = (await core.call('accounts_list', {}))[0].id;
    await core.call('account_update', { id: accountId, patch: { onClose: 'delete', deleteMode: 'permanent' } });
    const made = await ticketsFor(core, [subject, second]);
    const ticketId = made[subject];
    const secondId = made[second];

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const asked = [];
    page.on('dialog', (d) => (asked.push(d.message()), d.dismiss()));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');
    await page.click('[data-nav="zgloszenia"]');
    await page.click(`[data-list="tickets"] [data-id="${ticketId}"]`);
    const pane = `.detail[data-ticket="${ticketId}"]`;
    await page.waitForSelector(`${pane} h2:text-is("${subject}")`);
    check(await page.isVisible(`${pane} .msgview`), 'the newest message is expanded in the thread');

    // The client card beside the detail; its contact link and the customer line open the
    // contact card.
    // At this width the card is a bar above the thread; its head opens it.
    const card = `${pane} .clientcard`;
    await page.click(`${card}.cc-bar .cc-head`);
    await page.waitForSelector(`${card} .cc-recent`);
    const cardText = await page.textContent(card);
    check(/Ewa Kos/.test(cardText) && /2 open of 2/.test(cardText) && (await page.isVisible(`${card} [data-ticket="${secondId}"]`)), `the client card names the customer and lists the other ticket (${cardText.slice(0, 120)})`);
    await page.click(`${card} .cc-person`);
    await page.waitForSelector('.pcard .pc-email:text-is("ewa@detail-e2e.example")');
    await shot(page, 'e2e-ticket-detail-contact-card');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.pcard', { state: 'detached' });
    await page.click(`${pane} .td-title .hint button.link`);
    await page.waitForSelector('.pcard .pc-email:text-is("ewa@detail-e2e.example")');
    check(true, 'the client card and the customer line open the contact card');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.pcard', { state: 'detached' });
    // Widened, the detail puts the card at the side; collapsed to an icon, the focus moves to the
    // button that expands it again.
    await page.click(`${pane} button:text-is("Expand")`);
    await page.waitForSelector(`${card}.cc-side .cc-recent`);
    await shot(page, 'e2e-ticket-detail-wide');
    await page.click(`${card}.cc-side [data-cc-toggle]`);
    await page.waitForSelector(`${card}.cc-mini`);
    check(await page.evaluate(() => document.activeElement?.matches('.cc-mini [data-cc-toggle]') ?? false), 'collapsing the side card moves the focus to its expand button');
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${card}.cc-side`);
    await page.click(`${pane} button:text-is("Restore")`);
    await page.waitForSelector(`${card}.cc-bar`);

    // A note: added with Shift+N, edited, then deleted after the inline question.
    await page.click(`${pane} h2`);
    await page.keyboard.press('Shift+N');
    await page.fill(`${pane} [data-note-editor] textarea`, '  Called the customer  ');
    await page.keyboard.press('Control+Enter');
    const noteRow = `${pane} .inote[data-note]`;
    await page.waitForSelector(`${noteRow} .inote-text:text-is("Called the customer")`);
    const stored = async () => (await core.call('ticket_get', { id: ticketId, allowRemote: false })).notes;
    check((await stored()).map((n) => n.text).join() === 'Called the customer', 'the note is stored trimmed');
    await page.click(`${noteRow} button:has-text("Edit")`);
    check(await page.isDisabled(`${pane} [data-note-editor] button:has-text("Save")`), 'Save waits for a change');
    await page.fill(`${pane} [data-note-editor] textarea`, 'Called the customer twice');
    await page.click(`${pane} [data-note-editor] button:has-text("Save")`);
    await page.waitForSelector(`${noteRow} .inote-text:text-is("Called the customer twice")`);
    check(/edited/.test(await page.textContent(`${noteRow} .inote-head`)), 'the edited note says so');
    await shot(page, 'e2e-ticket-detail-note');
    await page.click(`${noteRow} button:has-text("Delete")`);
    await page.click(`${noteRow} [role=alert] button:has-text("Delete")`);
    await page.waitForSelector(noteRow, { state: 'detached' });
    check((await stored()).length === 0, 'the deleted note is gone from the core');

    // The reply area holds the reply to the customer; sending it reaches the SMTP server.
    await page.click(`${pane} .td-reply-open`);
    const editor = `${pane} .td-reply .ProseMirror`;
    await page.waitForSelector(editor);
    // The quote is filled in after the editor shows; text typed before it would land in its line.
    await page.waitForFunction((sel) => /wrote:/.test(document.querySelector(sel)?.textContent ?? ''), editor);
    // The text goes into the empty first line, above the signature and the quote. The click
    // lands on that line itself: the editor may apply a click's caret after a key that follows
    // it closely on a loaded machine, so a click elsewhere could win over Ctrl+Home.
    await page.click(`${editor} > p:first-child`);
    await page.keyboard.press('Control+Home');
    await page.waitForFunction((sel) => {
      const first = document.querySelector(sel)?.firstElementChild;
      const at = window.getSelection()?.anchorNode;
      return !!first && !!at && (at === first || first.contains(at));
    }, editor);
    await page.keyboard.type('We are sending a technician.');
    await page.click(`${pane} .td-reply button.primary:has-text("Send")`);
    await page.click('.outbox-row button:has-text("Send Now")').catch(() => null);
    await until('the SMTP server got the reply', async () => /ewa@detail-e2e\.example/.test(smtp.output()) && /sending a technician/.test(smtp.output()));
    const sentBody = () => smtp.output().replace(/=\r?\n/g, '');
    const leads = await until('the reply text in its own paragraph', async () => /<p>We are sending a technician\.<\/p>/.test(sentBody())).catch(() => false);
    check(leads, `the typed text leads the reply, above the quote (${leads ? '' : sentBody().slice(-600)})`);
    check(true, 'the reply from the ticket reaches the customer');
    const status = await until('the ticket waits on the customer', async () => ((await core.call('ticket_get', { id: ticketId, allowRemote: false })).status === 'waiting' ? 'waiting' : null)).catch(() => 'not waiting');
    check(status === 'waiting', `after the reply the ticket waits on the customer (${status})`);
    // No words in the reply decide the status and no AI model is set up: no suggestion.
    check(!(await page.isVisible(`${pane} .statushint`)), 'a reply with nothing to go on brings no status suggestion');
    await shot(page, 'e2e-ticket-detail');

    // The keys of the tickets group on the open ticket, with nothing checked in the list.
    const ticket = () => core.call('ticket_get', { id: ticketId, allowRemote: false });
    const onTicket = async (key) => {
      await page.click(`${pane} h2`);
      await page.keyboard.press(key);
    };
    const toast = (text) => page.waitForSelector(`.undo-toast:has-text("${text}")`);
    for (const [key, level, prio] of [['1', 'Critical', 1], ['2', 'High', 2], ['4', 'Low', 4], ['5', 'Unimportant', 5], ['3', 'Normal', 3]]) {
      await onTicket(key);
      await toast(`Priority: ${level}`);
      await until(`priority ${prio}`, async () => (await ticket()).priority === prio);
    }
    check(true, '1 to 5 set the open ticket’s priority with a toast');
    await onTicket('w');
    await toast('Ticket status: In progress');
    // The next key is pressed once the core holds this one's change: on a loaded machine the
    // toast can show before the change's run ends, and a key pressed meanwhile is dropped.
    await until('in progress', async () => (await ticket()).status === 'open');
    await onTicket('s');
    await toast('Ticket status: Waiting on customer');
    await until('waiting again', async () => (await ticket()).status === 'waiting');
    check(true, 'W and S change the open ticket’s status with a toast');
    await onTicket('Shift+Digit2');
    await toast('Label: Work');
    await until('label 2 on the message', async () => (await ticket()).messages.every((m) => m.label === 2));
    await onTicket('Shift+Digit0');
    await toast('Label removed');
    await until('no label', async () => (await ticket()).messages.every((m) => !m.label));
    check(true, 'Shift+2 labels the ticket’s messages and Shift+0 removes the label');
    await onTicket('u');
    await page.waitForSelector(`${pane} .err:has-text("needs an AI model")`);
    check(true, 'U without an AI model says that a summary needs one');
    const composerTitle = async () => (await page.inputValue(`${pane} .td-reply input#compose-subject`).catch(() => '')) || '';
    await onTicket('r');
    await page.waitForSelector(`${pane} .td-reply .ProseMirror`);
    check(/^Re:/i.test(await composerTitle()), `R opens the reply in the ticket (${await composerTitle()})`);
    await onTicket('Shift+R');
    await page.waitForSelector(`${pane} .td-reply .ProseMirror`);
    await onTicket('f');
    await until('the forward in the reply area', async () => /^(Fwd?|PD):/i.test(await composerTitle()));
    check(true, 'Shift+R and F load the reply to the sender and the forward');
    // H opens the snooze menu with the keyboard focus visibly on its first entry; Enter snoozes.
    await onTicket('h');
    await page.waitForSelector(`${pane} .menuwrap.snooze [role=menuitem]:focus-visible`);
    const ring = await page.evaluate(() => {
      const cs = getComputedStyle(document.activeElement);
      return cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0;
    });
    check(ring, 'H puts the focus on the snooze menu with a visible ring');
    await page.keyboard.press('Enter');
    await toast('Snoozed until');
    await until('snoozed in the core', async () => ((await ticket()).snoozedUntil ?? 0) * 1000 > Date.now());
    await page.selectOption('.tickets-head select[aria-label="Show"]', 'snoozed');
    await page.waitForSelector(`[data-list="tickets"] [data-id="${ticketId}"]`);
    check(true, 'the snoozed ticket is found under Snoozed');
    await shot(page, 'e2e-ticket-detail-snoozed');
    await page.click(`${pane} .snoozenotice button`);
    await until('unsnoozed', async () => !(await ticket()).snoozedUntil);
    await page.selectOption('.tickets-head select[aria-label="Show"]', 'open');
    // X hides the ticket and closes the pane; Undo brings it back and nothing reached the core.
    await onTicket('x');
    await page.waitForSelector(pane, { state: 'detached' });
    await page.click('.undo-toast:has-text("Not a ticket") button.toast-undo');
    await page.click(`[data-list="tickets"] [data-id="${ticketId}"]`);
    await page.waitForSelector(`${pane} h2`);
    check(!!(await ticket()), 'X and Undo: the ticket is back and the core kept it');

    // Merge With…: the customer's other open ticket, the older one stays, and the toast commits.
    // The toast's 6 s run on Playwright's clock (its time flows as the real one does), which
    // moves them on instead of waiting them out.
    await page.clock.install();
    await page.click(`${pane} button:has-text("Merge With…")`);
    await page.click(`.merge-dlg [data-merge="${secondId}"]`);
    await page.waitForSelector('.merge-dlg .merge-keep');
    check(await page.isChecked('.merge-dlg .merge-keep label:has-text("(older)") input'), 'the merge dialog preselects the older ticket');
    await shot(page, 'e2e-ticket-detail-merge');
    await page.click('.merge-dlg button.primary:has-text("Merge")');
    await toast(`Merged #${secondId} into #${ticketId}`);
    const before = (await ticket()).messages.length;
    await page.clock.fastForward(6000);
    const both = await until('the merge committed', async () => {
      const t = await ticket();
      return t.messages.some((m) => m.subject === second) ? t : null;
    });
    check(both.messages.length === before + 1, `after the toast the kept ticket holds both threads (${before} + 1 messages)`);
    check((await core.call('ticket_get', { id: secondId, allowRemote: false })).id === ticketId, 'the merged number leads to the kept ticket');
    await page.waitForSelector(`[data-list="tickets"] [data-id="${secondId}"]`, { state: 'detached' });
    await page.waitForSelector(`${pane} .thread h3:has-text("Thread · ${before + 1}")`);
    await shot(page, 'e2e-ticket-detail-merged');

    // Closing with "Leave It in Place" asks nothing; W reopens; Undo closes again without the
    // account's delete action, so the message stays on the server.
    const onServer = async () => {
      const s = await imapSession(imap.port, imap.user, imap.password);
      try {
        return await s.count('INBOX', subject);
      } finally {
        await s.logout();
      }
    };
    const statusOf = async () => (await core.call('ticket_get', { id: ticketId, allowRemote: false })).status;
    await page.click(`${pane} .menuwrap.split .caret`);
    await page.click(`${pane} .menuwrap.split [role=menuitem]:has-text("Leave It in Place")`);
    await until('the ticket is closed', async () => (await statusOf()) === 'closed');
    check(asked.length === 0, `"Leave It in Place" closes without asking (${asked.join(' | ')})`);
    await page.waitForSelector(`${pane} button:text-is("Reopen")`);
    await page.click(`${pane} h2`);
    await page.keyboard.press('w');
    await until('W reopens the ticket', async () => (await statusOf()) === 'open');
    await page.click('.undo-toast:has-text("Ticket status") button.toast-undo');
    await until('Undo closes it again', async () => (await statusOf()) === 'closed');
    await core.call('sync_now', {}).catch(() => null);
    await waitSynced(core);
    check((await onServer()) === 1, 'after W and Undo the mail of the deleting account is still on the server');

    // E on the deleting account asks first: declined, nothing changes; accepted, the mail is gone
    // from the server.
    await page.waitForSelector(`${pane} button:text-is("Reopen")`);
    await page.click(`${pane} h2`);
    await page.keyboard.press('w');
    await until('W reopens the ticket', async () => (await statusOf()) === 'open');
    await page.waitForSelector(`${pane} [data-close-ticket]`);
    await core.dialog(null);
    await page.click(`${pane} h2`);
    await page.keyboard.press('e');
    await core.call('sync_now', {}).catch(() => null);
    await waitSynced(core);
    check((await statusOf()) === 'open' && (await onServer()) === 1, 'E declined leaves the ticket open and its mail on the server');
    await core.dialog('Close and Delete');
    await page.click(`${pane} h2`);
    await page.keyboard.press('e');
    await until('E accepted closes the ticket', async () => (await statusOf()) === 'closed');
    const gone = await until('the mail is deleted from the server', async () => ((await onServer()) === 0 ? 'gone' : null)).catch(() => 'still there');
    check(gone === 'gone', `E accepted deletes the ticket's mail from the server (${gone})`);
    check(errors.length === 0, `no script errors (${errors.slice(0, 3).join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    smtp.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

// A plain-text message with its own ids, for threads the scenario builds.
function threadMail({ from, to, subject, id, inReplyTo, date, text }) {
  return [
    `From: ${from}`,
    `To: ${to}`,
    `Subject: ${subject}`,
    `Date: ${date.toUTCString()}`,
    `Message-ID: <${id}>`,
    ...(inReplyTo ? [`In-Reply-To: <${inReplyTo}>`, `References: <${inReplyTo}>`] : []),
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    '',
    text,
    '',
  ].join('\r\n');
}

// An OpenAI-compatible stand-in that answers each AI text feature by its prompt.
async function textStandIn() {
  const asked = [];
  const server = (await import('node:http')).createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      let answer = { ok: true };
      if (body.includes('Wiadomości wątku')) answer = { reported: 'The office printer stopped.', answered: 'A technician was promised.', open: 'The visit date.' };
      else if (body.includes('Oceń, jaki status')) answer = { status: 'closed', reason: 'The toner was replaced.' };
      else if (body.includes('przypomnienie')) answer = { html: '<p>Kind reminder: could you send the order number?</p>' };
      else if (body.includes('next_step')) answer = { priority: 3, category: 'Faktura', summary: 'The customer asks to correct the invoice.', why: 'A billing matter.', next_step: 'Correct the invoice.', needs_reply: true };
      asked.push(Object.keys(answer).join(','));
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: JSON.stringify(answer) }, finish_reason: 'stop' }], usage: { prompt_tokens: 10, completion_tokens: 5 } }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, asked, close: () => new Promise((r) => server.close(r)) };
}

// The ticket detail's AI aids with a stand-in model: U makes the thread summary, which is marked
// stale once new mail comes; a reply sent from the ticket brings the status suggestion bar (the
// model's, as the reply has no words that decide), whose button sets the status; a ticket waiting
// on the customer for a week shows the follow-up bar, whose draft opens in the reply composer.
export async function scenarioTicketDetailAi({ browser, startCore, imap, check, shot, waitSynced }) {
  const us = 'Biuro <biuro@example.com>';
  const ewa = 'Ewa Kos <ewa@ai-e2e.example>';
  const day = 86_400_000;
  const seed = await imapSession(imap.port, imap.user, imap.password);
  await seed.create('Sent').catch(() => null);
  await seed.append('INBOX', threadMail({ from: ewa, to: us, subject: 'AI E2E printer stopped', id: 'p1@ai-e2e.example', date: new Date(Date.now() - 3_600_000), text: 'Our office printer stopped this morning.' }));
  await seed.append('INBOX', threadMail({ from: ewa, to: us, subject: 'AI E2E invoice', id: 'i1@ai-e2e.example', date: new Date(Date.now() - 9 * day), text: 'Please correct the invoice.' }));
  await seed.append('Sent', threadMail({ from: us, to: ewa, subject: 'Re: AI E2E invoice', id: 'i2@example.com', inReplyTo: 'i1@ai-e2e.example', date: new Date(Date.now() - 7 * day), text: 'Could you send the order number?' }));
  await seed.logout();

  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-ai-'));
  const ai = await textStandIn();
  const smtp = await startSmtp(dir);
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
  try {
    // The customer's company is known before the first sync, so intake files both threads.
    await core.call('company_create', { patch: { name: 'AI E2E Ltd', domains: ['ai-e2e.example'] } });
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: smtp.port, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    const accountId = (await core.call('accounts_list', {}))[0].id;
    // Manual mode: the stand-in answers only what the scenario asks.
    await core.call('account_update', { id: accountId, patch: { aiEnabled: true, aiMode: 'manual' } });
    const model = await core.call('ai_model_save', { input: { kind: 'openai', name: 'Stand-in', baseUrl: ai.url, model: 'local-x' } });
    await core.call('ai_key_set', { modelId: model.id, key: 'sk-e2e' });
    await core.call('ai_model_activate', { id: model.id });
    const ticketOf = async (subject) =>
      until(`the ticket of ${subject}`, async () => {
        const list = await core.call('messages_list', { scope: 'inbox', query: null, filter: {}, limit: 500 });
        return list.find((m) => m.subject === subject)?.ticketId ?? null;
      });
    const printer = await ticketOf('AI E2E printer stopped');
    const invoice = await ticketOf('AI E2E invoice');

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');
    await page.click('[data-nav="zgloszenia"]');
    const open = async (id) => {
      await page.click(`[data-list="tickets"] [data-id="${id}"]`);
      await page.waitForSelector(`.detail[data-ticket="${id}"] h2`);
      return `.detail[data-ticket="${id}"]`;
    };

    // U: the summary; new mail from the customer marks it stale.
    let pane = await open(printer);
    await page.click(`${pane} h2`);
    await page.keyboard.press('u');
    await page.waitForSelector(`${pane} .tsum .tsum-parts:has-text("The office printer stopped.")`);
    check(!(await page.isVisible(`${pane} .tsum.stale`)), 'U shows the thread summary, current');
    await shot(page, 'e2e-ticket-detail-summary');
    const more = await imapSession(imap.port, imap.user, imap.password);
    await more.append('INBOX', threadMail({ from: ewa, to: us, subject: 'Re: AI E2E printer stopped', id: 'p2@ai-e2e.example', inReplyTo: 'p1@ai-e2e.example', date: new Date(), text: 'It still shows an error.' }));
    await more.logout();
    await core.call('sync_now', {});
    await page.waitForSelector(`${pane} .tsum.stale`, { timeout: 60_000 });
    check(true, 'new mail marks the summary stale');
    await shot(page, 'e2e-ticket-detail-summary-stale');

    // A reply without deciding words: the model suggests closing, the bar sets it.
    await page.click(`${pane} .td-reply-open`);
    const editor = `${pane} .td-reply .ProseMirror`;
    await page.waitForSelector(editor);
    await page.waitForFunction((sel) => /wrote:/.test(document.querySelector(sel)?.textContent ?? ''), editor);
    await page.click(`${editor} > p:first-child`);
    await page.keyboard.press('Control+Home');
    await page.keyboard.type('We replaced the toner cartridge this afternoon.');
    await page.click(`${pane} .td-reply button.primary:has-text("Send")`);
    await page.click('.outbox-row button:has-text("Send Now")').catch(() => null);
    await page.waitForSelector(`${pane} .statushint`, { timeout: 60_000 });
    const bar = await page.textContent(`${pane} .statushint`);
    check(/toner was replaced/i.test(bar) && ai.asked.includes('status,reason'), `after the reply the status suggestion bar shows the model's reason (${bar})`);
    await shot(page, 'e2e-ticket-detail-status-hint');
    await page.click(`${pane} .statushint button.primary`);
    const closed = await until('the suggested status set', async () => ((await core.call('ticket_get', { id: printer, allowRemote: false })).status === 'closed' ? 'closed' : null)).catch(() => 'not closed');
    check(closed === 'closed', `the bar's button sets the suggested status (${closed})`);

    // A week without the customer's answer: the follow-up bar drafts the reminder into the composer.
    await page.selectOption('.tickets-head select[aria-label="Show"]', 'open').catch(() => null);
    pane = await open(invoice);
    await page.waitForSelector(`${pane} .followbar`);
    await page.click(`${pane} .followbar button:has-text("Prepare Reminder")`);
    await page.waitForSelector(`${pane} .td-reply .ProseMirror:has-text("Kind reminder: could you send the order number?")`);
    check(true, 'the follow-up bar opens the composer with the drafted reminder');
    await shot(page, 'e2e-ticket-detail-followup');

    // Reassess on an account that reviews assessments: the ticket stays as it was, and the page
    // says where the new assessment went.
    await page.click(`${pane} button:has-text("Reassess")`);
    await page.waitForSelector(`${pane} [data-reassess-proposed]`, { timeout: 30_000 }).catch(() => null);
    const proposals = await core.call('ai_proposals_list', {}).catch(() => []);
    check((await page.isVisible(`${pane} [data-reassess-proposed]`)) && proposals.some((p) => p.ticketId === invoice), 'Reassess in review mode says the assessment waits in AI Suggestions, where it is');
    await page.click(`${pane} [data-reassess-proposed] button`);
    check(await page.waitForSelector('[data-view="propozycje"]', { timeout: 5000 }).then(() => true, () => false), '…and its link opens AI Suggestions');
    check(errors.length === 0, `no page errors in the AI aids (${errors.join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    smtp.stop();
    await ai.close();
    rmSync(dir, { recursive: true, force: true });
  }
}
