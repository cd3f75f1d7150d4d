// The composer's aids in the browser: a reply template typed as "/shortcut" whose fields have no
// data comes in marked, Tab walks its fields and Send asks about the unfilled ones; an AI reply
// suggestion from a local OpenAI-style stand-in replaces the user's own text above the
// signature; a reply to a Polish customer offers the translated send, whose review goes back to
// the composer or sends the translation, which the local SMTP server receives. Called by run.mjs
// with its helpers.
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';
import { startSmtp } from './ticketDetail.mjs';

const kSuggestion = '<p>Dear Anna, your order 55 left our warehouse today.</p>';
// Looks again soon after the first try, then every 200 ms: most conditions hold within tens
// of milliseconds.
const until = async (what, test, ms = 30_000) => {
  const end = Date.now() + ms;
  for (let pause = 25; ; pause = Math.min(pause * 2, 200)) {
    const got = await test().catch(() => null);
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, pause));
  }
};

// The translation the stand-in gives (ASCII, so it reads the same in the sent message's encoding).
const kTranslation = 'Pani Anno, zamowienie 55 wyjechalo dzis z magazynu.';

// An OpenAI-compatible chat endpoint that answers every request with one reply suggestion.
async function aiStandIn() {
  const bodies = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      bodies.push(body);
      const content = JSON.stringify(body.includes('na język: Polish') ? { html: `<p>${kTranslation}</p>` } : { html: kSuggestion, sources: [] });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }], usage: { prompt_tokens: 12, completion_tokens: 5 } }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, bodies, close: () => new Promise((r) => server.close(r)) };
}

