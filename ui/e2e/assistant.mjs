// The assistant panel against the real core with a scripted OpenAI-compatible stand-in: the setup
// card without a model, a proposed priority change rejected (the ticket unchanged), an answer
// whose ticket link opens the ticket and whose message link opens the preview, a refused request
// kept in the field, New Chat, the stored width and Escape. Called by run.mjs.
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { imapSession } from './imap.mjs';

const until = async (what, test, ms = 20_000) => {
  const end = Date.now() + ms;
  for (;;) {
    const got = await test().catch(() => null);
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
};

// Answers the chat requests in order from a script; each entry is a message of the model.
async function scriptedModel() {
  const script = [];
  const bodies = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      bodies.push(body);
      const message = script.shift() ?? { role: 'assistant', content: 'Done.' };
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ index: 0, message, finish_reason: message.tool_calls ? 'tool_calls' : 'stop' }], usage: { prompt_tokens: 10, completion_tokens: 5 } }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, script, bodies, close: () => new Promise((r) => server.close(r)) };
}

const call = (id, name, args) => ({ id, type: 'function', function: { name, arguments: JSON.stringify(args) } });

export async function scenarioAssistant({ browser, startCore, imap, check, shot, waitSynced }) {
  const seed = await imapSession(imap.port, imap.user, imap.password);
  await seed.append('INBOX', [
    'From: Ewa Kos <ewa@asst-e2e.example>', 'To: biuro@example.com', 'Subject: ASST E2E printer',
    'Message-ID: <p1@asst-e2e.example>', `Date: ${new Date().toUTCString()}`, 'Content-Type: text/plain; charset=utf-8', '',
    'The office printer stopped.', '',
  ].join('\r\n'));
  await seed.logout();

  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-asst-'));
  const model = await scriptedModel();
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
  try {
    await core.call('company_create', { patch: { name: 'ASST E2E Ltd', domains: ['asst-e2e.example'] } });
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 1, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    const mail = await until('the ticket of the seeded mail', async () => {
      const list = await core.call('messages_list', { scope: 'inbox', query: null, filter: {}, limit: 50 });
      return list.find((m) => m.subject === 'ASST E2E printer' && m.ticketId) ?? null;
    });
    const ticketId = mail.ticketId;
    const before = await core.call('ticket_get', { id: ticketId, allowRemote: false });

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');

    // No model yet: the setup card, and its button leads to the settings.
    await page.keyboard.press('Control+j');
    await page.waitForSelector('.asst .asst-setup');
    check(await page.isDisabled('.asst-input textarea'), 'without a model the setup card shows and the field is disabled');
    await shot(page, 'e2e-assistant-setup');
    await page.click('.asst-setup button');
    check(await page.waitForSelector('[data-view="ustawienia"]', { timeout: 5000 }).then(() => true, () => false), 'Open AI Settings opens the settings');
    await page.click('.asst-head button[aria-label="Close Assistant"]');

    const saved = await core.call('ai_model_save', { input: { kind: 'openai', name: 'Stand-in', baseUrl: model.url, model: 'local-x' } });
    await core.call('ai_key_set', { modelId: saved.id, key: 'sk-e2e' });
    await core.call('ai_model_activate', { id: saved.id });

    // A proposed priority change waits for a decision; rejected, the ticket stays as it was.
    await page.click(`[data-nav="zgloszenia"]`);
    await page.click(`[data-list="tickets"] [data-id="${ticketId}"]`);
    await page.waitForSelector(`.detail[data-ticket="${ticketId}"] h2`);
    await page.keyboard.press('Control+j');
    await page.waitForSelector('.asst .asst-empty');
    model.script.push({ role: 'assistant', content: 'Checking.', tool_calls: [call('c1', 'get_ticket', { ticket_id: ticketId }), call('c2', 'update_ticket', { ticket_id: ticketId, priority: 1 })] });
    model.script.push({ role: 'assistant', content: `Ticket #${ticketId} keeps its priority; see [message #${mail.id}].` });
    await page.fill('.asst-input textarea', 'Make the printer ticket critical');
    await page.press('.asst-input textarea', 'Enter');
    await page.waitForSelector('.asst-card', { timeout: 15_000 }).catch(async (e) => {
      throw new Error(`no pending card: ${await page.locator('.asst-body').innerText()} (${model.bodies.length} model requests)`, { cause: e });
    });
    check((await page.inputValue('.asst-input textarea')) === '', 'a request the core took leaves the field');
    check((await page.locator('.asst-user').innerText()).includes('Make the printer ticket critical'), 'the request shows as the user entry');
    await shot(page, 'e2e-assistant-pending');
    await page.click('.asst-card button:has-text("Reject")');
    await page.waitForSelector(`.asst-text button:has-text("#${ticketId}")`);
    const after = await core.call('ticket_get', { id: ticketId, allowRemote: false });
    check(after.priority === before.priority, `the rejected change left the priority at ${after.priority}`);
    check(model.bodies[0].includes(`#${ticketId}`), 'the request carried the open ticket as its context');
    check((await page.locator('.asst-tools').first().innerText()).includes('Tools (2)'), 'the answer lists its two tools');

    // The message link opens the preview; Escape closes the preview before the panel.
    await page.click(`.asst-text button[title="Open Message"]`);
    await page.waitForSelector('.dlg[role="dialog"]:has-text("ASST E2E printer")');
    await shot(page, 'e2e-assistant-peek');
    await page.keyboard.press('Escape');
    check(!(await page.isVisible('.dlg[role="dialog"]')) && (await page.isVisible('.asst')), 'Escape closes the preview and keeps the panel');
    await page.click('[data-nav="poczta"]');
    await page.click(`.asst-text button:has-text("#${ticketId}")`);
    check(await page.waitForSelector(`.detail[data-ticket="${ticketId}"] h2`, { timeout: 5000 }).then(() => true, () => false), 'the ticket link opens the ticket');

    // A request the core refuses stays in the field beside the error line.
    const kept = (await core.call('chat_status', {})).view.entries;
    const long = 'x'.repeat(20_001);
    await page.fill('.asst-input textarea', long);
    await page.press('.asst-input textarea', 'Enter');
    await page.waitForSelector('.asst-body .err');
    check((await page.inputValue('.asst-input textarea')).length === 20_001, 'the refused request is kept in the field');
    const now = (await core.call('chat_status', {})).view.entries;
    check(JSON.stringify(now) === JSON.stringify(kept), `the refused request added nothing to the conversation (${kept.length} entries before, ${now.length} after)`);

    // New Chat empties the conversation in the core.
    await page.click('.asst-head button:has-text("New Chat")');
    await page.waitForSelector('.asst .asst-empty');
    check((await core.call('chat_status', {})).view.entries.length === 0, 'New Chat clears the conversation');

    // The width by the keyboard is stored; Escape closes the panel.
    await page.focus('.asst-grip');
    await page.keyboard.press('ArrowLeft');
    check((await page.evaluate(() => localStorage.getItem('quillmar.panel.asst'))) === '440', 'Left widens the panel by 20 pixels and stores it');
    await page.keyboard.press('Escape');
    check(!(await page.isVisible('.asst')), 'Escape closes the panel');
    check(errors.length === 0, `no page errors (${errors.join('; ')})`);
  } finally {
    await context.close();
    await core.stop();
    await model.close();
    rmSync(dir, { recursive: true, force: true });
  }
}
