// The assistant panel against the real core with scripted model stand-ins (OpenAI-compatible, and
// one turn on an Anthropic one): the setup card without a key and its way to the AI page; answers
// with tools whose links open the ticket and the message preview; a priority change rejected, then
// approved; six changes approved at once; a draft opened as a reply and sent; Stop during a slow
// answer; New Chat; the model switch; the request's context from the tickets and the mail view;
// Ctrl+J, Escape and the stored width; the ticket detail's fields beside the docked panel in a
// 1,280-pixel window; a refused request; the keyboard alone with a visible focus; the panel in German. After each step the test reads what the core stored. Called by run.mjs.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSmtp } from './compose.mjs';
import { imapSession } from './imap.mjs';

const rawKey = /\b(common|shell|sidebar|tickets|mail|compose|settings)\.[a-z][A-Za-z0-9]+\b/;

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

// Answers the model requests in order from a script; an entry is a message of the model, or
// { delayMs, message } for an answer that takes its time. `answer` turns a message into the
// provider's reply body.
async function scriptedServer(answer) {
  const script = [];
  const bodies = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      bodies.push(body);
      const next = script.shift() ?? { role: 'assistant', content: 'Done.' };
      const { delayMs = 0, message = next } = next.delayMs !== undefined ? next : { message: next };
      const timer = setTimeout(() => {
        if (res.destroyed) return;
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(answer(message)));
      }, delayMs);
      res.on('close', () => clearTimeout(timer));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, script, bodies, close: () => new Promise((r) => (server.closeAllConnections(), server.close(r))) };
}

export const scriptedOpenAi = () =>
  scriptedServer((message) => ({
    choices: [{ index: 0, message, finish_reason: message.tool_calls ? 'tool_calls' : 'stop' }],
    usage: { prompt_tokens: 10, completion_tokens: 5 },
  }));

// The Anthropic stand-in takes plain text answers.
const scriptedAnthropic = () =>
  scriptedServer((message) => ({
    id: 'msg_e2e', type: 'message', role: 'assistant', model: 'claude-e2e',
    content: [{ type: 'text', text: message.content }], stop_reason: 'end_turn',
    usage: { input_tokens: 10, output_tokens: 5 },
  }));

export const call = (id, name, args) => ({ id, type: 'function', function: { name, arguments: JSON.stringify(args) } });

// Every focus stop of a Tab walk inside the panel, with whether its focus ring shows.
const focusStop = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { inPanel: false, visible: false, what: 'body' };
    const st = getComputedStyle(el);
    return {
      inPanel: !!el.closest('.asst'),
      visible: st.outlineStyle !== 'none' || st.boxShadow !== 'none',
      what: `${el.tagName.toLowerCase()}${el.className ? `.${String(el.className).split(' ')[0]}` : ''} ${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 24)}`,
      grip: el.matches('.asst-grip'),
      toolsHead: el.matches('.asst-tools > button') && el.getAttribute('aria-expanded') === 'false',
      approve: el.matches('.asst-card button.primary'),
    };
  });

// The ticket detail's field grid as laid out: the labels whose drawn text (words and pill) meets
// another label's, the labels and controls reaching past the pane's content box, and the selects
// too narrow for their chosen value. A label's own
// box is its whole grid cell, so the drawn text is measured through a range over its contents.
const detailFieldFaults = (page) =>
  page.evaluate(() => {
    const pane = document.querySelector('.detail[data-ticket]');
    const style = getComputedStyle(pane);
    const outer = pane.getBoundingClientRect();
    const left = outer.left + parseFloat(style.paddingLeft) - 0.5;
    const right = outer.left + pane.clientWidth - parseFloat(style.paddingRight) + 0.5;
    const drawn = (el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
      return {
        left: Math.min(...rects.map((r) => r.left)), right: Math.max(...rects.map((r) => r.right)),
        top: Math.min(...rects.map((r) => r.top)), bottom: Math.max(...rects.map((r) => r.bottom)),
      };
    };
    const labels = [...pane.querySelectorAll('.kv .stat > .label')].map((el) => ({ text: el.textContent.trim(), box: drawn(el) }));
    const meeting = [];
    for (const [i, a] of labels.entries())
      for (const b of labels.slice(i + 1))
        if (a.box.left < b.box.right && b.box.left < a.box.right && a.box.top < b.box.bottom && b.box.top < a.box.bottom) meeting.push(`${a.text} / ${b.text}`);
    const controls = [...pane.querySelectorAll('.kv .stat select, .kv .stat input, .kv .stat .chip')].map((el) => ({ text: el.id || el.textContent.trim(), box: el.getBoundingClientRect() }));
    const outside = [...labels, ...controls].filter((e) => e.box.left < left || e.box.right > right).map((e) => e.text);
    // A select sizes itself to its widest option plus its padding and arrow; held narrower, it
    // cuts off a chosen value that needs more than what is left.
    const ruler = document.createElement('span');
    ruler.style.cssText = 'position: absolute; visibility: hidden; white-space: pre;';
    document.body.append(ruler);
    const textWidth = (text, font) => ((ruler.style.font = font), (ruler.textContent = text), ruler.getBoundingClientRect().width);
    const clipped = [...pane.querySelectorAll('.kv .stat select')].filter((el) => {
      const font = getComputedStyle(el).font;
      const shown = el.getBoundingClientRect().width;
      el.style.maxWidth = 'none';
      const natural = el.getBoundingClientRect().width;
      el.style.maxWidth = '';
      const widest = Math.max(...[...el.options].map((o) => textWidth(o.text, font)));
      return textWidth(el.selectedOptions[0]?.text ?? '', font) + natural - widest > shown + 0.5;
    }).map((el) => `${el.id} "${el.selectedOptions[0]?.text}"`);
    ruler.remove();
    return { width: Math.round(outer.width), labels: labels.length, meeting, outside, clipped, scrolls: pane.scrollWidth > pane.clientWidth };
  });

