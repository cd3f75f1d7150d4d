// What a new user meets first, in the browser: the palette finds a ticket by a word of its
// subject and a client by name, a plain sent notice leaves by itself after 5 seconds, plain-text
// and HTML mail are readable in the dark colour scheme (screenshots and the painted contrast),
// and the sidebar at its default width shows "INBOX" whole beside its unread count. Called by
// run.mjs with its helpers.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startSmtp } from './compose.mjs';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';
import { ticketsFor } from './clients.mjs';

const htmlMail = ({ from, subject, date, html }) =>
  [`From: ${from}`, 'To: biuro@example.com', `Subject: ${subject}`, `Date: ${date}`, `Message-ID: <${Date.now()}.html@e2e.example>`, 'MIME-Version: 1.0', 'Content-Type: text/html; charset=utf-8', '', html, ''].join('\r\n');

// The contrast ratio of the lightest and darkest pixels of a screenshot against its commonest
// colour (the background), and that background's luminance, measured on a canvas of a blank page.
async function paintedContrast(context, png) {
  const page = await context.newPage();
  try {
    await page.setContent('<canvas></canvas>');
    return await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.querySelector('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      const lum = (r, gr, b) => {
        const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * f(r) + 0.7152 * f(gr) + 0.0722 * f(b);
      };
      const counts = new Map();
      for (let i = 0; i < d.length; i += 4) {
        const k = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
        counts.set(k, (counts.get(k) ?? 0) + 1);
      }
      const bg = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0];
      const lb = lum(bg >> 16, (bg >> 8) & 255, bg & 255);
      let best = 1;
      for (const k of counts.keys()) {
        const l = lum(k >> 16, (k >> 8) & 255, k & 255);
        best = Math.max(best, (Math.max(l, lb) + 0.05) / (Math.min(l, lb) + 0.05));
      }
      return { background: lb, contrast: best };
    }, png.toString('base64'));
  } finally {
    await page.close();
  }
}

