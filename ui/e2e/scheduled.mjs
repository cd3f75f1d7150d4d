// The Scheduled view in the browser: a later send seeded through the outbox commands shows as a
// card; Change Time moves it through the send-later menu; Cancel and Edit takes it back into the
// composer; a second one is cancelled after the (scripted) question; a failed one shows its error
// and Retry Now. Then the categories manager:
// create, rename and delete a category. Then To Pay: a bill that came in INBOX is on the list with
// its amount and the row's count; an edit with a bad amount shows the core's message and keeps
// the item; Paid takes it off the open list. Called by run.mjs with its helpers.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { imapSession } from './imap.mjs';

export async function scenarioScheduled({ browser, startCore, imap, check, shot, waitSynced }) {
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 860 } });
  try {
    // A bill for To Pay, dated now so that the bill scan's window holds it.
    const seed = await imapSession(imap.port, imap.user, imap.password);
    const due = new Date(Date.now() + 5 * 86400_000).toISOString().slice(0, 10);
    await seed.append(
      'INBOX',
      [
        'From: Wodociągi E2E <faktury@wodociagi.example>',
        'To: biuro@example.com',
        'Subject: Faktura za wodę FV/E2E/1',
        `Date: ${new Date().toUTCString().replace('GMT', '+0000')}`,
        'Message-ID: <bill-e2e-1@wodociagi.example>',
        'MIME-Version: 1.0',
        'Content-Type: text/plain; charset=utf-8',
        'Content-Transfer-Encoding: 8bit',
        '',
        'Faktura VAT nr FV/E2E/1',
        'Do zapłaty: 1 234,56 zł',
        `Termin płatności: ${due}`,
        '',
      ].join('\r\n'),
    );
    await seed.logout();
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
    const [account] = await waitSynced(core);
    const queue = (subject) =>
      core.call('outbox_queue', {
        input: { accountId: account.id, to: 'anna@klient.example', subject, html: `<p>${subject}: the body.</p>`, attachments: [] },
        sendAt: Date.now() + 3 * 3600_000,
      });
    const items = async () => (await core.call('outbox_status')).items ?? [];

    await queue('Scheduled E2E one');
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    // What's New opens on a first start with an account; it is not what this scenario looks at.
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.waitForSelector('.whatsnew', { timeout: 5000 }).catch(() => null);
    await page.keyboard.press('Escape');
    await page.click('nav.side >> text=Scheduled');
    const card = page.locator('.sched-item', { hasText: 'Scheduled E2E one' });
    await card.waitFor();
    check(await card.locator('.sched-when').isVisible(), 'the scheduled message shows as a card with its send time');

    await card.getByRole('button', { name: 'Preview' }).click();
    const frame = card.locator('.sched-preview iframe');
    await frame.waitFor();
    check((await frame.contentFrame().locator('body').innerText()).includes('Scheduled E2E one: the body.'), 'the preview shows the body in the body frame');
    await shot(page, 'e2e-scheduled');

    const before = (await items())[0].sendAt;
    await card.getByRole('button', { name: 'Change Time' }).click();
    // The presets arrive from the core; the first one (with its time beside it) is picked.
    await card.locator('.later-list [role="menuitem"]:has(.menu-sub)').first().click();
    let after = before;
    for (let i = 0; i < 50 && after === before; i++) {
      await page.waitForTimeout(100);
      after = (await items())[0]?.sendAt;
    }
    check(after !== before && after > Date.now(), 'Change Time gives the message a new time through the send-later menu');

    await card.getByRole('button', { name: 'Cancel and Edit' }).click();
    await page.waitForSelector('.compose-dialog');
    await page.waitForFunction(() => document.querySelector('#compose-subject')?.value === 'Scheduled E2E one', null, { timeout: 10_000 }).catch(() => undefined);
    check((await page.inputValue('#compose-subject').catch(() => '')) === 'Scheduled E2E one', 'Cancel and Edit opens the composer with the message');
    check((await items()).length === 0, 'Cancel and Edit takes the message out of the queue without sending it');
    await card.waitFor({ state: 'detached' });
    await shot(page, 'e2e-scheduled-edit');
    // Scheduled again from the composer's own send-later menu, it is back in the view; Cancel
    // Sending then deletes it after the question.
    await page.click('.compose-dialog .later-menu button.caret');
    // As on the card: the presets arrive from the core, and until then the first entry is the
    // custom date field, which keeps the composer open.
    await page.click('.compose-dialog .later-list [role="menuitem"]:has(.menu-sub) >> nth=0');
    await page.waitForSelector('.compose-dialog', { state: 'detached', timeout: 15_000 });
    const again = page.locator('.sched-item', { hasText: 'Scheduled E2E one' });
    await again.waitFor({ timeout: 15_000 });
    const back = (await items()).find((i) => i.subject === 'Scheduled E2E one');
    check(!!back && back.sendAt > Date.now(), 'the composer schedules the message again through its send-later menu');
    await core.dialog('Cancel Sending');
    await again.getByRole('button', { name: 'Cancel Sending' }).click();
    await again.waitFor({ state: 'detached' });

    await queue('Scheduled E2E two');
    const second = page.locator('.sched-item', { hasText: 'Scheduled E2E two' });
    await second.waitFor();
    await core.dialog('Cancel Sending');
    await second.getByRole('button', { name: 'Cancel Sending' }).click();
    await second.waitFor({ state: 'detached' });
    check((await items()).every((i) => i.subject !== 'Scheduled E2E two'), 'Cancel Sending deletes the message after the question');
    await page.waitForSelector('text=No scheduled messages.');

    // A send that fails (nothing listens on the account's SMTP port) stays with its error, its
    // planned time and Retry Now.
    await core.call('outbox_queue', {
      input: { accountId: account.id, to: 'anna@klient.example', subject: 'Scheduled E2E failed', html: '<p>x</p>', attachments: [] },
      sendAt: Date.now() + 1500,
    });
    const failed = page.locator('.sched-item.failed', { hasText: 'Scheduled E2E failed' });
    await failed.waitFor({ timeout: 30_000 });
    check(
      (await failed.getByRole('button', { name: 'Retry Now' }).isVisible()) && (await failed.locator('.sched-error').innerText()).includes('Scheduled for:'),
      'a failed send shows Not Sent, its error with the planned time, and Retry Now',
    );
    await shot(page, 'e2e-scheduled-failed');
    await core.dialog('Cancel Sending');
    await failed.getByRole('button', { name: 'Cancel Sending' }).click();
    await failed.waitFor({ state: 'detached' });

    // The categories manager, from the sidebar's Categories heading (shown once one exists).
    await core.call('mail_category_create', { name: 'Seed', color: null });
    const head = page.locator('.sb-head-row', { hasText: 'Categories' });
    await head.waitFor();
    await head.click({ button: 'right' });
    await page.click('text=Manage Categories…');
    const mgr = page.locator('.catmgr');
    await mgr.waitFor();
    await mgr.getByLabel('New category name').fill('Client X');
    await mgr.getByLabel('New category name').press('Enter');
    const row = mgr.locator('.catrow', { has: page.getByLabel('Category name Client X') });
    await row.waitFor();
    check(true, 'the manager creates a category');
    const name = row.getByLabel('Category name Client X');
    await name.fill('Client Y');
    await name.press('Enter');
    await mgr.getByLabel('Category name Client Y').waitFor();
    const cats = await core.call('mail_categories_list');
    check(cats.some((c) => c.name === 'Client Y') && !cats.some((c) => c.name === 'Client X'), 'the manager renames a category');
    await shot(page, 'e2e-categories');
    await mgr.getByLabel('Delete category Client Y').click();
    await mgr.getByRole('button', { name: 'Delete Category' }).click();
    await mgr.locator('text=Deleted category “Client Y”.').waitFor();
    check(!(await core.call('mail_categories_list')).some((c) => c.name === 'Client Y'), 'the manager deletes a category');
    await mgr.getByRole('button', { name: 'Done' }).click();

    // To Pay: the bill seeded in INBOX before the account was added was found by the bill scan
    // after the first sync.
    let bills = [];
    for (let i = 0; i < 100 && bills.length === 0; i += 1) {
      bills = await core.call('payments_list');
      if (bills.length === 0) await new Promise((r) => setTimeout(r, 100));
    }
    check(bills.length === 1 && bills[0].amount === 123456 && bills[0].currency === 'PLN', 'the bill scan put the seeded bill on the list');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('quillmar:navigate', { detail: 'do-zaplaty' })));
    const bill = page.locator('[data-payment]', { hasText: 'Wodociągi E2E' });
    await bill.waitFor();
    check(/1[\s\u00a0\u202f,]234\.56/.test(await bill.locator('.pay-amount').textContent()), 'the item shows its amount');
    await page.locator('[data-nav="platnosci"] .cnt >> text=1').waitFor();
    check(true, 'the To Pay row counts one open item');
    await shot(page, 'e2e-to-pay');

    await bill.getByRole('button', { name: 'Edit' }).click();
    const editor = bill.locator('.pay-editor');
    await editor.getByLabel('Amount').fill('abc');
    await editor.getByRole('button', { name: 'Save' }).click();
    await editor.locator('.err >> text=The amount must be a number greater than zero (e.g. 1234.56).').waitFor();
    check((await core.call('payments_list'))[0].amount === 123456, 'an edit with a bad amount shows the core’s message and changes nothing');
    await shot(page, 'e2e-to-pay-edit');
    await editor.getByRole('button', { name: 'Cancel' }).click();

    await bill.getByRole('button', { name: 'Paid', exact: true }).click();
    await page.locator('[data-payment]', { hasText: 'Wodociągi E2E' }).waitFor({ state: 'detached' });
    check((await core.call('payments_list'))[0].status === 'paid', 'Paid marks the item paid and takes it off the open list');
    const badge = await core.call('payments_badge');
    check(badge.open === 0 && badge.overdue === 0, 'the badge counts no open item after payment');
    await shot(page, 'e2e-to-pay-paid');
    check(pageErrors.length === 0, `no page errors in the Scheduled scenario (${pageErrors.join('; ')})`);
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
