// The AI Analysis page in the browser against a local stand-in of an OpenAI-compatible server:
// an entry added with the proposed kind, tested (the fixed answer; a server answering outside the
// schema gives its message), a key refused with spaces and then saved (only keySet comes back; the
// key is nowhere in the page or the report), a bad limit refused and a good one stored, the entry
// activated and removed while active, the mode switched, an entry added by keyboard alone. Each
// step read back from the core. Called by run.mjs with its helpers.
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A chat completions server answering every request with `content`.
async function standIn(content) {
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ id: 'c1', object: 'chat.completion', choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }], usage: { prompt_tokens: 12, completion_tokens: 5 } }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/v1`, close: () => new Promise((r) => server.close(r)) };
}

const until = async (probe, what, tries = 80) => {
  for (let i = 0; i < tries; i++) {
    if (await probe()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out: ${what}`);
};

export async function scenarioSettingsAi({ browser, startCore, check, shot }) {
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir);
  const good = await standIn('{"ok": true}');
  const odd = await standIn('{"fine": 1}');
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
  try {
    await context.addInitScript(() => localStorage.setItem('quillmar.whatsNewSeen', '0.1.33'));
    const page = await context.newPage();
    await page.goto(core.page());
    await page.waitForSelector('.cols');
    await page.click('[data-nav="ustawienia"]');
    await page.click('[data-page-link="ai"]');
    await page.waitForSelector('.setpage[data-page="ai"] .ai-models');
    const before = await core.call('ai_settings_get');

    // A new entry: the kind proposed after the Claude API entry, no key field before saving.
    await page.click('[data-action="ai-add"]');
    const proposed = await page.textContent('[data-editor="new"] [aria-pressed="true"]');
    const keyBefore = await page.$('[data-editor="new"] #ai-key');
    check(before.models.some((m) => m.kind === 'anthropic') ? proposed.includes('OpenAI') && !keyBefore : !keyBefore, `a second entry proposes the other kind (${proposed}) and no key field`);
    await page.fill('#ai-name', 'Local');
    await page.fill('#ai-url', 'not an address');
    await page.click('[data-action="ai-save"]');
    await page.waitForSelector('[data-editor="new"] [role="alert"]');
    check((await core.call('ai_settings_get')).models.length === before.models.length, 'a bad server address is refused and nothing stored');
    await page.fill('#ai-url', odd.url);
    await page.fill('#ai-model', 'llama3.1');
    await page.click('[data-action="ai-save"]');
    await until(async () => (await core.call('ai_settings_get')).models.some((m) => m.name === 'Local'), 'the new entry');
    const local = (await core.call('ai_settings_get')).models.find((m) => m.name === 'Local');
    check(local.kind === 'openai' && local.baseUrl === odd.url && local.model === 'llama3.1', 'the entry is stored with its kind, address and model');
    await page.waitForSelector(`[data-editor="${local.id}"] #ai-key`);

    // Test: a server answering outside the schema, then the fixed answer after an address change.
    await page.click('[data-action="ai-test"]');
    await page.waitForSelector(`[data-editor="${local.id}"] [role="alert"]:has-text("schema")`);
    check(true, 'a server answering outside the schema gives the schema message');
    await page.fill('#ai-url', good.url);
    await page.click('[data-action="ai-test"]');
    await page.waitForSelector('[data-field="ai-test"]');
    const works = await page.textContent('[data-field="ai-test"]');
    check(works.includes('The connection works') && (await core.call('ai_settings_get')).models.find((m) => m.id === local.id).baseUrl === good.url, `Test Connection saves the change first and shows the answer (“${works}”)`);
    await shot(page, 'settings-ai-test');

    // The key: refused with spaces, then saved; only keySet comes back.
    await page.fill('#ai-key', 'bad key');
    await page.click('[data-action="ai-key-save"]');
    await page.waitForSelector(`[data-editor="${local.id}"] .err`);
    check(!(await core.call('ai_settings_get')).models.find((m) => m.id === local.id).keySet, 'a key with spaces is refused and nothing stored');
    const secret = 'sk-local-e2e-7f3a91';
    await page.fill('#ai-key', secret);
    await page.click('[data-action="ai-key-save"]');
    await page.waitForSelector('[data-field="key-saved"]');
    const stored = await core.call('ai_settings_get');
    const html = await page.content();
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    const report = await core.call('diag_text');
    check(stored.models.find((m) => m.id === local.id).keySet && !JSON.stringify(stored).includes(secret), 'the key is stored and only keySet comes back');
    check(!html.includes(secret) && !storage.includes(secret) && !String(report).includes(secret), 'the key is nowhere in the page, its storage or the report');

    // The limit: 2.5 refused without a call, 40 stored.
    const limitBefore = stored.dailyLimit;
    await page.fill('#ai-limit', '2.5');
    await page.click('[data-action="ai-limit-save"]');
    await page.waitForSelector('.setpage[data-page="ai"] [role="alert"]:has-text("whole number")');
    check((await core.call('ai_settings_get')).dailyLimit === limitBefore, 'a limit of 2.5 is refused and nothing stored');
    await page.fill('#ai-limit', '40');
    await page.press('#ai-limit', 'Enter');
    await until(async () => (await core.call('ai_settings_get')).dailyLimit === 40, 'the limit');
    await page.waitForSelector('[data-field="ai-usage"]:has-text("of 40")');
    check(true, 'the limit is stored and the usage line reads “of 40”');

    // Activate the new entry, then remove it while active: the returned active entry is shown.
    await page.click(`[data-model="${local.id}"] input[type="radio"]`);
    await until(async () => (await core.call('ai_settings_get')).active === local.id, 'the switch');
    await page.waitForSelector(`[data-model="${local.id}"] .pill`);
    check(true, 'choosing the radio activates the entry');
    await shot(page, 'settings-ai');
    const answered = core.dialog('Remove');
    await page.click('[data-action="ai-remove"]');
    await answered;
    await until(async () => !(await core.call('ai_settings_get')).models.some((m) => m.id === local.id), 'the removal');
    const after = await core.call('ai_settings_get');
    await page.waitForSelector(`[data-editor="${after.active}"]`);
    check(after.active !== local.id, 'removing the active entry shows the new active one in the editor');

    // AI in profiles: shared, then own again.
    const mode = after.mode;
    const other = mode === 'own' ? 'Shared by all profiles' : 'Separate for this profile';
    await page.click(`.setpage[data-page="ai"] button:has-text("${other}")`);
    await until(async () => (await core.call('ai_settings_get')).mode !== mode, 'the mode');
    check(true, `the mode changes from ${mode}`);
    await page.waitForSelector('.setpage[data-page="ai"] .ai-models');
    await shot(page, 'settings-ai-mode');

    // Keyboard alone: from the page link, Tab reaches Add AI Model with a visible focus ring,
    // Enter opens the editor, and a name typed there is added with Enter on Add.
    const countBefore = (await core.call('ai_settings_get')).models.length;
    await page.focus('[data-page-link="ai"]');
    const seen = [];
    const tabTo = async (selector) => {
      for (let i = 0; i < 40; i++) {
        await page.keyboard.press('Tab');
        const at = await page.evaluate((sel) => {
          const el = document.activeElement;
          const st = getComputedStyle(el);
          return { hit: el.matches(sel), text: (el.textContent || el.id || '').trim().slice(0, 30), visible: st.outlineStyle !== 'none' || st.boxShadow !== 'none' };
        }, selector);
        seen.push(at);
        if (at.hit) return true;
      }
      return false;
    };
    check(await tabTo('[data-action="ai-add"]'), 'Tab reaches Add AI Model');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-editor="new"]');
    check(await tabTo('#ai-name'), 'Tab reaches the new entry\'s name');
    await page.keyboard.type('Keyboard');
    check(await tabTo('[data-action="ai-save"]'), 'Tab reaches Add');
    await page.keyboard.press('Enter');
    await until(async () => (await core.call('ai_settings_get')).models.length === countBefore + 1, 'the entry added by keyboard');
    check(seen.every((r) => r.visible), `focus is visible while tabbing through the AI page (${seen.length} stops)`);
  } finally {
    await context.close();
    await good.close();
    await odd.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
