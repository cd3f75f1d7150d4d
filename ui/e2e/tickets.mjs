// The tickets view in the browser: scopes, search and priority chips; S and Undo from the toast;
// "Not a ticket" and Undo (nothing reaches the core); the board's drag to Waiting and Undo; a
// priority set on three checked tickets (report); a ticket dragged onto a folder (its message
// moves on the server); AI suggestions from a local stand-in provider on an account in approval
// mode: approve, approve with edits, reject. Called by run.mjs with its helpers.
import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';

// Looks again soon after the first try, then every 200 ms: most conditions hold within tens
// of milliseconds.
const until = async (what, fn, ms = 20_000) => {
  const end = Date.now() + ms;
  for (let pause = 25; ; pause = Math.min(pause * 2, 200)) {
    const v = await fn().catch(() => null);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, pause));
  }
};

// A stand-in AI provider speaking the Messages form: every assessment proposes priority 1 and the
// category "Billing".
function aiStandIn() {
  const text = JSON.stringify({ priority: 1, category: 'Billing', summary: 'The customer asks for help.', why: 'A plain request.', next_step: 'Reply.', due: null, needs_reply: true, mood: 'calm', mood_reason: '', resolved: false, action_needed: true });
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ id: 'msg_1', type: 'message', role: 'assistant', content: [{ type: 'text', text }], stop_reason: 'end_turn', usage: { input_tokens: 12, cache_creation_input_tokens: 0, cache_read_input_tokens: 0, output_tokens: 5 } }));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })));
}

