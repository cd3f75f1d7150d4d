// The frame's automatic-reply badge in the browser: a reply switched on for the account (server
// mode on the test server's ManageSieve) shows the badge with the account, and its Turn off
// button switches the reply off and takes the script off the server; the account screen's card
// then switches it on again. Called by run.mjs with its helpers; the suite's Dovecot runs
// ManageSieve on TORVELLE_SIEVE_PORT.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const scripts = (user) =>
  execFileSync('/usr/bin/doveadm', ['-c', process.env.TORVELLE_DOVEADM_CONFIG, 'sieve', 'list', '-u', user], { encoding: 'utf8' });

export async function scenarioVacation({ browser, startCore, imap, check, shot, waitSynced }) {
  const sievePort = process.env.TORVELLE_SIEVE_PORT;
  if (!sievePort) {
    check(false, 'the vacation scenario needs TORVELLE_SIEVE_PORT');
    return;
  }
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
    execFileSync('/usr/bin/sqlite3', [join(dir, 'quillmar.db'), `INSERT OR REPLACE INTO settings (key, value) VALUES ('vacation.sieve_port', '${Number(sievePort)}')`]);
    const today = new Date();
    const iso = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    const end = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 6);
    const view = await core.call('vacation_set', {
      accountId: id,
      settings: { enabled: true, start: iso(today), end: iso(end), subject: 'Urlop', body: 'Wracam za tydzień.', days: 7, knownOnly: false },
    });
    check(view.mode === 'server' && view.note === null, `the reply runs on the server (mode ${view.mode}, note ${view.note})`);
    check(/torvelle-vacation ACTIVE/.test(scripts(imap.user)), 'the server holds our active script');

    const page = await context.newPage();
    await page.goto(core.page());
    await page.waitForSelector('.vac-badge', { timeout: 20_000 });
    // What's New opens on the first start with an account.
    if (await page.waitForSelector('.whatsnew', { timeout: 3000 }).then(() => true, () => false)) await page.keyboard.press('Escape');
    const text = await page.textContent('.vac-badge');
    check(/Automatic reply/i.test(text ?? '') && /biuro@example\.com/.test(text ?? ''), `the badge names the account (“${text}”)`);
    await shot(page, 'e2e-vacation-badge');
    await page.click('.vac-badge button.secondary');
    const gone = await page.waitForSelector('.vac-badge', { state: 'detached', timeout: 20_000 }).then(() => true, () => false);
    check(gone, 'Turn off hides the badge');
    check((await core.call('vacation_active')).length === 0, 'no account has the reply on any more');
    check(!/torvelle-vacation/.test(scripts(imap.user)), 'the script is gone from the server');

    // The account screen's card turns it on again: a period ending before it starts is refused
    // in place, the corrected one is saved and runs on the server.
    await page.click('[data-nav="ustawienia"]');
    await page.click(`.setacc[data-account="${id}"]`);
    await page.click('[data-tab="konto"]');
    const card = '.accpanel[data-panel="konto"] .vacation';
    await page.waitForSelector(`${card} [data-field="vac-body"]`);
    check((await page.inputValue(`${card} [data-field="vac-subject"]`)) === 'Urlop' && !(await page.isChecked(`${card} .setswitch input`)), 'the card loads the stored reply, switched off');
    await page.click(`${card} .setswitch input`);
    await page.fill(`${card} [data-field="vac-from"]`, iso(end));
    await page.fill(`${card} [data-field="vac-to"]`, iso(today));
    const refused = (await page.textContent(`${card} .err`)) ?? '';
    check(/before the “from” date/.test(refused) && (await page.isDisabled(`${card} .saveaction button`)), `an end before the start is refused in place (“${refused}”)`);
    await page.fill(`${card} [data-field="vac-from"]`, iso(today));
    await page.fill(`${card} [data-field="vac-to"]`, iso(end));
    await page.click(`${card} .saveaction button`);
    await page.waitForSelector(`${card} .ok-text`);
    const saved = await core.call('vacation_get', { accountId: id });
    check(saved.settings.enabled && saved.settings.end === iso(end) && /torvelle-vacation ACTIVE/.test(scripts(imap.user)) && (await page.isVisible(`${card} [data-vac-mode="server"]`)), 'the card’s save switches the reply on, on the server, and says so');
    await shot(page, 'e2e-vacation-card');
    await core.call('vacation_off', { accountId: null });
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
