// The frame's banner about other computers' data in the browser: an account whose sync folder
// holds knowledge from another computer (as the folder check leaves it in sync_accounts) shows the
// banner, and its Turn On Sync button switches knowledge sync on through the core; the banner then
// goes. Called by run.mjs with its helpers.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function scenarioSyncHint({ browser, startCore, imap, check, shot, waitSynced }) {
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 820 } });
  try {
    await core.call('account_add', {
      input: {
        name: 'Biuro',
        email: 'biuro@example.com',
        username: imap.user,
        password: imap.password,
        imapHost: '127.0.0.1',
        imapPort: imap.port,
        imapSecurity: 'none',
        smtpHost: '127.0.0.1',
        smtpPort: 25,
        smtpSecurity: 'none',
      },
    });
    const [{ id }] = await waitSynced(core);
    const before = await core.call('statesync_status', { accountId: id });
    check(before.enabled === false && before.found === null, 'a fresh account syncs nothing and has no hint');
    execFileSync('/usr/bin/sqlite3', [
      join(dir, 'quillmar.db'),
      `UPDATE sync_accounts SET other_cats = 16, other_host = 'Laptop', other_devices = 1 WHERE account_id = ${Number(id)}`,
    ]);
    const hints = await core.call('statesync_hints');
    check(hints.length === 1 && hints[0].knowledge === true, `one hint names the knowledge (${JSON.stringify(hints)})`);

    const page = await context.newPage();
    await page.goto(core.page());
    // What's New opens on the first start with an account.
    if (await page.waitForSelector('.whatsnew', { timeout: 3000 }).then(() => true, () => false)) await page.keyboard.press('Escape');
    const shown = await page.waitForSelector('.hintbar', { timeout: 20_000 }).then(() => true, () => false);
    check(shown, 'the banner shows the hint');
    if (!shown) return;
    const text = (await page.textContent('.hintbar')) ?? '';
    check(/Laptop/.test(text) && /Biuro|biuro@example\.com/.test(text), `the banner names the computer and the account (“${text}”)`);
    await shot(page, 'e2e-sync-hint-banner');
    await page.click('.hintbar button:has-text("Turn On Sync")');
    const gone = await page.waitForSelector('.hintbar', { state: 'detached', timeout: 20_000 }).then(() => true, () => false);
    check(gone, 'Turn On Sync takes the banner away');
    const after = await core.call('statesync_status', { accountId: id });
    check(after.enabled === true && after.syncKnowledge === true && after.found === null,
      `knowledge sync is on (${JSON.stringify({ enabled: after.enabled, syncKnowledge: after.syncKnowledge })})`);
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
