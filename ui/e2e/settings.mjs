// The settings pages in the browser: adding an account as a new user would (the server lookup
// from a local stand-in of the mail-settings database, a wrong password refused with nothing
// stored, the right one opening the account), the general pages changed and read back from the
// core, the account tabs (name, signature, receipt policy, the shared form saved from another
// tab, follow-up, reply deadline, bad input refused), the tab strip by keyboard, the German
// texts, and the removal that leaves the server's mail. Called by run.mjs with its helpers.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { imapSession } from './imap.mjs';

// An HTTPS stand-in of the public mail-settings database that knows one domain; its self-signed
// certificate is the only one the core trusts in this run.
async function startIspdb(dir, imapPort) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-addext', 'basicConstraints=critical,CA:TRUE', '-days', '2'], { stdio: 'ignore' });
  const asked = [];
  const xml = `<?xml version="1.0"?><clientConfig version="1.1"><emailProvider id="e2e.example"><domain>e2e.example</domain>
<incomingServer type="imap"><hostname>127.0.0.1</hostname><port>${imapPort}</port><socketType>plain</socketType><username>%EMAILLOCALPART%</username></incomingServer>
<outgoingServer type="smtp"><hostname>127.0.0.1</hostname><port>2525</port><socketType>plain</socketType><username>%EMAILLOCALPART%</username></outgoingServer>
</emailProvider></clientConfig>`;
  const server = createServer({ key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) }, (req, res) => {
    asked.push(req.url);
    if (req.url === '/v1.1/e2e.example') {
      res.writeHead(200, { 'Content-Type': 'application/xml' });
      res.end(xml);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { base: `https://127.0.0.1:${server.address().port}`, ca: join(dir, 'cert.pem'), asked, stop: () => server.close() };
}

export async function scenarioSettings({ browser, startCore, imap, check, shot, results }) {
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const certs = mkdtempSync(join(tmpdir(), 'torvelle-e2e-ispdb-'));
  const ispdb = await startIspdb(certs, imap.port);
  const saved = { base: process.env.TORVELLE_ISPDB_BASE, ca: process.env.SSL_CERT_FILE };
  process.env.TORVELLE_ISPDB_BASE = ispdb.base;
  process.env.SSL_CERT_FILE = ispdb.ca;
  // It adds and removes its own account: its secrets stay in the program (see startCore).
  const core = await startCore(dir, { ownSecrets: true });
  if (saved.base === undefined) delete process.env.TORVELLE_ISPDB_BASE;
  else process.env.TORVELLE_ISPDB_BASE = saved.base;
  if (saved.ca === undefined) delete process.env.SSL_CERT_FILE;
  else process.env.SSL_CERT_FILE = saved.ca;

  const seed = await imapSession(imap.port, imap.user, imap.password);
  await seed.append('INBOX', ['From: Ola <ola@klient.example>', 'To: biuro@e2e.example', 'Subject: Settings E2E kept', `Date: ${new Date().toUTCString()}`, 'Message-ID: <settings.kept@e2e.example>', '', 'Stays on the server.', ''].join('\r\n'));
  await seed.logout();

  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
  const timing = {};
  try {
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(core.page());
    await page.waitForSelector('.welcome');

    // --- Adding an account, as a new user would: the welcome card's button opens the form.
    await page.click('.welcome button');
    await page.waitForSelector('.addacc');
    check(await page.isVisible('.addacc input[type="password"]'), 'Add Account opens the form with name, address and password');
    // This run keeps its secrets in memory: the settings and the password field say so.
    await page.waitForSelector('.setmain > [data-secrets-memory]', { timeout: 5000 }).catch(() => null);
    check(/kept only until Torvelle closes/.test((await page.textContent('.setmain > [data-secrets-memory]').catch(() => '')) ?? ''), 'the settings say that secrets are kept only until the program closes');
    check(await page.isVisible('.addacc [data-secrets-memory]'), '…and so does the add form beside its password');
    await page.fill('.addacc input >> nth=0', 'Office');
    // An address whose domain gets no lookup: the disabled button says what it waits for, and
    // the line opens the server box where those fields are.
    await page.fill('.addacc input[type="email"]', 'tester@localhost');
    await page.fill('.addacc input[type="password"]', imap.password);
    const missing = (await page.textContent('.addacc [data-missing]').catch(() => '')) ?? '';
    check((await page.isDisabled('.addacc button[type="submit"]')) && /User name.*Incoming mail \(IMAP\): server.*Outgoing mail \(SMTP\): server/.test(missing), `a disabled Add Account names the missing fields (${missing})`);
    await page.click('.addacc [data-missing] button');
    check(await page.isVisible('[data-server="imap"] input'), '…and its link opens the server box');
    await page.fill('.addacc input[type="email"]', `${imap.user}@e2e.example`);
    await page.locator('.addacc input[type="password"]').focus();
    await page.waitForFunction(() => document.querySelector('[data-server="imap"] input')?.value === '127.0.0.1', null, { timeout: 15_000 });
    const filled = await page.evaluate(() => [...document.querySelectorAll('.serverbox input, .serverbox select')].map((e) => e.value));
    check(filled.join('|') === `${'%USER%'}|127.0.0.1|${imap.port}|none|127.0.0.1|2525|none`.replace('%USER%', imap.user), `the lookup fills the servers (${filled.join('|')})`);
    check(ispdb.asked.includes('/v1.1/e2e.example'), 'the lookup asked the settings database for the domain only');
    check(/public mail settings database/.test(await page.textContent('.addacc')), 'the form says where the settings came from');
    check(await page.isVisible('.addacc .warn') === false, 'no clear-text warning for a server on this computer');
    await page.fill('[data-server="imap"] input >> nth=0', 'mail.example.net');
    check(await page.isVisible('[data-server="imap"] .warn'), 'security None for another host warns that the password crosses in clear');
    await page.fill('[data-server="imap"] input >> nth=0', '127.0.0.1');
    await shot(page, 'settings-add-lookup');

    await page.fill('.addacc input[type="password"]', 'wrong-password');
    await page.click('.addacc button[type="submit"]');
    await page.waitForSelector('.addacc .err', { timeout: 30_000 });
    const refused = await page.textContent('.addacc .err');
    check(refused.length > 5, `a wrong password shows the core’s text (“${refused.trim()}”)`);
    check((await core.call('accounts_list')).length === 0, '…and nothing is stored');
    check((await page.inputValue('.addacc input >> nth=0')) === 'Office', '…and every typed value stays');
    await shot(page, 'settings-add-refused');
    await page.fill('.addacc input[type="password"]', imap.password);
    await page.click('.addacc button[type="submit"]');
    await page.waitForSelector('.accset', { timeout: 30_000 });
    const accounts = await core.call('accounts_list');
    check(accounts.length === 1 && accounts[0].name === 'Office' && accounts[0].username === imap.user && accounts[0].smtpPort === 2525, 'the right password stores the account and opens its screen');
    const id = accounts[0].id;
    check(await page.isVisible(`.setacc[data-account="${id}"]`), 'the new account is in the settings column');
    await shot(page, 'settings-account-opened');

    // --- The general pages: every row changed and read back from the core.
    const openPage = async (id) => {
      const t0 = Date.now();
      await page.click(`[data-page-link="${id}"]`);
      await page.waitForSelector(`.setpage[data-page="${id}"]`);
      await page.waitForFunction(() => ![...document.querySelectorAll('.setpage select, .setpage input')].some((e) => e.disabled));
      timing[id] = Date.now() - t0;
    };
    await openPage('notifications');
    const changeAndWait = async (selector, value, cmd, want) => {
      const t0 = Date.now();
      await page.selectOption(selector, value);
      for (let i = 0; i < 50; i++) {
        if (JSON.stringify(await core.call(cmd)) === JSON.stringify(want)) break;
        await page.waitForTimeout(50);
      }
      const got = await core.call(cmd);
      check(JSON.stringify(got) === JSON.stringify(want), `${cmd} reads ${JSON.stringify(got)} after the change (want ${JSON.stringify(want)})`);
      return Date.now() - t0;
    };
    timing.changeShown = await changeAndWait('#set-notify', 'all', 'notify_level_get', 'all');
    await changeAndWait('#set-badge', 'tickets', 'tray_badge_get', 'tickets');
    // The digest time: a half-typed one is shown and not sent, the completed one is stored.
    const digestBefore = await core.call('digest_settings_get');
    await page.fill('#set-digest-time', '9:0');
    await page.waitForTimeout(300);
    const digestHalf = await core.call('digest_settings_get');
    await page.fill('#set-digest-time', '9:05');
    for (let i = 0; i < 50 && (await core.call('digest_settings_get')).time !== '09:05'; i++) await page.waitForTimeout(50);
    const digestAfter = await core.call('digest_settings_get');
    check(digestHalf.time === digestBefore.time && digestAfter.enabled && digestAfter.time === '09:05', `the digest time is stored only once complete (${digestBefore.time} → ${digestHalf.time} → ${digestAfter.time})`);
    await shot(page, 'settings-notifications');
    // The page survives a reload of this window, not a new browser context.
    await page.reload();
    await page.waitForSelector('.cols');
    // The first start with an account opens What's New once.
    if (await page.waitForSelector('.whatsnew', { timeout: 3000 }).then(() => true, () => false)) await page.keyboard.press('Escape');
    await page.click('[data-nav="ustawienia"]');
    await page.waitForSelector('.setpage[data-page="notifications"]');
    check((await page.inputValue('#set-notify')) === 'all', 'after a reload the Notifications page is open again and reads the stored level');
    {
      const other = await browser.newContext({ locale: 'en-US' });
      await other.addInitScript(() => localStorage.setItem('quillmar.whatsNewSeen', '0.1.33'));
      const p2 = await other.newPage();
      await p2.goto(core.page());
      await p2.click('[data-nav="ustawienia"]');
      await p2.waitForSelector('.setlist');
      check(!(await p2.isVisible('.setpage')), 'a new browser context opens Settings with nothing selected');
      await other.close();
    }

    await openPage('reading');
    await page.click('.setpage .setswitch:has-text("Mark open message as read") input');
    await changeAndWait('#set-undo', '20', 'outbox_undo_get', 20);
    await changeAndWait('#set-mdn', 'never', 'mdn_settings_get', { policy: 'never', requestDefault: false });
    await page.click('.setpage .setswitch:has-text("Save drafts automatically") input');
    await page.click('.setpage .setswitch:has-text("Request a read receipt") input');
    await page.waitForTimeout(400);
    check((await core.call('mail_autoread_get')) === false, 'auto-read switched off is stored');
    check((await core.call('draft_autosave_get')) === false, 'autosave switched off is stored');
    check((await core.call('mdn_settings_get')).requestDefault === true, 'the read-receipt request default is stored');
    await page.selectOption('#set-imgsize', 'small');
    check((await page.evaluate(() => localStorage.getItem('quillmar.compose.imageSize'))) === 'small', 'the pasted image size is kept per machine');
    await shot(page, 'settings-reading');
    await openPage('appearance');
    await page.click('[data-skin-preview="forest"]');
    check((await page.evaluate(() => document.documentElement.dataset.skin)) === 'forest', 'a skin swatch applies at once');
    await page.selectOption('#set-density', 'compact');
    check((await page.evaluate(() => document.documentElement.dataset.density)) === 'compact', 'density applies at once');
    await shot(page, 'settings-appearance');
    await page.click('[data-skin-preview="standard"]');
    await page.selectOption('#set-density', 'comfortable');

    // --- The account screen.
    await page.click(`.setacc[data-account="${id}"]`);
    await page.waitForSelector('.accset');
    const tabIds = await page.$$eval('.tabstrip [role="tab"]', (t) => t.map((x) => x.dataset.tab));
    check(tabIds.join(',') === 'konto,foldery,reguly,zgloszenia,ai,gotowe,wiedza,sync', `the account screen shows its built tabs (${tabIds})`);
    // Rename, signature and receipt policy.
    await page.fill('.accpanel[data-panel="konto"] [data-field="name"]', 'Office Desk');
    check(await page.isVisible('[data-tab="konto"] .dirty-dot'), 'an edited name marks the Account tab');
    await page.click('.accpanel[data-panel="konto"] .setcard:has-text("Account Details") .saveaction button');
    await page.waitForSelector('.accpanel[data-panel="konto"] .setcard:has-text("Account Details") .ok-text');
    check((await core.call('accounts_list'))[0].name === 'Office Desk', 'the new name is stored');
    await page.click('.accpanel[data-panel="konto"] .signature .ProseMirror');
    await page.keyboard.type('Best regards, the Office');
    await page.click('.accpanel[data-panel="konto"] .signature .saveaction button');
    await page.waitForSelector('.accpanel[data-panel="konto"] .signature .ok-text');
    check(/Best regards, the Office/.test((await core.call('accounts_list'))[0].signature), 'the signature is stored as HTML');
    const inherit = await page.textContent(`#acc-mdn-${id} option[value=""]`);
    check(/never send/.test(inherit), `the receipt select inherits the general policy in lower case (“${inherit}”)`);
    await page.selectOption(`#acc-mdn-${id}`, 'always');
    await page.waitForTimeout(300);
    check((await core.call('mdn_account_get', { accountId: id })) === 'always', 'the account’s own receipt policy is stored');
    await shot(page, 'settings-account-tab');
    // A password lost from the keychain is mended on the Account tab, checked by a login first.
    const pwCard = '.accpanel[data-panel="konto"] .setcard:has([data-field="account-password"])';
    await page.fill(`${pwCard} input`, `${imap.password}-wrong`);
    await page.click(`${pwCard} .saveaction button`);
    await page.waitForSelector(`${pwCard} .err`);
    check(/Couldn't sign in to 127\.0\.0\.1/.test(await page.textContent(`${pwCard} .err`)), 'a new password the server refuses is not stored, and the tab says why');
    await page.fill(`${pwCard} input`, imap.password);
    await page.click(`${pwCard} .saveaction button`);
    await page.waitForSelector(`${pwCard} .ok-text`);
    check((await page.inputValue(`${pwCard} input`)) === '', 'the accepted password is stored and the field empties');
    await page.locator(pwCard).scrollIntoViewIfNeeded();
    await shot(page, 'settings-account-password');

    // The tab strip by keyboard: arrows cycle, Home and End jump, focus follows.
    await page.focus('[data-tab="konto"]');
    await page.keyboard.press('ArrowLeft');
    check((await page.evaluate(() => document.activeElement?.dataset.tab)) === 'sync', 'Left from the first tab goes to the last');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    const focused = await page.evaluate(() => ({ tab: document.activeElement?.dataset.tab, ring: getComputedStyle(document.activeElement).outlineStyle !== 'none' }));
    check(focused.tab === 'foldery' && focused.ring, 'Home then Right selects Folders with a visible focus ring');
    check((await page.isVisible('.accpanel[data-panel="foldery"]')) && !(await page.isVisible('.accpanel[data-panel="konto"]')) && !(await page.isVisible('.accpanel[data-panel="ai"]')), '…and shows its panel alone');
    await page.keyboard.press('End');
    check((await page.evaluate(() => localStorage.getItem('quillmar.accountTab'))) === 'sync', 'End selects the last tab and keeps it per machine');

    // The shared form: the interval edited on Folders, saved from the AI tab, both stored.
    await page.click('[data-tab="foldery"]');
    await page.waitForSelector('.accpanel[data-panel="foldery"] .roles [data-role="sent"]');
    await page.selectOption(`#acc-int-${id}`, '900');
    await page.fill(`#acc-days-${id}`, '0');
    check(await page.isVisible('[data-tab="foldery"] .dirty-dot'), 'an edited interval marks the Folders tab');
    await page.click('[data-tab="ai"]');
    await page.click('.accpanel[data-panel="ai"] .seg button:has-text("On Request")');
    await page.click('.accpanel[data-panel="ai"] .setcard:has-text("AI Analysis Mode") .saveaction button');
    await page.waitForSelector('.accpanel[data-panel="ai"] .setcard:has-text("AI Analysis Mode") .err');
    check(/Download history: enter a number of days from 1 to 3650/.test(await page.textContent('.accpanel[data-panel="ai"] .setcard:has-text("AI Analysis Mode") .err')), 'days 0 on Folders refuses the save with a clear message');
    check((await core.call('accounts_list'))[0].syncInterval !== 900, '…and nothing is stored');
    await page.click('[data-tab="foldery"]');
    await page.fill(`#acc-days-${id}`, '45');
    await page.click('[data-tab="ai"]');
    await page.click('.accpanel[data-panel="ai"] .setcard:has-text("AI Analysis Mode") .saveaction button');
    await page.waitForSelector('.accpanel[data-panel="ai"] .setcard:has-text("AI Analysis Mode") .ok-text');
    const afterForm = (await core.call('accounts_list'))[0];
    check(afterForm.syncInterval === 900 && afterForm.syncDays === 45 && afterForm.aiMode === 'manual', `saving on the AI tab stores the Folders edits too (${afterForm.syncInterval}, ${afterForm.syncDays}, ${afterForm.aiMode})`);
    check((await page.locator('.tabstrip .dirty-dot').count()) === 0, '…and every dirty dot is gone');
    // Instructions: only what was edited goes, so a change made meanwhile by an agent stays.
    await core.call('account_update', { id, patch: { categories: ['Billing'] } });
    await page.fill('.accpanel[data-panel="ai"] textarea', 'Outages are urgent.');
    await page.click('.accpanel[data-panel="ai"] .instructions .saveaction button');
    await page.waitForSelector('.accpanel[data-panel="ai"] .instructions .ok-text');
    const afterAi = (await core.call('accounts_list'))[0];
    check(afterAi.instructions === 'Outages are urgent.' && JSON.stringify(afterAi.categories) === '["Billing"]', 'saving the instructions keeps categories changed meanwhile elsewhere');
    await shot(page, 'settings-ai-tab');

    // Tickets tab: close action, follow-up, reply deadline, with bad input refused first.
    await page.click('[data-tab="zgloszenia"]');
    const tickets = '.accpanel[data-panel="zgloszenia"]';
    await page.click(`${tickets} .seg button:has-text("Move to Folder")`);
    await page.click(`${tickets} .setcard:has-text("Tickets and Cleanup") .saveaction button`);
    await page.waitForSelector(`${tickets} .setcard:has-text("Tickets and Cleanup") .err`);
    check(/Choose the folder for mail from closed tickets/.test(await page.textContent(`${tickets} .setcard:has-text("Tickets and Cleanup") .err`)), 'move without a folder is refused with a clear message');
    await page.click(`${tickets} .seg button:has-text("Delete from Server")`);
    await page.click(`${tickets} .setcard:has-text("Tickets and Cleanup") .saveaction button`);
    await page.waitForSelector(`${tickets} .setcard:has-text("Tickets and Cleanup") .ok-text`);
    check((await core.call('accounts_list'))[0].onClose === 'delete', 'the close action is stored');
    if (!(await page.isChecked(`${tickets} .followup .setswitch input`))) await page.click(`${tickets} .followup .setswitch input`);
    const followBefore = (await core.call('accounts_list'))[0].followupDays;
    await page.fill(`${tickets} .followup input.w64`, '61');
    await page.click(`${tickets} .followup .saveaction button`);
    await page.waitForSelector(`${tickets} .followup .err`);
    check(/from 1 to 60/.test(await page.textContent(`${tickets} .followup .err`)) && (await core.call('accounts_list'))[0].followupDays === followBefore, 'follow-up 61 is refused, nothing stored');
    await page.fill(`${tickets} .followup input.w64`, '4');
    await page.click(`${tickets} .followup .saveaction button`);
    await page.waitForFunction((t) => !document.querySelector(`${t} .followup .err`), tickets);
    await page.waitForTimeout(300);
    check((await core.call('accounts_list'))[0].followupDays === 4, 'follow-up after 4 days is stored');
    await page.waitForSelector(`${tickets} .sla .setswitch input`);
    if (!(await page.isChecked(`${tickets} .sla .setswitch input >> nth=0`))) await page.click(`${tickets} .sla .setswitch input >> nth=0`);
    await page.fill(`${tickets} [data-sla="first-1"]`, '-1');
    await page.click(`${tickets} .sla .saveaction button`);
    await page.waitForSelector(`${tickets} .sla .err`);
    check(/“Critical” priority must be a positive number/.test(await page.textContent(`${tickets} .sla .err`)), 'an SLA of −1 is refused with the level named');
    await page.fill(`${tickets} [data-sla="first-1"]`, '1,5');
    await page.click(`${tickets} .sla .saveaction button`);
    await page.waitForSelector(`${tickets} .sla .ok-text`);
    const slaStored = await core.call('sla_settings_get', { accountId: id });
    check(slaStored.on === true && slaStored.first['1'] === 90, `1,5 hours is stored as 90 minutes (${JSON.stringify(slaStored.first)})`);
    await shot(page, 'settings-tickets-tab');

    // German: the account screen and the Notifications page with no raw key.
    await page.click('[data-page-link="appearance"]');
    await page.selectOption('#set-lang', 'de');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    await page.waitForSelector('.setpage[data-page="appearance"]');
    check(true, 'a language switch returns to the Appearance page');
    await page.click('[data-page-link="notifications"]');
    await page.waitForSelector('.setpage[data-page="notifications"]');
    const rawKey = /\b(common|shell|sidebar|tickets|mail|compose|settings)\.[a-z][A-Za-z0-9]+\b/;
    const notifyDe = await page.evaluate(() => document.querySelector('.setpage').innerText);
    check(!rawKey.test(notifyDe) && /Benachrichtigungen/.test(notifyDe), 'the Notifications page in German shows no raw key');
    await page.click(`.setacc[data-account="${id}"]`);
    await page.click('[data-tab="zgloszenia"]');
    const ticketsDe = await page.evaluate(() => document.querySelector('.accset').innerText);
    check(!rawKey.test(ticketsDe) && /Antwortfrist/.test(ticketsDe), 'the Tickets tab in German shows no raw key');
    await shot(page, 'settings-tickets-de');
    await page.click('[data-page-link="appearance"]');
    await page.selectOption('#set-lang', 'en');
    await page.waitForFunction(() => document.documentElement.lang === 'en');

    // Removal leaves the server's mail.
    await page.click(`.setacc[data-account="${id}"]`);
    await page.click('[data-tab="konto"]');
    await page.click('.accpanel[data-panel="konto"] button.danger');
    await page.waitForSelector('.dlg');
    await shot(page, 'settings-remove-ask');
    await page.click('.dlg button.danger');
    await page.waitForSelector('.setlist-empty', { timeout: 20_000 });
    check((await core.call('accounts_list')).length === 0, 'Remove Account removes it from the program');
    const s = await imapSession(imap.port, imap.user, imap.password);
    check((await s.count('INBOX', 'Settings E2E kept')) === 1, '…and the mail on the server stays');
    await s.logout();
    check(pageErrors.length === 0, `no script errors (${pageErrors.slice(0, 3).join(' | ')})`);
    results.settingsTimingMs = timing;
  } finally {
    await context.close();
    await core.stop();
    ispdb.stop();
    rmSync(dir, { recursive: true, force: true });
    rmSync(certs, { recursive: true, force: true });
  }
}