export async function scenarioComposeAids({ browser, startCore, imap, check, shot, waitSynced }) {
  const seed = await imapSession(imap.port, imap.user, imap.password);
  await seed.append(
    'INBOX',
    messageWithFiles({
      from: 'Anna Nowak <anna@klient.example>',
      to: 'biuro@example.com',
      subject: 'Order 55 missing',
      date: new Date().toUTCString(),
      text: 'Dzień dobry, moje zamówienie 55 jeszcze nie dotarło. Czy mogą Państwo sprawdzić, gdzie ono jest? Pozdrawiam, Anna',
      files: [],
    }),
  );
  await seed.logout();

  const ai = await aiStandIn();
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-aids-'));
  const smtp = await startSmtp(dir);
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: smtp.port, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    const model = await core.call('ai_model_save', { input: { kind: 'openai', name: 'Stand-in', baseUrl: ai.url, model: 'local-x' } });
    await core.call('ai_key_set', { modelId: model.id, key: 'sk-e2e' });
    await core.call('ai_model_activate', { id: model.id });
    // The sender has no company in the client directory: that field stays to be filled, twice.
    await core.call('reply_template_create', { accountId: null, name: 'Order status', shortcut: 'status', body: '<p>Dear {first name}, we checked the order for {company}.</p><p>Ticket {ticket number}: we will write to {company} again today.</p>' });

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => /Refused to|Content Security Policy/.test(m.text()) && errors.push(m.text()));
    // The native message box is answered here and its question kept.
    const asked = [];
    let question = null;
    const firstQuestion = new Promise((resolve) => (question = resolve));
    await page.route('**/invoke', async (route) => {
      const call = route.request().postDataJSON();
      if (call?.cmd !== 'plugin:dialog|message') return route.continue();
      asked.push(String(call.args?.message ?? ''));
      question();
      return route.fulfill({ json: { ok: true, value: 'Go Back' } });
    });
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape'); // What's New
    await page.click('[role="tree"] [data-path="INBOX"]');
    await page.click('.list-body .item:has(.subj:text-is("Order 55 missing"))');
    await page.waitForSelector('.reader-subject:text-is("Order 55 missing")');
    await page.click('.replybar button.primary');
    const body = page.locator('.composer .rich-body');
    await page.waitForSelector('.composer .rich-body blockquote:has-text("nie dotarło")');

    // The toolbar's picker finds the template by a word of its text; Escape closes it.
    await page.click('.tpl-button');
    await page.fill('.tpl-picker input[type="search"]', 'checked');
    await page.waitForSelector('.tpl-list [role="option"]:has-text("Order status")');
    await page.fill('.tpl-picker input[type="search"]', 'refund');
    await page.waitForSelector('.tpl-empty:has-text("Nothing matches “refund”")');
    await page.keyboard.press('Escape');
    check(!(await page.isVisible('.tpl-picker')) && (await page.isVisible('.composer')), 'Escape closes the picker and keeps the composer');

    // "/status" at the start of the first line offers the template; Enter inserts it.
    await page.click('.composer .rich-body > p:first-child');
    await page.keyboard.type('/stat');
    await page.waitForSelector('.tpl-slash [role="option"]:has-text("Order status")');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.aid-note:has-text("Fill in the highlighted fields")');
    const note = (await page.textContent('.aid-note')) ?? '';
    // The selected text and the paragraph that holds the selection's end.
    const selected = () =>
      page.evaluate(() => {
        const s = window.getSelection();
        const paragraphs = [...document.querySelectorAll('.composer .rich-body > p')];
        const at = s.focusNode?.nodeType === 1 ? s.focusNode : s.focusNode?.parentElement;
        return { text: String(s), block: paragraphs.indexOf(at?.closest('.rich-body > p')) };
      });
    const first = await selected();
    check(/^\[[^\]]+\]$/.test(first.text) && note.includes(first.text) && first.block === 0, `the template's first missing field is selected (${JSON.stringify(first)}; ${note.trim()})`);
    check(!(await body.textContent()).includes('/stat') && (await body.textContent()).includes('Dear Anna'), 'the typed "/stat" is replaced by the filled template');
    await page.keyboard.press('Tab');
    const second = await selected();
    check(second.text === first.text && second.block === 1, `Tab moves to the next field (${JSON.stringify(second)})`);
    await shot(page, 'e2e-compose-template');

    await page.click('.compose-foot button.primary');
    // The limit's timer is unref'd: left running, it would hold the whole run's end for 10 s.
    await Promise.race([firstQuestion, new Promise((resolve) => setTimeout(resolve, 10_000).unref())]);
    check(asked.some((q) => q.includes('template fields') && q.includes(first.text)), `Send asks about the unfilled fields (${asked[0] ?? 'nothing asked'})`);
    check(await page.isVisible('.composer'), 'going back keeps the composer open');

    // The AI reply: the own text (the template) is there, so the panel asks where the
    // suggestion goes; replacing leaves the suggestion above the signature.
    await page.click('.ai-button');
    await page.fill('.ai-panel textarea', 'It left the warehouse today');
    await page.click('.ai-panel button.primary:has-text("Generate")');
    await page.waitForSelector('.ai-pending button:has-text("Replace My Text")', { timeout: 20_000 });
    await page.click('.ai-pending button:has-text("Replace My Text")');
    await page.waitForSelector('.ai-status:has-text("Suggestion inserted")');
    const text = (await body.textContent()) ?? '';
    check(text.includes('left our warehouse today') && !text.includes('Order status') && !text.includes('we will answer by'), `the suggestion replaces the own text (${text.slice(0, 120)})`);
    check(ai.bodies.length === 1 && ai.bodies[0].includes('It left the warehouse today'), `one request reached the provider with the hint (${ai.bodies.length})`);
    check(await page.isVisible('.ai-sources:has-text("No sources")'), 'the sources line says no sources were used');
    check(!(await page.isVisible('.aid-note')), 'the note about fields to fill goes with the last field');
    // No speech model is installed: the microphone opens the model dialog, which offers the
    // chosen model's download; closing it leaves the field as it was.
    await page.click('.ai-panel .dict-btn');
    await page.waitForSelector('.dict-dialog');
    check(await page.isVisible('.dict-dialog .dlg-foot button.primary'), 'the dictation dialog offers the model download');
    check(((await page.textContent('.dict-dialog .dlg-body')) ?? '').includes('Whisper small'), 'the dialog names the chosen model');
    await shot(page, 'e2e-compose-ai');
    await page.click('.dict-dialog .dlg-foot button.secondary');
    await page.waitForSelector('.dict-dialog', { state: 'detached' });

    // The suggestion's paragraph, selected, becomes a template of the profile.
    await page.click('.composer .rich-body > p:first-child', { clickCount: 3 });
    await page.click('.tpl-button');
    await page.click('.tpl-foot button:has-text("Save Selection as Template")');
    await page.fill('.tpl-save input[type="text"]', 'Shipped today');
    await page.click('.tpl-save .dlg-foot button.primary');
    await page.waitForSelector('.aid-note:has-text("Reply template saved.")');
    const saved = (await core.call('reply_templates_list')).find((t) => t.name === 'Shipped today');
    check(!!saved && saved.accountId == null && saved.body.includes('left our warehouse today'), `the selection is saved as a profile template (${saved?.body})`);

    // The customer writes Polish and the interface is English: the reply may go out translated.
    // Send asks the model for the translation first and shows both texts for review; going back
    // keeps the message in the composer, unsent.
    const option = page.locator('.translate-aid label:has-text("Send in the customer’s language (Polish)")');
    check(await option.isVisible(), 'a reply to a Polish message offers sending in Polish');
    await option.locator('input').check();
    const before = ai.bodies.length;
    await page.click('.compose-foot button.primary');
    await page.waitForSelector('.translate-review', { timeout: 20_000 });
    const translationAsked = ai.bodies.slice(before).find((b) => b.includes('na język: Polish'));
    check(!!translationAsked, `the reply went to the model for a Polish translation (${ai.bodies.length - before} requests)`);
    const review = (await page.textContent('.translate-review')) ?? '';
    check(review.includes(kTranslation) && review.includes('left our warehouse today'), 'the review shows the model’s translation beside the own text');
    await shot(page, 'e2e-compose-translate');
    await page.click('.translate-review .translate-foot button.secondary');
    await page.waitForSelector('.translate-review', { state: 'detached' });
    check(await page.isVisible('.composer'), 'going back from the review keeps the message in the composer');
    check(!smtp.output().includes(kTranslation), 'nothing went out before the translation was confirmed');
    await page.click('.compose-foot button.primary');
    await page.waitForSelector('.translate-review', { timeout: 20_000 });
    await page.click('.translate-review .translate-foot button.primary');
    await page.click('.outbox-row button:has-text("Send Now")', { timeout: 5_000 }).catch(() => null);
    const sent = () => smtp.output().replace(/=\r?\n/g, '');
    const received = await until('the SMTP server got the translated reply', async () => /anna@klient\.example/.test(sent()) && sent().includes(kTranslation)).catch(() => false);
    check(received, `the translated reply reaches the SMTP server (${received ? '' : sent().slice(-400)})`);
    check(errors.length === 0, `no page errors (${errors.join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    smtp.stop();
    await ai.close();
    rmSync(dir, { recursive: true, force: true });
  }
}