export async function scenarioTickets({ browser, startCore, imap, check, shot, waitSynced }) {
  const seed = await imapSession(imap.port, imap.user, imap.password);
  const subjects = ['Tix E2E printer', 'Tix E2E invoice', 'Tix E2E login', 'Tix E2E delivery'];
  for (const [i, subject] of subjects.entries())
    await seed.append('INBOX', messageWithFiles({ from: `Client ${i} <client${i}@tix${i}.example>`, to: 'biuro@example.com', subject, date: new Date(Date.now() - i * 60_000).toUTCString(), text: `Please help with ${subject}.`, files: [] }));
  await seed.logout();

  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-tix-'));
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    const accounts = await waitSynced(core);
    const archive = accounts[0].folders.find((f) => f.name === 'Archive');
    if (archive && !archive.watch) await core.call('folder_set', { id: archive.id, watch: true, analyze: false });
    // The intake makes tickets of new inbox mail; a message it left alone becomes one by hand.
    const ticketOf = async (subject) => (await core.call('tickets_list', { filter: { scope: 'all', query: subject } })).find((t) => t.subject === subject);
    for (const s of subjects) {
      if (await ticketOf(s)) continue;
      const msgs = await core.call('messages_list', { scope: 'inbox', query: s, filter: {} });
      const m = (Array.isArray(msgs) ? msgs : msgs.items ?? []).find((x) => x.subject === s);
      if (m) await core.call('ticket_from_message', { messageId: m.id });
    }
    const ids = {};
    for (const s of subjects) ids[s] = (await until(`ticket ${s}`, () => ticketOf(s))).id;
    await core.call('tickets_bulk_update', { ticketIds: Object.values(ids), patch: { priority: 3, status: 'open' } });
    await core.call('ticket_update', { id: ids['Tix E2E login'], patch: { priority: 1 } });

    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');
    const row = (s) => `[data-list="tickets"] [data-id="${ids[s]}"]`;
    // A row's checkbox shows while the pointer is over the row.
    const checkRow = async (s) => {
      await page.hover(row(s));
      await page.click(`${row(s)} input.rowcheck`);
    };
    await page.waitForSelector(row('Tix E2E printer'), { timeout: 15_000 });
    check(await page.isVisible('.grp:has-text("Critical · 1")'), 'the list groups by priority with counts');
    check((await page.getAttribute(row('Tix E2E login'), 'aria-current')) === 'true', 'with nothing selected the most urgent ticket opens');
    await shot(page, 'e2e-tickets-list');

    // Search and the priority chips.
    await page.fill('.tickets-head input.search', 'invoice');
    await page.waitForSelector(row('Tix E2E printer'), { state: 'detached' });
    await page.waitForSelector(row('Tix E2E invoice'));
    check(!(await page.isVisible(row('Tix E2E login'))), 'the search narrows the list');
    await page.fill('.tickets-head input.search', '');
    await page.waitForSelector(row('Tix E2E printer'));
    await page.click('.prio-chips button:has-text("Critical")');
    await page.waitForSelector(row('Tix E2E printer'), { state: 'detached' });
    check(await page.isVisible(row('Tix E2E login')), 'the Critical chip leaves the critical ticket');
    await page.click('.prio-chips button:has-text("All")');
    await page.waitForSelector(row('Tix E2E printer'));

    // The scopes: nothing is closed.
    await page.selectOption('.tickets-head select[aria-label="Show"]', 'closed');
    await page.waitForSelector('.empty-state:has-text("No closed tickets.")');
    check(true, 'the Closed scope shows its empty state');
    await page.selectOption('.tickets-head select[aria-label="Show"]', 'open');
    await page.waitForSelector(row('Tix E2E printer'));

    // S on a checked ticket and Undo from the toast.
    await checkRow('Tix E2E printer');
    await page.keyboard.press('s');
    await page.waitForSelector('.undo-toast:has-text("Ticket status: Waiting on customer")');
    await until('waiting in the core', async () => (await ticketOf('Tix E2E printer')).status === 'waiting');
    check(true, 'S sets waiting');
    await shot(page, 'e2e-tickets-waiting-toast');
    await page.click('.undo-toast:has-text("Ticket status") button.toast-undo');
    await until('open again', async () => (await ticketOf('Tix E2E printer')).status === 'open');
    check(true, 'Undo from the toast restores the status');

    // "Not a ticket" and Undo: the ticket hides and comes back, the core never hears of it.
    await checkRow('Tix E2E delivery');
    await page.keyboard.press('x');
    await page.waitForSelector(row('Tix E2E delivery'), { state: 'detached' });
    await page.click('.undo-toast:has-text("Not a ticket") button.toast-undo');
    await page.waitForSelector(row('Tix E2E delivery'));
    check(!!(await ticketOf('Tix E2E delivery')), '"Not a ticket" undone: the ticket is back and still in the core');

    // Three checked, a priority in bulk with its report.
    for (const s of ['Tix E2E printer', 'Tix E2E invoice', 'Tix E2E delivery']) await checkRow(s);
    await page.waitForSelector('.bulkbar:has-text("3 selected")');
    await page.selectOption('.bulkbar select[aria-label="Priority…"]', '2');
    await page.waitForSelector('.bulkreport:has-text("Priority “High”: 3 of 3.")');
    check(true, 'a bulk priority reports 3 of 3');
    await shot(page, 'e2e-tickets-bulk');
    await page.click('.bulkbar button:has-text("Deselect")');

    // A ticket dragged onto Archive: its message moves on the server.
    if (archive) {
      await page.locator(row('Tix E2E invoice')).dragTo(page.locator('[role="tree"] [data-path="Archive"]'));
      const s = await imapSession(imap.port, imap.user, imap.password);
      let moved = 0;
      for (let i = 0; i < 60 && !(moved = await s.count('Archive', 'Tix E2E invoice')); i++) await page.waitForTimeout(250);
      await s.logout();
      check(moved === 1, 'a ticket dropped on a folder moves its message on the server');
      await shot(page, 'e2e-tickets-dropped');
    }

    // The board: a card dragged to Waiting, then Undo.
    await page.click('.tickets-head button:has-text("Board")');
    const card = page.locator(`.board .col[data-status="open"] .cardwrap:has-text("Tix E2E login")`);
    await card.waitFor();
    const from = await card.boundingBox();
    const to = await page.locator('.board .col[data-status="waiting"]').boundingBox();
    await page.mouse.move(from.x + 20, from.y + 20);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + 30, { steps: 4 });
    await page.mouse.move(to.x + to.width / 2, to.y + 60, { steps: 8 });
    await shot(page, 'e2e-tickets-board-drag');
    await page.mouse.up();
    await until('waiting after the drop', async () => (await ticketOf('Tix E2E login')).status === 'waiting');
    check(await page.isVisible('.board .col[data-status="waiting"] .cardwrap:has-text("Tix E2E login")'), 'the dropped card sits in Waiting');
    await page.click('.undo-toast:has-text("Ticket status") button.toast-undo');
    await until('open after Undo', async () => (await ticketOf('Tix E2E login')).status === 'open');
    check(true, 'Undo puts the dropped card back');
    await card.click();
    await page.waitForSelector('.drawer');
    await shot(page, 'e2e-tickets-drawer');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.drawer', { state: 'detached' });
    check(true, 'Escape closes the drawer');
    // AI suggestions on the account in approval mode.
    const stand = await aiStandIn();
    try {
      const saved = await core.call('ai_model_save', { input: { kind: 'anthropic', name: 'Stand-in', baseUrl: stand.url, model: 'model-x' } });
      await core.call('ai_key_set', { modelId: saved.id, key: 'sk-test-key' });
      await core.call('ai_model_activate', { id: saved.id });
      await core.call('account_update', { id: accounts[0].id, patch: { aiEnabled: true, aiMode: 'auto', aiApply: 'review' } });
      const assessed = ['Tix E2E printer', 'Tix E2E delivery', 'Tix E2E login'].map((s) => ids[s]);
      await core.call('ai_analyze_tickets', { ticketIds: assessed });
      await until('three suggestions', async () => (await core.call('ai_proposals_list', {})).length >= 3, 30_000);
      await page.click('[data-nav="propozycje"]');
      const prow = (s) => `.prow[data-ticket="${ids[s]}"]`;
      await page.waitForSelector(prow('Tix E2E login'));
      await shot(page, 'e2e-proposals');
      await page.click(`${prow('Tix E2E printer')} button:has-text("Approve")`);
      await page.waitForSelector('.prop-acc .bulkreport:has-text("Approved 1 of 1.")');
      check((await ticketOf('Tix E2E printer')).priority === 1, 'Approve gives the ticket the suggested priority');
      await page.click(`${prow('Tix E2E delivery')} button:has-text("Edit")`);
      await page.selectOption('.prow-edit select', '4');
      await page.click('.prow-edit button:has-text("Approve with Edits")');
      await page.waitForSelector(prow('Tix E2E delivery'), { state: 'detached' });
      check((await ticketOf('Tix E2E delivery')).priority === 4, 'Approve with Edits applies the edited priority');
      await page.click(`${prow('Tix E2E login')} button:has-text("Reject")`);
      await page.click('.dlg button:has-text("Reject (1)")');
      await page.waitForSelector('.prop-acc .bulkreport:has-text("Rejected 1 of 1 selected suggestions.")');
      check((await ticketOf('Tix E2E login')).priority === 1 && (await core.call('ai_proposals_list', {})).length === 0, 'Reject leaves the ticket unchanged and the list empty');
      await shot(page, 'e2e-proposals-done');
    } finally {
      stand.close();
    }

    // The list keys: J and K walk the list with a visible focus, 1 to 5, W and E change the
    // checked tickets with Undo in the toast.
    await page.click('[data-nav="zgloszenia"]');
    await page.waitForSelector(row('Tix E2E printer'));
    const current = () => page.getAttribute('[data-list="tickets"] [aria-current="true"]', 'data-id');
    const before = await current();
    await page.keyboard.press('j');
    const after = await current();
    await page.keyboard.press('k');
    check(after !== before && (await current()) === before, 'J and K move through the list');
    await page.keyboard.press('ArrowDown');
    check(await page.evaluate(() => document.activeElement?.matches('[data-list="tickets"] [data-id]:focus-visible') ?? false), 'the arrow key focuses a row with a visible focus');
    await checkRow('Tix E2E printer');
    for (const [key, text, done] of [
      ['2', 'Priority: High', (t) => t.priority === 2],
      ['5', 'Priority: Unimportant', (t) => t.priority === 5],
      ['s', 'Ticket status: Waiting on customer', (t) => t.status === 'waiting'],
      ['w', 'Ticket status: In progress', (t) => t.status === 'open'],
    ]) {
      await page.keyboard.press(key);
      await page.waitForSelector(`.undo-toast:has-text("${text}")`);
      // The toast comes before the change's run ends, and the list takes no key while it runs:
      // on a loaded machine the run may not have shown its mark yet when the toast is there, so
      // the change is awaited in the core before the mark's end.
      await until(text, async () => done(await ticketOf('Tix E2E printer')));
      await page.waitForSelector('.working', { state: 'detached' });
    }
    check((await ticketOf('Tix E2E printer')).priority === 5, 'the digit keys set the priority of the checked ticket');
    await page.keyboard.press('e');
    await page.waitForSelector('.undo-toast:has-text("Ticket closed")');
    await until('closed by E', async () => (await ticketOf('Tix E2E printer')).status === 'closed');
    await page.keyboard.press('Control+z');
    await until('reopened by Ctrl+Z', async () => (await ticketOf('Tix E2E printer')).status !== 'closed');
    check(true, 'E closes the checked ticket and Ctrl+Z reopens it');
    await shot(page, 'e2e-tickets-keys');

    // A drop on Closed for an account that deletes closed mail for good asks first: declining
    // puts the card back and keeps the mail; agreeing closes the ticket and deletes its mail.
    // The frame learns the account's new setting from its next account list (250 ms after the
    // change is announced); a drop before that would not ask.
    const accountsRead = page.waitForResponse(async (r) => r.url().endsWith('/invoke') && (r.request().postData() ?? '').includes('accounts_list') && (await r.text()).includes('"permanent"'));
    await core.call('account_update', { id: accounts[0].id, patch: { onClose: 'delete', deleteMode: 'permanent' } });
    await accountsRead;
    await page.click('.tickets-head button:has-text("Board")');
    // The board's own answer (with the reopened ticket) is in before a card is measured.
    await page.waitForSelector('.board .cardwrap:has-text("Tix E2E printer")');
    const serverHas = async (subject) => {
      const s = await imapSession(imap.port, imap.user, imap.password);
      const n = await s.count('INBOX', subject);
      await s.logout();
      return n;
    };
    const dropOnClosed = async (subject) => {
      const c = page.locator(`.board .cardwrap:has-text("${subject}")`);
      await c.waitFor();
      const a = await c.boundingBox();
      const b = await page.locator('.board .col[data-status="closed"]').boundingBox();
      await page.mouse.move(a.x + 20, a.y + 20);
      await page.mouse.down();
      await page.mouse.move(a.x + 40, a.y + 30, { steps: 4 });
      await page.mouse.move(b.x + b.width / 2, b.y + 60, { steps: 8 });
      await page.mouse.up();
    };
    const question = () => page.waitForResponse((r) => r.url().endsWith('/invoke') && (r.request().postData() ?? '').includes('plugin:dialog|message'));
    await core.dialog(null);
    const asked = question();
    await dropOnClosed('Tix E2E delivery');
    await asked;
    await page.waitForSelector('.board .col[data-status="open"] .cardwrap:has-text("Tix E2E delivery")');
    check((await ticketOf('Tix E2E delivery')).status !== 'closed' && (await serverHas('Tix E2E delivery')) === 1, 'declining the deletion question puts the card back and keeps the mail');
    await core.dialog('Close and Delete');
    const askedAgain = question();
    await dropOnClosed('Tix E2E delivery');
    await askedAgain;
    await until('closed after agreeing', async () => (await ticketOf('Tix E2E delivery')).status === 'closed');
    await until('mail deleted on the server', async () => (await serverHas('Tix E2E delivery')) === 0);
    check(true, 'agreeing closes the ticket and deletes its mail on the server');
    await shot(page, 'e2e-tickets-board-closed');

    check(pageErrors.length === 0, `no page errors (${pageErrors.join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
