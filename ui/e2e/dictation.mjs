// Dictation in the browser against the real core: the default microphone is a PulseAudio pipe
// source repeating a spoken Polish sentence, and the planted model (TORVELLE_SPEECH_MODEL, which
// says "Dzień dobry, zażółć gęślą jaźń" whatever it hears) is installed in the data folder. The
// reply composer's AI hint field takes the dictated text, which Generate then sends to the
// provider; in the assistant panel Ctrl+Shift+D dictates into the input, and Enter pressed
// meanwhile sends nothing. Called by run.mjs with its helpers.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';

const kPlanted = 'Dzień dobry, zażółć gęślą jaźń';

// An OpenAI-compatible endpoint that records every request and answers each with the same text.
async function providerStandIn() {
  const bodies = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      bodies.push(body);
      const content = JSON.stringify({ html: '<p>Dzień dobry.</p>', sources: [] });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }], usage: { prompt_tokens: 3, completion_tokens: 3 } }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, bodies, close: () => new Promise((r) => server.close(r)) };
}

// Waits until the recording's level meter inside `scope` shows sound.
const heard = (page, scope) =>
  page
    .waitForFunction((s) => Number(document.querySelector(`${s} .dict-meter`)?.getAttribute('aria-valuenow') ?? 0) > 0, scope, { timeout: 20_000 })
    .then(() => true, () => false);

export async function scenarioDictation({ browser, startCore, imap, check, shot, waitSynced }) {
  const model = process.env.TORVELLE_SPEECH_MODEL;
  if (!model) {
    console.log('skip dictation: no test speech model given');
    return;
  }
  const seed = await imapSession(imap.port, imap.user, imap.password);
  await seed.append(
    'INBOX',
    messageWithFiles({ from: 'Jan Kowal <jan@klient.example>', to: 'biuro@example.com', subject: 'Dictated reply', date: new Date().toUTCString(), text: 'Proszę o odpowiedź.', files: [] }),
  );
  await seed.logout();

  const provider = await providerStandIn();
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-dict-'));
  mkdirSync(join(dir, 'speech'), { recursive: true });
  copyFileSync(model, join(dir, 'speech', 'small.gguf'));
  const core = await startCore(dir, { ownSecrets: true });
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    const ai = await core.call('ai_model_save', { input: { kind: 'openai', name: 'Stand-in', baseUrl: provider.url, model: 'local-x' } });
    await core.call('ai_key_set', { modelId: ai.id, key: 'sk-e2e' });
    await core.call('ai_model_activate', { id: ai.id });
    await core.call('speech_settings_set', { model: 'small', language: 'auto' });
    const status = await core.call('speech_status');
    check(status.ready === true, `the planted model is ready (${JSON.stringify(status)})`);
    const mics = await core.call('speech_microphones');
    check(mics.some((m) => m.id === 'pulse:testmic' && m.default), `the test source is the default microphone (${JSON.stringify(mics)})`);

    let page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape'); // What's New

    // The reply composer: the AI panel's hint field takes the dictation.
    await page.click('[role="tree"] [data-path="INBOX"]');
    await page.click('.list-body .item:has(.subj:text-is("Dictated reply"))');
    await page.waitForSelector('.reader-subject:text-is("Dictated reply")');
    await page.click('.replybar button.primary');
    await page.waitForSelector('.composer .rich-body');
    await page.click('.ai-button');
    const hint = page.locator('.ai-panel textarea');
    await hint.waitFor();
    await page.click('.ai-panel .dict-btn');
    check(await heard(page, '.ai-panel'), 'the composer’s recording shows the microphone’s level');
    await shot(page, 'e2e-dictation-recording');
    await page.click('.ai-panel .dict-bar button.primary'); // Finish
    await page.waitForFunction((want) => document.querySelector('.ai-panel textarea')?.value.includes(want), kPlanted, { timeout: 30_000 }).catch(() => null);
    const dictated = await hint.inputValue();
    check(dictated === kPlanted, `the dictated text is in the composer’s field (${JSON.stringify(dictated)})`);
    await shot(page, 'e2e-dictation-compose');
    await page.click('.ai-panel button.primary:has-text("Generate")');
    await page.waitForSelector('.ai-pending, .ai-status', { timeout: 20_000 }).catch(() => null);
    // The panel shows its wait as soon as it asks the core; the request reaches the stand-in a
    // moment later, which on a loaded machine is after that.
    const sent = () => provider.bodies.some((b) => b.includes(kPlanted));
    for (const end = Date.now() + 20_000; !sent() && Date.now() < end; ) await new Promise((r) => setTimeout(r, 50));
    check(sent(), `Generate sends the dictated hint to the provider (${provider.bodies.length} request(s))`);
    check(errors.length === 0, `no script errors in the composer (${errors.slice(0, 3).join(' | ')})`);
    await page.close();

    // The assistant panel, in a window of its own: Ctrl+Shift+D while it is open and ready, and
    // Enter meanwhile sends nothing.
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    const before = provider.bodies.length;
    await page.keyboard.press('Control+j');
    const input = page.locator('.asst-input textarea');
    await input.waitFor();
    await page.waitForFunction(() => !document.querySelector('.asst-input textarea')?.disabled, null, { timeout: 10_000 });
    await input.focus();
    await page.keyboard.press('Control+Shift+D');
    check(await heard(page, '.asst-input'), 'Ctrl+Shift+D starts a recording in the assistant panel');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(300);
    check(provider.bodies.length === before && (await page.locator('.asst-user').count()) === 0, 'Enter while dictating sends nothing');
    // A recording stopped within a moment may hold only the pause between two sayings of the
    // sentence, which is the no-sound case: let it run over a whole sentence.
    await page.waitForTimeout(2500);
    await page.keyboard.press('Control+Shift+D');
    // The text goes in where the caret was when the recording began, before the line break
    // that Enter added meanwhile.
    await page.waitForFunction((want) => document.querySelector('.asst-input textarea')?.value.includes(want), kPlanted, { timeout: 30_000 }).catch(() => null);
    const asked = await input.inputValue();
    check(asked.trim() === kPlanted, `the dictated text is in the assistant’s input (${JSON.stringify(asked)})`);
    check(provider.bodies.length === before && (await page.locator('.asst-user, .asst-answer, .asst-error').count()) === 0, 'nothing reached the assistant’s provider');
    await shot(page, 'e2e-dictation-assistant');
    check(errors.length === 0, `no script errors in the assistant (${errors.slice(0, 3).join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    await provider.close();
    rmSync(dir, { recursive: true, force: true });
  }
}
