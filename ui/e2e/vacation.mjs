// The frame's automatic-reply badge in the browser: a reply switched on for the account (server
// mode on the test server's ManageSieve) shows the badge with the account, and its Turn off
// button switches the reply off and takes the script off the server. Called by run.mjs with its
// helpers; the suite's Dovecot runs ManageSieve on TORVELLE_SIEVE_PORT.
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
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
