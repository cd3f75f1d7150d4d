// The account screen's Sync tab in the browser: an account whose sync folder holds tickets and
// rules from another computer (as the folder check leaves it in sync_accounts) marks the tab and
// offers to turn them on; the switches and the folder limit are read back from the core; Sync
// Now runs; Delete Sync Data, confirmed, reports its count and turns sync off here. Called by
// run.mjs with its helpers.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function scenarioSettingsSync({ browser, startCore, imap, check, shot, waitSynced }) {
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    const [{ id }] = await waitSynced(core);
    // Tickets (1) and rules (4) seen from a laptop.
    execFileSync('/usr/bin/sqlite3', [join(dir, 'quillmar.db'), `UPDATE sync_accounts SET other_cats = 5, other_host = 'Laptop', other_devices = 1 WHERE account_id = ${Number(id)}`]);

    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(core.page());
    if (await page.waitForSelector('.whatsnew', { timeout: 3000 }).then(() => true, () => false)) await page.keyboard.press('Escape');
    await page.waitForSelector('.cols');
    await page.click('[data-nav="ustawienia"]');
    await page.click(`.setacc[data-account="${id}"]`);
    await page.waitForSelector('.accset');
    const marked = await page.waitForSelector('[data-tab="sync"] .found-dot', { timeout: 20_000 }).then(() => true, () => false);
    check(marked, 'the Sync tab is marked while another computer’s data is found');
    await page.click('[data-tab="sync"]');
    await page.waitForSelector('.statesync [data-sync-found]');
    const offer = (await page.textContent('[data-sync="enable-found"]')) ?? '';
    check(/Turn On Sync: tickets/.test(offer) && /rules/.test(offer), `the card offers what was found (“${offer}”)`);
    await shot(page, 'e2e-settings-sync-found');
    await page.click('[data-sync="enable-found"]');
    await page.waitForSelector('.statesync [data-sync-found]', { state: 'detached', timeout: 20_000 });
    let s = await core.call('statesync_status', { accountId: id });
    check(s.enabled && s.syncTickets && s.syncRules && !s.found, `Turn On Sync stores what was found (${JSON.stringify({ enabled: s.enabled, t: s.syncTickets, r: s.syncRules })})`);
    check(!(await page.isVisible('[data-tab="sync"] .found-dot')), 'the tab mark goes with the found data');

    await page.click('.statesync .setswitch:has-text("Knowledge base") input');
    await page.waitForFunction(() => document.querySelector('.statesync .setswitch input:not(:disabled)'));
    const smallest = Math.min(...s.limits);
    await page.click('.statesync .setseg button:first-child');
    await page.waitForFunction(() => document.querySelector('.statesync .setseg button:first-child')?.getAttribute('aria-pressed') === 'true');
    s = await core.call('statesync_status', { accountId: id });
    check(s.syncKnowledge === true && s.limitBytes === smallest, `the knowledge switch and the limit are stored (${s.syncKnowledge}, ${s.limitBytes})`);

    await page.click('[data-sync="now"]');
    await page.waitForFunction(() => !document.querySelector('[data-sync="now"]')?.hasAttribute('disabled'));
    const nowError = await page.locator('.statesync > .err, .statesync .err').allTextContents();
    check(!nowError.some((t) => t.startsWith('Couldn’t start sync')), `Sync Now is accepted (${nowError.join(' | ')})`);
    await shot(page, 'e2e-settings-sync-on');

    await page.click('[data-sync="remove"]');
    await page.waitForSelector('.dlg');
    check(/Delete Torvelle entries from the/.test((await page.textContent('.dlg')) ?? ''), 'removal asks first');
    await page.click('.dlg button.danger');
    const outcome = await Promise.race([
      page.waitForSelector('.statesync [role="status"]:has-text("Entries deleted")', { timeout: 30_000 }).then(() => 'done'),
      page.waitForSelector('.dlg .err', { timeout: 30_000 }).then(() => 'failed'),
    ]).catch(() => 'nothing');
    const shownText = outcome === 'failed' ? await page.textContent('.dlg .err') : await page.textContent('.statesync [role="status"]').catch(() => '');
    check(outcome === 'done', `Delete Sync Data reports its count (${outcome}: ${shownText})`);
    await shot(page, 'e2e-settings-sync-removed');
    s = await core.call('statesync_status', { accountId: id });
    check(s.enabled === false, 'sync is off here after the removal');
    check(pageErrors.length === 0, `no page errors (${pageErrors.join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