export async function scenarioAssistant({ browser, startCore, imap, check, shot, waitSynced }) {
  const seed = await imapSession(imap.port, imap.user, imap.password);
  for (const [id, subject, text] of [
    ['p1', 'ASST E2E printer', 'The office printer stopped.'],
    ['p2', 'ASST E2E toner', 'Please send the toner order.'],
    ['p3', 'ASST E2E invoice', 'The invoice is attached.'],
  ]) {
    await seed.append('INBOX', [
      'From: Ewa Kos <ewa@asst-e2e.example>', 'To: biuro@example.com', `Subject: ${subject}`,
      `Message-ID: <${id}@asst-e2e.example>`, `Date: ${new Date().toUTCString()}`, 'Content-Type: text/plain; charset=utf-8', '',
      text, '',
    ].join('\r\n'));
  }
  await seed.logout();

  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-asst-'));
  const model = await scriptedOpenAi();
  const claude = await scriptedAnthropic();
  const smtp = await startSmtp(dir);
  // Secrets in this process's memory: the AI keys must stay what this run set, whatever other
  // runs sharing the session's keyring do to it.
  const core = await startCore(dir, { ownSecrets: true });
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
  try {
    await core.call('company_create', { patch: { name: 'ASST E2E Ltd', domains: ['asst-e2e.example'] } });
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: smtp.port, smtpSecurity: 'none' },
    });
    const accountId = (await waitSynced(core))[0].id;
    const mail = await until('the ticket of the seeded mail', async () => {
      const list = await core.call('messages_list', { scope: 'inbox', query: null, filter: {}, limit: 50 });
      return list.find((m) => m.subject === 'ASST E2E printer' && m.ticketId) ?? null;
    });
    const ticketId = mail.ticketId;
    const ticket = () => core.call('ticket_get', { id: ticketId, allowRemote: false });
    const before = await ticket();
    const entries = async () => (await core.call('chat_status', {})).view.entries;

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    // What the panel hands the core with each request.
    const sent = [];
    page.on('request', (r) => {
      if (!r.url().endsWith('/invoke')) return;
      const body = r.postDataJSON();
      if (body?.cmd === 'chat_send') sent.push(body.args);
    });
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');
    const field = '.asst-input textarea';
    const ask = async (text) => {
      await page.fill(field, text);
      await page.press(field, 'Enter');
    };
    const answered = (n) => until(`the conversation holds ${n} entries`, async () => {
      const s = await core.call('chat_status', {});
      return !s.view.busy && s.view.entries.length >= n ? s.view : null;
    });

    // A model entry whose key is missing: the setup card, and its button shows the AI page.
    const claudeEntry = await core.call('ai_model_save', { input: { kind: 'anthropic', name: 'Claude stand-in', baseUrl: claude.base, model: 'claude-e2e' } });
    await core.call('ai_model_activate', { id: claudeEntry.id });
    await page.keyboard.press('Control+j');
    await page.waitForSelector('.asst .asst-setup');
    check(/needs an API key/.test(await page.textContent('.asst-setup')) && (await page.isDisabled(field)), 'without a key the setup card asks for one and the field is disabled');
    await shot(page, 'e2e-assistant-setup');
    await page.click('.asst-setup button');
    check(await page.waitForSelector('.setpage[data-page="ai"]', { timeout: 5000 }).then(() => true, () => false), 'Open AI Settings shows the AI page');
    await shot(page, 'e2e-assistant-ai-page');
    await page.click('.asst-head button[aria-label="Close Assistant"]');
    check(!(await page.isVisible('.asst')), 'the close button closes the panel');

    await core.call('ai_key_set', { modelId: claudeEntry.id, key: 'sk-ant-e2e' });
    const saved = await core.call('ai_model_save', { input: { kind: 'openai', name: 'Stand-in', baseUrl: `${model.base}/v1`, model: 'local-x' } });
    await core.call('ai_key_set', { modelId: saved.id, key: 'sk-e2e' });
    await core.call('ai_model_activate', { id: saved.id });

    // From the tickets list: a proposed priority change waits; rejected, the ticket stays as it was.
    await page.click(`[data-nav="zgloszenia"]`);
    await page.click(`[data-list="tickets"] [data-id="${ticketId}"]`);
    await page.waitForSelector(`.detail[data-ticket="${ticketId}"] h2`);
    await page.keyboard.press('Control+j');
    await page.waitForSelector('.asst .asst-empty');
    check(/ticket #\d+/.test(await page.textContent('.asst-input')), 'the context line names the open ticket');
    model.script.push({ role: 'assistant', content: 'Checking.', tool_calls: [call('c1', 'get_ticket', { ticket_id: ticketId }), call('c2', 'update_ticket', { ticket_id: ticketId, priority: 1 })] });
    model.script.push({ role: 'assistant', content: `Ticket #${ticketId} keeps its priority; see [message #${mail.id}].` });
    await ask('Make the printer ticket critical');
    await page.waitForSelector('.asst-card', { timeout: 15_000 }).catch(async (e) => {
      throw new Error(`no pending card: ${await page.locator('.asst-body').innerText()} (${model.bodies.length} model requests)`, { cause: e });
    });
    check((await page.inputValue(field)) === '', 'a request the core took leaves the field');
    check((await page.locator('.asst-user').innerText()).includes('Make the printer ticket critical'), 'the request shows as the user entry');
    const fromTickets = sent.at(-1)?.context ?? {};
    check(fromTickets.openTicketId === ticketId && fromTickets.view === 'zgloszenia' && fromTickets.accountId === null,
      `chat_send from the tickets list names the open ticket (${JSON.stringify(fromTickets)})`);
    check(model.bodies[0].includes(`#${ticketId}`), 'the model got the open ticket in the request');
    check((await core.call('chat_status', {})).view.pending.length === 1, 'the core holds one change waiting');
    await shot(page, 'e2e-assistant-pending');
    await page.click('.asst-card button:has-text("Reject")');
    await page.waitForSelector(`.asst-text button:has-text("#${ticketId}")`);
    check((await ticket()).priority === before.priority, `the rejected change left the priority at ${before.priority}`);
    check((await page.locator('.asst-tools').first().innerText()).includes('Tools (2)'), 'the answer lists its two tools');
    await page.click('.asst-tools button');
    check(/rejected/.test(await page.locator('.asst-tools').first().innerText()), 'the rejected tool reads rejected');
    await shot(page, 'e2e-assistant-rejected');

    // Proposed again and approved: the core stores it.
    model.script.push({ role: 'assistant', content: 'Proposing it again.', tool_calls: [call('c3', 'update_ticket', { ticket_id: ticketId, priority: 1 })] });
    model.script.push({ role: 'assistant', content: `Ticket #${ticketId} is critical now.` });
    await ask('Yes, make it critical');
    await page.waitForSelector('.asst-card');
    await page.click('.asst-card button:has-text("Approve")');
    await page.waitForSelector('.asst-text:has-text("is critical now")');
    check((await ticket()).priority === 1, `the approved change is stored (priority ${(await ticket()).priority})`);
    await shot(page, 'e2e-assistant-approved');

    // The message link opens the preview; Escape closes the preview before the panel.
    await page.click(`.asst-text button[title="Open Message"]`);
    await page.waitForSelector('.dlg[role="dialog"]:has-text("ASST E2E printer")');
    await shot(page, 'e2e-assistant-peek');
    await page.keyboard.press('Escape');
    check(!(await page.isVisible('.dlg[role="dialog"]')) && (await page.isVisible('.asst')), 'Escape closes the preview and keeps the panel');
    await page.click('[data-nav="poczta"]');
    await page.click(`.asst-text button:has-text("#${ticketId}")`);
    check(await page.waitForSelector(`.detail[data-ticket="${ticketId}"] h2`, { timeout: 5000 }).then(() => true, () => false), 'the ticket link opens the ticket');

    // Six changes at once: compact cards, and Approve All stores every one.
    const notesBefore = (await ticket()).notes.length;
    model.script.push({ role: 'assistant', content: 'Six notes.', tool_calls: [1, 2, 3, 4, 5, 6].map((n) => call(`n${n}`, 'add_note', { ticket_id: ticketId, text: `ASST note ${n}` })) });
    model.script.push({ role: 'assistant', content: 'All six notes are on the ticket.' });
    await ask('Add six notes to the ticket');
    await page.waitForSelector('.asst-pending-head');
    check((await page.locator('.asst-card[data-compact]').count()) === 6, 'six pending changes show as six compact cards');
    check(/waiting for your decision \(6 changes\)/.test(await page.textContent('.asst-pending-head')), 'the head line counts the six changes');
    await shot(page, 'e2e-assistant-six');
    await page.click('.asst-pending-head button:has-text("Approve All")');
    await page.waitForSelector('.asst-text:has-text("All six notes")');
    const notes = (await ticket()).notes.map((n) => n.text ?? n.body ?? JSON.stringify(n));
    check(notes.length === notesBefore + 6 && [1, 2, 3, 4, 5, 6].every((n) => notes.some((t) => t.includes(`ASST note ${n}`))), `Approve All stored the six notes (${notes.length - notesBefore} new)`);
    await shot(page, 'e2e-assistant-six-approved');

    // A draft reply: opened in the composer as a reply to the message and sent.
    model.script.push({
      role: 'assistant', content: 'Here is a draft.',
      tool_calls: [call('d1', 'create_draft', { account_id: accountId, to: ['ewa@asst-e2e.example'], subject: 'Re: ASST E2E printer', body_markdown: 'Hello Ewa,\n\nThe **printer** works again.', in_reply_to_message_id: mail.id })],
    });
    model.script.push({ role: 'assistant', content: 'The draft is ready for you.' });
    await ask('Draft a reply to Ewa');
    await page.waitForSelector('.asst-draft');
    check(/nothing has been sent/.test(await page.textContent('.asst-draft')) && !/printer\*\*/.test(smtp.output()), 'the draft card says nothing was sent, and nothing was');
    await shot(page, 'e2e-assistant-draft');
    await page.click('.asst-draft button:has-text("Open in Editor")');
    await page.waitForSelector('.compose-dialog .rich-body b, .compose-dialog .rich-body strong');
    check(await page.isVisible('.compose-head h2:text-is("Reply")'), 'Open in Editor opens a reply');
    check(/ewa@asst-e2e\.example/.test(await page.inputValue('#compose-to')) && /works again/.test(await page.textContent('.compose-dialog .rich-body')), 'the reply holds the draft’s recipient and text');
    await shot(page, 'e2e-assistant-draft-composer');
    await page.click('.compose-foot button.primary:has-text("Send")');
    await page.click('.outbox-row button:has-text("Send Now")');
    await until('the SMTP server got the draft', async () => /^RCPT ewa@asst-e2e\.example$/m.test(smtp.output()) && /works again/.test(smtp.output()));
    check(/In-Reply-To: <p1@asst-e2e\.example>/i.test(smtp.output().replace(/\r?\n\s+/g, ' ')), 'the sent draft went out as a reply to the message');

    // Stop during a slow answer: a new request rejects the waiting change, Stop ends the turn
    // with a notice and the ticket keeps what it had.
    model.script.push({ role: 'assistant', content: 'Lowering it.', tool_calls: [call('s1', 'update_ticket', { ticket_id: ticketId, priority: 4 })] });
    await ask('Lower the priority');
    await page.waitForSelector('.asst-card');
    model.script.push({ delayMs: 15_000, message: { role: 'assistant', content: 'Too late.' } });
    await ask('Actually, summarise the ticket first');
    await page.waitForSelector('.asst-busy');
    await shot(page, 'e2e-assistant-busy');
    await page.click('.asst-busy button:has-text("Stop")');
    const stopped = await answered(0);
    check(stopped.entries.at(-1).role === 'notice' && !stopped.busy && stopped.pending.length === 0, `Stop ends the turn with a notice (${stopped.entries.at(-1).text})`);
    const lowered = stopped.entries.flatMap((e) => e.tools ?? []).find((x) => x.id === 's1');
    check(lowered?.status === 'rejected' && (await ticket()).priority === 1, 'the waiting change was rejected and the ticket stayed critical');
    await page.waitForSelector('.asst-notice');
    check(!(await page.isVisible('.asst-busy')) && !(await page.isVisible('.asst-card')), 'the panel shows the notice, no busy row and no card');
    await shot(page, 'e2e-assistant-stopped');

    // A request the core refuses stays in the field beside the error line.
    const kept = await entries();
    const long = 'x'.repeat(20_001);
    await page.fill(field, long);
    await page.press(field, 'Enter');
    await page.waitForSelector('.asst-body .err');
    check((await page.textContent('.asst-body .err')).includes('The message is too long (20,000 characters at most).'), 'a 20,001-character request is refused with a clear message');
    check((await page.inputValue(field)).length === 20_001, 'the refused request is kept in the field');
    const now = await entries();
    check(JSON.stringify(now) === JSON.stringify(kept), `the refused request added nothing to the conversation (${kept.length} entries before, ${now.length} after)`);
    await shot(page, 'e2e-assistant-too-long');
    await page.fill(field, '');

    // New Chat empties the conversation in the core.
    await page.click('.asst-head button:has-text("New Chat")');
    await page.waitForSelector('.asst .asst-empty');
    check((await entries()).length === 0, 'New Chat clears the conversation');
    await shot(page, 'e2e-assistant-new-chat');

    // The model switch: the other entry becomes the active one and answers the next turn.
    await page.selectOption('.asst-model', claudeEntry.id);
    await until('the switched model', async () => (await core.call('ai_settings_get', {})).active === claudeEntry.id).catch(async (e) => {
      const got = await page.evaluate(() => [...document.querySelectorAll('.asst-model option')].map((o) => `${o.value}${o.selected ? '*' : ''}`));
      throw new Error(`${e.message}: select ${got.join(',')}, want ${claudeEntry.id}, core ${JSON.stringify(await core.call('ai_settings_get', {}))}, panel ${await page.locator('.asst-body').innerText()}`);
    });
    check(true, 'the model select switched the active entry (ai_settings_get)');
    await page.waitForSelector(`${field}:not([disabled])`, { timeout: 10_000 }).catch(async (e) => {
      throw new Error(`the field stays disabled after the switch: ${await page.locator('.asst').innerText()} / ${JSON.stringify((await core.call('chat_status', {})).setup)}`, { cause: e });
    });
    claude.script.push({ role: 'assistant', content: 'Hello from the other model.' });
    await ask('Hello');
    await page.waitForSelector('.asst-text:has-text("Hello from the other model.")');
    check(claude.bodies.length === 1 && JSON.parse(claude.bodies[0]).model === 'claude-e2e', 'the turn went to the Anthropic stand-in');
    await shot(page, 'e2e-assistant-switched');
    await page.click('.asst-head button:has-text("New Chat")');
    await page.waitForSelector('.asst .asst-empty');
    await page.selectOption('.asst-model', saved.id);
    await until('the model switched back', async () => (await core.call('ai_settings_get', {})).active === saved.id);

    // From the mail view: the selected messages and the open one go with the request.
    await page.click('.asst-head button[aria-label="Close Assistant"]');
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.palette');
    await page.keyboard.type('INBOX');
    await page.click('.palette-item[data-key^="folder:"]');
    await page.click('.list-body .item:has(.subj:text-is("ASST E2E invoice"))');
    await page.waitForSelector('.reader-subject:text-is("ASST E2E invoice")');
    await page.locator('.list-body .item.on').focus();
    await page.keyboard.press(' ');
    await page.keyboard.press('Shift+ArrowDown');
    await page.waitForSelector('.bulkbar:has-text("2 selected")');
    await page.keyboard.press('Control+j');
    await page.waitForSelector('.asst .asst-empty');
    model.script.push({ role: 'assistant', content: 'Two messages.' });
    await ask('What are these two about?');
    await page.waitForSelector('.asst-text:has-text("Two messages.")');
    const fromMail = sent.at(-1)?.context ?? {};
    check(fromMail.view === 'poczta' && fromMail.selectedMessageIds?.length === 2 && typeof fromMail.openMessageId === 'number' && fromMail.accountId === accountId && fromMail.openTicketId === null,
      `chat_send from the mail view carries the two selected messages, the open one and the account (${JSON.stringify(fromMail)})`);
    await shot(page, 'e2e-assistant-mail-context');
    await page.click('[data-nav="zgloszenia"]');
    await page.waitForSelector(`.detail[data-ticket]`);

    // Ctrl+J toggles, Escape closes; the width by the keyboard is stored and kept.
    await page.focus('.asst-grip');
    await page.keyboard.press('ArrowLeft');
    check((await page.evaluate(() => localStorage.getItem('quillmar.panel.asst'))) === '440', 'Left widens the panel by 20 pixels and stores it');
    await page.keyboard.press('Escape');
    check(!(await page.isVisible('.asst')), 'Escape closes the panel');
    await page.keyboard.press('Control+j');
    await page.waitForSelector('.asst');
    check(Math.round((await page.locator('.asst').boundingBox()).width) === 440, 'reopened, the panel keeps the stored width');
    check((await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--asst-dock').trim())) === '440px', 'docked beside the content at 1,400 pixels');
    await page.keyboard.press('Control+j');
    check(!(await page.isVisible('.asst')), 'Ctrl+J closes it again');

    // A 1,280-pixel window with the panel docked at its default width: the list gives way to its
    // narrowest, so the detail of a ticket to review keeps some 290 pixels and scrolls only
    // downwards; its fields stack rather than run into each other or past the pane.
    const review = (await core.call('messages_list', { scope: 'inbox', query: null, filter: {}, limit: 50 })).find((m) => m.subject === 'ASST E2E toner').ticketId;
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.click(`[data-list="tickets"] [data-id="${review}"]`);
    await page.waitForSelector(`.detail[data-ticket="${review}"] .kv .stat > .label .pill`);
    await page.keyboard.press('Control+j');
    await page.waitForSelector('.asst.docked');
    await page.focus('.asst-grip');
    await page.keyboard.press('Home');
    await until('the list narrowed beside the panel', () => page.evaluate(() => Math.round(document.querySelector('.tickets-list').getBoundingClientRect().width) === 320));
    const room = await page.evaluate(() => {
      const pane = document.querySelector('.detail[data-ticket]');
      const sideways = [pane, ...pane.querySelectorAll('*'), document.querySelector('main.detail')].filter((e) => e.scrollWidth > e.clientWidth + 1 && /auto|scroll/.test(getComputedStyle(e).overflowX));
      return { width: Math.round(pane.getBoundingClientRect().width), sideways: sideways.map((e) => e.className || e.tagName) };
    });
    check(room.width >= 280, `the docked panel leaves the ticket detail ${room.width} pixels at 1,280`);
    check(room.sideways.length === 0, `nothing in the detail scrolls sideways (${room.sideways.join('; ') || 'none'})`);
    const narrow = await detailFieldFaults(page);
    check(narrow.labels >= 4 && narrow.meeting.length === 0, `no two field labels of the ${narrow.width}-pixel detail meet (${narrow.meeting.join('; ') || 'none'})`);
    check(narrow.outside.length === 0 && !narrow.scrolls, `the detail's fields stay inside it (${narrow.outside.join('; ') || 'none'}${narrow.scrolls ? '; it scrolls sideways' : ''})`);
    check(narrow.clipped.length === 0, `every select shows its whole chosen value (${narrow.clipped.join('; ') || 'none'})`);
    await shot(page, 'e2e-assistant-docked-tickets');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Control+j');
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.click(`[data-list="tickets"] [data-id="${ticketId}"]`);
    await page.waitForSelector(`.detail[data-ticket="${ticketId}"]`);

    // The keyboard alone: Ctrl+J focuses the field, Enter sends, Shift+Tab reaches the card's
    // Approve, and every stop up to the width handle shows its focus.
    await page.keyboard.press('Control+j');
    await page.waitForFunction(() => document.activeElement?.matches('.asst-input textarea'));
    model.script.push({ role: 'assistant', content: 'A note.', tool_calls: [call('k1', 'add_note', { ticket_id: ticketId, text: 'ASST keyboard note' })] });
    model.script.push({ role: 'assistant', content: 'The note is there.' });
    await page.keyboard.type('Add a note by keyboard');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.asst-card');
    const stops = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Shift+Tab');
      const at = await focusStop(page);
      stops.push(at);
      if (at.approve || !at.inPanel) break;
    }
    check(stops.at(-1)?.approve, `Shift+Tab from the field reaches the card's Approve (${stops.map((s) => s.what).join(' | ')})`);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.asst-text:has-text("The note is there.")');
    check((await ticket()).notes.some((n) => JSON.stringify(n).includes('ASST keyboard note')), 'the change approved by keyboard is stored');
    let toolDetails = false;
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Shift+Tab');
      const at = await focusStop(page);
      stops.push(at);
      if (at.toolsHead && !toolDetails) {
        // The last answer's tools: Enter opens the list, Tab reaches its row, Enter its details.
        await page.keyboard.press('Enter');
        await page.keyboard.press('Tab');
        stops.push(await focusStop(page));
        await page.keyboard.press('Enter');
        toolDetails = await page.isVisible('.asst-tool-details');
        await page.keyboard.press('Shift+Tab');
      }
      if (at.grip || !at.inPanel) break;
    }
    check(toolDetails, 'a tool row opens its details from the keyboard');
    check(stops.at(-1)?.grip, 'Shift+Tab goes on through the panel to the width handle');
    const hidden = stops.filter((s) => s.inPanel && !s.visible);
    check(hidden.length === 0, `focus is visible at every stop in the panel (${stops.length} stops${hidden.length ? `; not at ${hidden.map((s) => s.what).join(', ')}` : ''})`);
    await shot(page, 'e2e-assistant-keyboard');
    await page.keyboard.press('Escape');
    check(!(await page.isVisible('.asst')), 'Escape from the handle closes the panel');

    // German: the conversation and a waiting change read with no raw key.
    model.script.push({ role: 'assistant', content: 'Zwei Änderungen.', tool_calls: [call('g1', 'add_note', { ticket_id: ticketId, text: 'DE 1' }), call('g2', 'add_note', { ticket_id: ticketId, text: 'DE 2' })] });
    await page.evaluate(() => localStorage.setItem('quillmar.lang', 'de'));
    await page.reload();
    await page.waitForSelector('.acc');
    await page.keyboard.press('Control+j');
    await page.waitForSelector('.asst .asst-user');
    await page.fill(field, 'Zwei Notizen bitte');
    await page.press(field, 'Enter');
    await page.waitForSelector('.asst-pending-head');
    await page.click('.asst-tools button >> nth=0');
    const german = await page.locator('.asst').innerText();
    check(!rawKey.test(german) && /Assistent/.test(german), `the panel in German shows no raw key (${rawKey.exec(german)?.[0] ?? 'none'})`);
    await shot(page, 'e2e-assistant-de');
    await page.click('.asst-pending-head button.secondary');
    await answered(0);
    check(errors.length === 0, `no page errors (${errors.join('; ')})`);
  } finally {
    await context.close();
    await core.stop();
    await model.close();
    await claude.close();
    smtp.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

// A conversation of 60 entries with tools and drafts, then the time from Enter to the user's
// entry and the busy row on screen, and from an "assistant-changed" view arriving to its paint.
export async function scenarioAssistantSpeed({ browser, startCore, imap, check, waitSynced }) {
  const seed = await imapSession(imap.port, imap.user, imap.password);
  await seed.append('INBOX', [
    'From: Olek Lis <olek@speed-e2e.example>', 'To: biuro@example.com', 'Subject: ASST SPEED queue',
    'Message-ID: <s1@speed-e2e.example>', `Date: ${new Date().toUTCString()}`, 'Content-Type: text/plain; charset=utf-8', '',
    'Where is my order?', '',
  ].join('\r\n'));
  await seed.logout();
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-asst-speed-'));
  const model = await scriptedOpenAi();
  const core = await startCore(dir, { ownSecrets: true });
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
  try {
    await core.call('company_create', { patch: { name: 'ASST SPEED Ltd', domains: ['speed-e2e.example'] } });
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    const accountId = (await waitSynced(core))[0].id;
    const { ticketId } = await until('the ticket of the seeded mail', async () => {
      const list = await core.call('messages_list', { scope: 'inbox', query: null, filter: {}, limit: 50 });
      return list.find((m) => m.subject === 'ASST SPEED queue' && m.ticketId) ?? null;
    });
    const saved = await core.call('ai_model_save', { input: { kind: 'openai', name: 'Stand-in', baseUrl: `${model.base}/v1`, model: 'local-x' } });
    await core.call('ai_key_set', { modelId: saved.id, key: 'sk-e2e' });
    await core.call('ai_model_activate', { id: saved.id });
    const page = await context.newPage();
    // Each event's arrival, stamped before the page's own listeners run.
    await page.addInitScript(() => {
      const Real = window.EventSource;
      window.__asstArrivals = [];
      window.EventSource = class extends Real {
        addEventListener(type, fn, opts) {
          super.addEventListener(type, (e) => {
            if (typeof e.data === 'string' && e.data.includes('assistant-changed')) window.__asstArrivals.push(performance.now());
            fn.call(this, e);
          }, opts);
        }
        set onmessage(fn) {
          super.onmessage = (e) => {
            if (typeof e.data === 'string' && e.data.includes('assistant-changed')) window.__asstArrivals.push(performance.now());
            fn.call(this, e);
          };
        }
      };
    });
    await page.goto(core.page());
    await page.waitForSelector('.cols');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+j');
    await page.waitForSelector('.asst .asst-empty');
    const field = '.asst-input textarea';

    // Thirty turns: each answer used two tools, every third one prepared a draft.
    const turn = (n) => {
      const tools = [call(`l${n}`, 'list_tickets', {}), call(`s${n}`, 'get_stats', {})];
      if (n % 3 === 0) tools.push(call(`d${n}`, 'create_draft', { account_id: accountId, to: ['x@speed.example'], subject: `Draft ${n}`, body_markdown: `Line one of draft ${n}.\n\n- a point\n- another` }));
      model.script.push({ role: 'assistant', content: `Looking (${n}).`, tool_calls: tools });
      model.script.push({ role: 'assistant', content: `Answer ${n}: see ticket #${n} and [message #${n + 1}]. `.repeat(4) });
    };
    const enterTimes = [];
    const paintTimes = [];
    for (let n = 1; n <= 30; n++) {
      turn(n);
      await page.fill(field, `Question ${n} about the queue`);
      const users = await page.locator('.asst-user').count();
      // Enter to the frame that shows the new user entry and the busy row.
      // The frame is the one that shows the new user entry; the busy row with it, or the answer
      // already, when a slow page takes both views of the core into one render.
      const took = await page.evaluate(({ count, answers }) => new Promise((resolve, reject) => {
        const area = document.querySelector('.asst-input textarea');
        const start = performance.now();
        const body = document.querySelector('.asst-body');
        const late = setTimeout(() => reject(new Error(`no frame with entry ${count + 1} within 20 s`)), 20_000);
        const done = () => requestAnimationFrame(() => setTimeout(() => (clearTimeout(late), resolve(performance.now() - start)), 0));
        const ready = () => body.querySelectorAll('.asst-user').length > count
          && (body.querySelector('.asst-busy') || body.querySelectorAll(':scope > .asst-answer').length > answers);
        const seen = new MutationObserver(() => {
          if (!ready()) return;
          seen.disconnect();
          done();
        });
        seen.observe(body, { childList: true, subtree: true });
        area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
        if (ready()) {
          seen.disconnect();
          done();
        }
      }), { count: users, answers: await page.locator('.asst-body > .asst-answer').count() });
      if (n > 2) enterTimes.push(took);
      await until(`turn ${n}`, async () => {
        const s = await core.call('chat_status', {});
        return !s.view.busy && s.view.entries.length === n * 2;
      });
      await page.waitForFunction(() => !document.querySelector('.asst-busy'));
    }
    const shown = await page.locator('.asst-body > .asst-user, .asst-body > .asst-answer').count();
    check(shown === 60, `the conversation shows 60 entries (${shown}) with ${await page.locator('.asst-draft').count()} drafts`);

    // An "assistant-changed" view to its paint, while 60 entries are on screen: a proposed change
    // rejected by a call from outside the page, which learns of it only through the event.
    for (let n = 0; n < 20; n++) {
      model.script.push({ role: 'assistant', content: 'A change.', tool_calls: [call(`p${n}`, 'add_note', { ticket_id: ticketId, text: `x${n}` })] });
      model.script.push({ role: 'assistant', content: `Rejected ${n}.` });
      await page.fill(field, `Change ${n}`);
      await page.press(field, 'Enter');
      await page.waitForSelector('.asst-card');
      // The watch is in place before the decision goes out: on a busy machine the event and its
      // paint could otherwise come before the page is watching, and the wait would never end.
      await page.evaluate(() => {
        const body = document.querySelector('.asst-body');
        const from = window.__asstArrivals.length;
        window.__asstPaint = new Promise((resolve, reject) => {
          const late = setTimeout(() => reject(new Error('no paint after the event within 20 s')), 20_000);
          const seen = new MutationObserver(() => {
            if (window.__asstArrivals.length <= from) return;
            seen.disconnect();
            const arrived = window.__asstArrivals[from];
            requestAnimationFrame(() => setTimeout(() => (clearTimeout(late), resolve(performance.now() - arrived)), 0));
          });
          seen.observe(body, { childList: true, subtree: true, characterData: true });
        });
      });
      const pending = (await core.call('chat_status', {})).view.pending;
      await core.call('chat_decide', { decisions: pending.map((p) => ({ id: p.id, approve: false })) });
      paintTimes.push(await page.evaluate(() => window.__asstPaint));
      await page.waitForSelector(`.asst-text:has-text("Rejected ${n}.")`);
    }
    const p95 = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return Math.round(s[Math.min(s.length - 1, Math.ceil(s.length * 0.95) - 1)]);
    };
    const figures = {
      enterToPaintP95Ms: p95(enterTimes), enterToPaintMaxMs: Math.round(Math.max(...enterTimes)), enterSamples: enterTimes.length,
      eventToPaintP95Ms: p95(paintTimes), eventToPaintMaxMs: Math.round(Math.max(...paintTimes)), eventSamples: paintTimes.length,
    };
    console.log(`assistant, 60 entries, Chromium: ${JSON.stringify(figures)}`);
    writeFileSync(join(process.env.TORVELLE_E2E_ARTIFACTS ?? tmpdir(), 'assistant-speed.json'), `${JSON.stringify(figures, null, 2)}\n`);
  } finally {
    await context.close();
    await core.stop();
    await model.close();
    rmSync(dir, { recursive: true, force: true });
  }
}
