// The Tickets and Ticket Rules pages in the browser: the status and closing hints, the mood switch and the
// forwards card (a free-mail domain dropped by the core shows on save), then a ticket rule
// added, refused (a duplicate and a 121-character name), edited, moved, turned off, checked
// against the open tickets and applied to one, and deleted; each step read back from the core.
// Called by run.mjs with its helpers.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { imapSession } from './imap.mjs';

export async function scenarioSettingsTickets({ browser, startCore, imap, check, shot, waitSynced }) {
  const seed = await imapSession(imap.port, imap.user, imap.password);
  for (let i = 1; i <= 2; i++)
    await seed.append('INBOX', [`From: Client ${i} <client${i}@klient.example>`, 'To: biuro@example.com', `Subject: Invoice E2E ${i}`, `Date: ${new Date(Date.now() - i * 60_000).toUTCString()}`, `Message-ID: <invoice.e2e.${i}@klient.example>`, '', 'Where is my invoice?', ''].join('\r\n'));
  await seed.logout();
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    // The inbox's policy may leave them without tickets; the rule check needs two open ones.
    for (const m of await core.call('messages_list', { scope: 'inbox' })) if (/^Invoice E2E/.test(m.subject) && !m.ticketId) await core.call('ticket_from_message', { messageId: m.id });
    await context.addInitScript(() => localStorage.setItem('quillmar.whatsNewSeen', '0.1.33'));
    const page = await context.newPage();
    await page.goto(core.page());
    await page.waitForSelector('.cols');
    await page.click('[data-nav="ustawienia"]');
    await page.click('[data-page-link="tickets"]');
    await page.waitForSelector('.setpage[data-page="tickets"] .forwards');

    const statusBefore = await core.call('status_hint_enabled_get');
    await page.click('.setpage .setswitch:has-text("Suggest a status after sending a reply") input');
    for (let i = 0; i < 20 && (await core.call('status_hint_enabled_get')) === statusBefore; i++) await page.waitForTimeout(50);
    check((await core.call('status_hint_enabled_get')) === !statusBefore, 'the status hint switch is stored');
    const hintBefore = await core.call('resolved_hint_enabled_get');
    await page.click('.setpage .setswitch:has-text("Suggest closing resolved tickets") input');
    await page.waitForTimeout(400);
    check((await core.call('resolved_hint_enabled_get')) === !hintBefore, 'the closing hint switch is stored');
    const moodBefore = (await core.call('mood_settings_get')).raisePriority;
    await page.click('.setpage .setswitch:has-text("An upset customer raises") input');
    await page.waitForTimeout(400);
    check((await core.call('mood_settings_get')).raisePriority === !moodBefore, 'the mood switch is stored');
    if (!(await page.isChecked('.forwards .setswitch input'))) {
      await page.click('.forwards .setswitch input');
      await page.waitForSelector('.forwards textarea[data-field="domains"]');
    }
    await page.fill('.forwards textarea[data-field="domains"]', 'gmail.com\nfirma.example');
    await page.fill('.forwards textarea[data-field="colleagues"]', 'anna@gmail.com; jan@firma.example');
    await page.click('.forwards .saveaction-row button');
    await page.waitForSelector('.forwards .ok-text');
    const fwd = await core.call('forward_settings_get');
    const shown = await page.inputValue('.forwards textarea[data-field="domains"]');
    check(fwd.enabled && !fwd.domains.includes('gmail.com') && shown === fwd.domains.join('\n'), `a free-mail domain dropped on save shows (stored ${JSON.stringify(fwd.domains)}, shown “${shown}”)`);
    check(fwd.colleagues.length === 2, 'colleague addresses split at semicolons are stored');
    await shot(page, 'settings-tickets-page');

    // Ticket rules.
    await page.click('.tickets-rules-line button.link');
    await page.waitForSelector('.setpage[data-page="ticketRules"]');
    // The page shows its list once the core has answered.
    await page.waitForSelector('text=No ticket rules yet.', { timeout: 10_000 }).catch(() => {});
    check(await page.isVisible('text=No ticket rules yet.'), 'the link opens the Ticket Rules page, empty at first');
    const addRule = async (name, subject) => {
      await page.click('[data-action="add-rule"]');
      await page.waitForSelector('.dlg .trform');
      await page.fill('.dlg .trform input >> nth=0', name);
      await page.fill('.dlg .trcond input', subject);
      await page.selectOption('.dlg select[aria-label="Set priority"]', '2');
      await page.click('.dlg .dlg-foot button.primary');
    };
    // In a 1,280 × 717 window the new rule's Save shows without scrolling the dialog.
    await page.setViewportSize({ width: 1280, height: 717 });
    await page.click('[data-action="add-rule"]');
    await page.waitForSelector('.dlg .trform');
    const save = await page.evaluate(() => {
      const dlg = document.querySelector('.dlg').getBoundingClientRect();
      const b = document.querySelector('.dlg .dlg-foot button.primary').getBoundingClientRect();
      return { inside: b.top >= dlg.top && b.bottom <= dlg.bottom && b.bottom <= window.innerHeight, bottom: Math.round(b.bottom), dialog: Math.round(dlg.bottom) };
    });
    check(save.inside, `the new rule's Save shows without scrolling (its bottom at ${save.bottom}, the dialog's at ${save.dialog})`);
    await shot(page, 'e2e-ticket-rule-new-717');
    await page.keyboard.press('Escape');
    await page.setViewportSize({ width: 1280, height: 900 });
    await addRule('Invoices', 'Invoice E2E');
    await page.waitForSelector('.trrows li');
    let rules = await core.call('ticket_rules_list');
    check(rules.length === 1 && rules[0].conditions[0].value === 'Invoice E2E' && rules[0].actions.priority === 2, 'a rule added in the editor is stored');
    check(/Subject contains: „Invoice E2E” → priority High/.test(await page.textContent('.trrows li')), 'its summary line reads the condition and the action');
    await addRule('Invoices', 'other');
    await page.waitForSelector('.dlg .err');
    check((await page.isVisible('.dlg')) && (await core.call('ticket_rules_list')).length === 1, `a duplicate name is refused in the dialog (“${(await page.textContent('.dlg .err')).trim()}”), nothing stored`);
    await page.fill('.dlg .trform input >> nth=0', 'x'.repeat(130));
    check((await page.inputValue('.dlg .trform input >> nth=0')).length === 121, 'the name field takes at most 121 characters');
    await page.click('.dlg .dlg-foot button.primary');
    await page.waitForFunction(() => /at most/.test(document.querySelector('.dlg .err')?.textContent ?? ''));
    check((await core.call('ticket_rules_list')).length === 1, 'a 121-character name is refused with the core’s message, nothing stored');
    await page.fill('.dlg .trform input >> nth=0', 'Other');
    await page.click('.dlg .dlg-foot button.primary');
    await page.waitForFunction(() => document.querySelectorAll('.trrows li').length === 2);
    // Move the second up, edit, turn off.
    await page.click('.trrows li >> nth=1 >> button[aria-label="Up"]');
    await page.waitForFunction(() => document.querySelector('.trrows li .trname')?.textContent === 'Other');
    rules = await core.call('ticket_rules_list');
    check(rules.map((r) => r.name).join(',') === 'Other,Invoices', 'moving a rule up stores the order');
    const invoices = '.trrows li:has(.trname:text-is("Invoices"))';
    await page.click(`${invoices} [data-action="edit"]`);
    await page.fill('.dlg .trform input >> nth=0', 'Invoices (EU)');
    await page.click('.dlg .dlg-foot button.primary');
    await page.waitForSelector('.trrows li .trname:text-is("Invoices (EU)")');
    const edited = '.trrows li:has(.trname:text-is("Invoices (EU)"))';
    await page.click(`${edited} .setswitch input`);
    await page.waitForSelector(`${edited} .pill`);
    rules = await core.call('ticket_rules_list');
    const inv = rules.find((r) => r.name === 'Invoices (EU)');
    check(inv && inv.enabled === false, 'the edited rule is stored renamed and turned off');
    await shot(page, 'settings-ticket-rules');

    // Check it against the open tickets and apply it to one.
    await page.click(`${edited} [data-action="check"]`);
    await page.waitForSelector('.dlg .trpreview li');
    const found = await page.locator('.dlg .trpreview li').count();
    check(found === 2 && (await page.isVisible('text=The rule is off, but you can check')), `the check lists the ${found} matching tickets and says the rule is off`);
    await page.click('.dlg .trpreview li >> nth=1 >> input');
    const chosenId = Number(await page.getAttribute('.dlg .trpreview li >> nth=0', 'data-ticket'));
    await shot(page, 'settings-rule-check');
    await page.click('.dlg .dlg-foot button.primary');
    await page.waitForSelector('.dlg .ok-text');
    check(/worked in 1 ticket/.test(await page.textContent('.dlg .ok-text')), 'applying to the one checked ticket reports one');
    const t = await core.call('ticket_get', { id: chosenId, allowRemote: false });
    check((t.ticket ?? t).priority === 2, 'that ticket now has priority High');
    await page.keyboard.press('Escape');
    // Delete.
    await page.click(`${edited} [data-action="delete"]`);
    await page.waitForSelector('.dlg');
    await page.click('.dlg button.danger');
    await page.waitForFunction(() => document.querySelectorAll('.trrows li').length === 1);
    check((await core.call('ticket_rules_list')).length === 1, 'a deleted rule is gone from the core');

    // German, with no raw key.
    await page.click('[data-page-link="appearance"]');
    await page.selectOption('#set-lang', 'de');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    const rawKey = /\b(common|shell|sidebar|tickets|mail|compose|settings)\.[a-z][A-Za-z0-9]+\b/;
    await page.click('[data-page-link="ticketRules"]');
    await page.waitForSelector('.trrows li');
    const de = await page.evaluate(() => document.querySelector('.setpage').innerText);
    check(!rawKey.test(de) && /Ticketregeln/.test(de), 'the Ticket Rules page in German shows no raw key');
    await shot(page, 'settings-ticket-rules-de');
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