export async function scenarioFirstUse({ browser, startCore, imap, check, shot, waitSynced }) {
  const stamp = Date.now().toString(36);
  const subjects = { plain: `Printer jammed ${stamp}`, html: `Quarterly figures ${stamp}` };
  const seed = await imapSession(imap.port, imap.user, imap.password);
  const now = Date.now();
  await seed.append('INBOX', messageWithFiles({ from: 'Marta Zielińska <marta@drukarnia-e2e.example>', to: 'biuro@example.com', subject: subjects.plain, date: new Date(now).toUTCString(), text: 'The printer on the second floor jams on every page.\nCould someone look at it today?', files: [] }));
  await seed.append('INBOX', htmlMail({ from: 'Raporty <raporty@drukarnia-e2e.example>', subject: subjects.html, date: new Date(now + 1000).toUTCString(), html: '<h2>Figures</h2><p>Sales rose by <b>12 %</b> this quarter.</p><table><tr><td>North</td><td>140</td></tr><tr><td>South</td><td>95</td></tr></table>' }));
  await seed.logout();

  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const files = mkdtempSync(join(tmpdir(), 'torvelle-e2e-files-'));
  const smtp = await startSmtp(files);
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 860 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: smtp.port, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    await core.call('outbox_undo_set', { seconds: 5 });
    await ticketsFor(core, [subjects.plain]);

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');

    // A sent notice leaves 5 seconds after it shows. First, while the account's password is
    // surely in the keyring: the test programs share one keyring, where every run's account 1 has
    // the same entry, and a scenario that removes its account removes that entry for all.
    await page.keyboard.press('n');
    await page.waitForSelector('.compose-dialog');
    await page.fill('#compose-to', 'marta@drukarnia-e2e.example');
    await page.fill('#compose-subject', `Printer visit ${stamp}`);
    await page.click('.compose-dialog .rich-body');
    await page.keyboard.type('A technician comes at noon.');
    // The notice's 5 s run on Playwright's clock (its time flows as the real one does), which
    // moves them on instead of waiting them out.
    await page.clock.install();
    await page.click('.compose-foot button.primary:has-text("Send")');
    const notice = `.outbox-notice:has-text("Printer visit ${stamp}")`;
    await page.waitForSelector(notice, { timeout: 30_000 });
    const text = await page.textContent(notice);
    check(text.includes(`“Printer visit ${stamp}”`), `the sent notice quotes the subject in English marks (${text.trim()})`);
    await shot(page, 'e2e-first-sent-notice');
    await page.clock.fastForward(3500);
    const early = await page.isVisible(notice);
    await page.clock.fastForward(1600);
    const gone = await page.waitForSelector(notice, { state: 'detached', timeout: 3000 }).then(() => true, () => false);
    check(early && gone, `the sent notice is still there 3.5 s after it showed (${early}) and gone after 5.1 s (${gone})`);

    // The palette: a word of the ticket's subject finds the ticket, the customer's name her card.
    const palette = async (text, key) => {
      await page.keyboard.press('Control+k');
      await page.waitForSelector('.palette');
      await page.keyboard.type(text);
      const found = await page.waitForSelector(`.palette-item[data-key^="${key}:"]`, { timeout: 5000 }).then(() => true, () => false);
      return found;
    };
    check(await palette('jammed', 'ticket'), 'the palette finds the ticket by a word of its subject');
    await shot(page, 'e2e-first-palette-ticket');
    await page.keyboard.press('Escape');
    check(await palette('Zielińska', 'contact'), 'the palette finds the client by name');
    await page.click('.palette-item[data-key^="contact:"]');
    const card = await page.waitForSelector('[data-view="klienci"]', { timeout: 5000 }).then(() => true, () => false);
    check(card, 'the client found opens in the Clients view');

    // The sidebar at its default width: INBOX whole, with its unread count beside it.
    const inbox = page.locator('.sb-row:has(.sb-name:text-is("INBOX"))').first();
    await inbox.waitFor();
    const row = await inbox.evaluate((el) => {
      const name = el.querySelector('.sb-name');
      const unread = el.querySelector('.fcnt-new');
      const side = el.closest('nav.side');
      return { cut: name.scrollWidth > name.clientWidth, unread: unread?.textContent ?? '', width: side ? Math.round(side.getBoundingClientRect().width) : 0 };
    });
    check(!row.cut && /^\d+$/.test(row.unread), `at ${row.width} px the sidebar shows “INBOX” whole (cut: ${row.cut}) with its unread count ${row.unread}`);
    await shot(page, 'e2e-first-sidebar-220');

    // Dark colours: both mails are light text on the dark canvas.
    await page.emulateMedia({ colorScheme: 'dark' });
    await inbox.click();
    for (const [kind, subject] of [['plain', subjects.plain], ['html', subjects.html]]) {
      await page.click(`.list-body .item:has(.subj:text-is("${subject}"))`, { timeout: 20_000 });
      await page.waitForSelector(`.reader-subject:text-is("${subject}")`);
      const frame = await page.waitForSelector('.reader iframe.mailframe');
      await page.frameLocator('.reader iframe.mailframe').locator('body').waitFor();
      await page.waitForTimeout(200);
      await shot(page, `e2e-first-dark-${kind}`);
      const { background, contrast } = await paintedContrast(context, await frame.screenshot());
      check(background < 0.2 && contrast >= 7, `dark ${kind} mail: text on the canvas at ${contrast.toFixed(1)}:1, background luminance ${background.toFixed(3)}`);
    }
    await page.emulateMedia({ colorScheme: 'light' });

    check(errors.length === 0, `no script errors (${errors.slice(0, 3).join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    smtp.stop();
    rmSync(dir, { recursive: true, force: true });
    rmSync(files, { recursive: true, force: true });
  }
}
