// The Scheduled view in the browser: a later send seeded through the outbox commands shows as a
// card; Change Time moves it through the send-later menu; Cancel and Edit takes it back into the
// composer; a second one is cancelled after the (scripted) question; a failed one shows its error
// and Retry Now. Then the categories manager:
// create, rename and delete a category; and the To Pay view as far as the core answers it. Called
// by run.mjs with its helpers.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function scenarioScheduled({ browser, startCore, imap, check, shot, waitSynced }) {
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 860 } });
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

    // To Pay waits for the payment commands of a later build: the view shows the core's failure
    // in place, with a way to try again.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('quillmar:navigate', { detail: 'do-zaplaty' })));
    await page.waitForSelector('.payments .err');
    check(await page.isVisible('.payments .err >> text=Try Again'), 'To Pay shows the core’s failure in place with Try Again');
    await shot(page, 'e2e-to-pay');
    check(pageErrors.length === 0, `no page errors in the Scheduled scenario (${pageErrors.join('; ')})`);
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
