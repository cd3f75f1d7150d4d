// The composer end to end: a reply with its quote and signature, sending through the undo delay
// (count down, Undo brings the message back with its attachment, Send Now) to a local SMTP
// server with the Sent copy on Dovecot, a forward with its attachment, autosave into Drafts,
// reopening and discarding the draft, the empty-subject question, Escape keeping the draft, the
// visible focus, and the time to an editable reply with a 200 KB quote. Called from run.mjs.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bandsPng, messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';

const freePort = () =>
  new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

// A local SMTP server that prints every message it gets, with its envelope's recipients.
const kHandler = `class Envelope:
    async def handle_DATA(self, server, session, envelope):
        print('RCPT ' + ' '.join(envelope.rcpt_tos), flush=True)
        print(envelope.content.decode('utf-8', 'replace'), flush=True)
        return '250 OK'
`;

export async function startSmtp(dir) {
  const port = await freePort();
  writeFileSync(join(dir, 'torvelle_smtp_sink.py'), kHandler);
  const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const child = spawn(python, ['-m', 'aiosmtpd', '-n', '-l', `127.0.0.1:${port}`, '-c', 'torvelle_smtp_sink.Envelope'], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, PYTHONPATH: dir } });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  for (let i = 0; i < 100; i++) {
    const up = await new Promise((resolve) => {
      const c = connect(port, '127.0.0.1');
      c.once('connect', () => (c.destroy(), resolve(true)));
      c.once('error', () => resolve(false));
    });
    if (up) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return { port, output: () => out, stop: () => child.kill('SIGTERM') };
}

const htmlMessage = ({ from, to, cc, subject, html, date }) =>
  [
    `From: ${from}`,
    `To: ${to}`,
    ...(cc ? [`Cc: ${cc}`] : []),
    `Subject: ${subject}`,
    `Date: ${date}`,
    `Message-ID: <${subject.replace(/\W+/g, '.')}.${Date.now()}@e2e.example>`,
    'MIME-Version: 1.0',
    'Content-Type: text/html; charset=utf-8',
    '',
    html,
    '',
  ].join('\r\n');

export async function scenarioCompose({ browser, startCore, imap, check, shot, waitSynced, results }) {
  const stamp = Date.now().toString(36);
  const subjects = { question: `Compose question ${stamp}`, files: `Compose files ${stamp}`, big: `Compose big ${stamp}`, draft: `Compose draft ${stamp}` };
  const png = bandsPng(64, 48);
  const bigHtml = `<p>Long history</p><div>${Array.from({ length: 3000 }, (_, i) => `<p>Line ${i} of the earlier conversation, with <b>some</b> text.</p>`).join('')}</div>`;
  const seed = await imapSession(imap.port, imap.user, imap.password);
  const now = Date.now();
  await seed.append('INBOX', htmlMessage({ from: 'Anna Nowak <anna@klient.example>', to: 'biuro@example.com', subject: subjects.question, date: new Date(now).toUTCString(), html: '<p>Could you send the <b>price list</b>?</p>' }));
  await seed.append('INBOX', messageWithFiles({ from: 'Jan Kowal <jan@klient.example>', to: 'biuro@example.com', subject: subjects.files, date: new Date(now + 1000).toUTCString(), text: 'A chart.', files: [{ name: 'compose-chart.png', type: 'image/png', data: png }] }));
  await seed.append('INBOX', htmlMessage({ from: 'Ewa Duda <ewa@klient.example>', to: 'biuro@example.com', subject: subjects.big, date: new Date(now + 2000).toUTCString(), html: bigHtml }));
  await seed.logout();
  const serverCount = async (folder, subject) => {
    const s = await imapSession(imap.port, imap.user, imap.password);
    const n = await s.count(folder, subject);
    await s.logout();
    return n;
  };
  // Looks again soon after the first try, then every 200 ms: most conditions hold within tens
  // of milliseconds.
  const until = async (what, fn, ms = 15_000) => {
    const end = Date.now() + ms;
    for (let pause = 25; ; pause = Math.min(pause * 2, 200)) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out: ${what}`);
      await new Promise((r) => setTimeout(r, pause));
    }
  };

  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const files = mkdtempSync(join(tmpdir(), 'torvelle-e2e-files-'));
  const smtp = await startSmtp(files);
  const attachment = join(files, 'offer-notes.txt');
  writeFileSync(attachment, 'Prices valid until the end of the month.\n');
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: smtp.port, smtpSecurity: 'none' },
    });
    const [account] = await waitSynced(core);
    await core.call('account_update', { id: account.id, patch: { signature: '<p>--<br>Biuro Torvelle</p>' } });
    await core.call('outbox_undo_set', { seconds: 5 });

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => /Refused to|Content Security Policy/.test(m.text()) && errors.push(m.text()));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.keyboard.press('Escape'); // What's New
    const openFolder = async (label) => {
      // On a loaded machine the palette's key, pressed right after the composer closed, has
      // once not opened it; it is pressed again until the palette shows.
      for (let attempt = 0; ; ++attempt) {
        await page.keyboard.press('Control+k');
        try {
          await page.waitForSelector('.palette', { timeout: 5_000 });
          break;
        } catch (e) {
          if (attempt === 3) throw e;
        }
      }
      await page.keyboard.type(label);
      await page.click(`.palette-item[data-key^="folder:"]`);
      await page.waitForSelector('[data-view="poczta"] .list-body .item');
    };
    const openSubject = async (subject) => {
      await page.click(`.list-body .item:has(.subj:text-is("${subject}"))`, { timeout: 20_000 });
      await page.waitForSelector(`.reader-subject:text-is("${subject}")`);
    };
    const editor = '.compose-dialog .rich-body';
    const composeTime = () =>
      page.evaluate(() => {
        const a = performance.getEntriesByName('torvelle:compose-open')[0];
        const b = performance.getEntriesByName('torvelle:compose-editable')[0];
        return a && b ? Math.round(b.startTime - a.startTime) : null;
      });
    await openFolder('INBOX');

    // A reply: the quote and the signature are in place, the cursor above them.
    await openSubject(subjects.question);
    await page.click('.replybar button:has-text("Reply")');
    await page.waitForSelector(`${editor} blockquote`);
    const body = await page.textContent(editor);
    check(/Biuro Torvelle/.test(body) && /price list/.test(body) && body.indexOf('Biuro Torvelle') < body.indexOf('price list'), 'the reply holds the signature above the quote');
    check((await page.inputValue('#compose-subject')).includes(subjects.question) && /anna@klient\.example/.test(await page.inputValue('#compose-to')), 'the reply is addressed to the sender with the subject');
    check(await page.isVisible('.compose-head h2:text-is("Reply")'), 'the dialog is titled Reply');
    await page.keyboard.type('Here is the price list.');
    await core.dialog([attachment]);
    await page.click('.compose-dialog button[aria-label="Add Attachment"]');
    await page.waitForSelector('.attach-chips .chip:has-text("offer-notes.txt")');
    check(true, 'the attachment chip shows the file from the file dialog');
    await shot(page, 'e2e-compose-reply');

    // Send with the undo delay: the bar counts down, Undo brings the message back.
    await page.click('.compose-foot button.primary:has-text("Send")');
    await page.waitForSelector('.outbox-row:has-text("Sending in")');
    const first = await page.textContent('.outbox-row .outbox-text');
    check(!(await page.isVisible('.compose-dialog')), 'sending closes the composer');
    await page.waitForFunction((t) => document.querySelector('.outbox-row .outbox-text')?.textContent !== t, first, { timeout: 3000 });
    const later = await page.textContent('.outbox-row .outbox-text');
    const secs = (t) => Number(/Sending in (\d+)s/.exec(t)?.[1] ?? -1);
    check(secs(first) >= 4 && secs(first) <= 5 && secs(later) < secs(first), `the outbox bar counts down (${first.trim()} → ${later.trim()})`);
    await shot(page, 'e2e-compose-outbox');
    await page.click('.outbox-row button:has-text("Undo")');
    await page.waitForSelector('.compose-head h2:text-is("Edit Message")');
    check(await page.isVisible('.attach-chips .chip:has-text("offer-notes.txt")'), 'Undo brings the message back with its attachment');
    check(/Here is the price list/.test(await page.textContent(editor)), '…and with its text');

    // Send again and send now: the SMTP server gets it for the sender, the copy lands in Sent.
    await page.click('.compose-foot button.primary:has-text("Send")');
    await page.click('.outbox-row button:has-text("Send Now")');
    await until('the SMTP server got the reply', () => /anna@klient\.example/.test(smtp.output()) && /Here is the price list/.test(smtp.output()), 20_000);
    const got = smtp.output();
    writeFileSync(join(process.env.TORVELLE_E2E_ARTIFACTS ?? tmpdir(), 'e2e-compose-smtp.txt'), got);
    check(/^RCPT anna@klient\.example$/m.test(got) && /offer-notes\.txt/.test(got), 'the SMTP server received the reply for the sender with its attachment');
    const plain = /charset=utf-8\r?\n\r?\n([\s\S]*?)\r?\n--=_/.exec(got)?.[1] ?? '';
    check(plain.indexOf('Here is the price list.') >= 0 && plain.indexOf('Here is the price list.') < plain.indexOf('Biuro Torvelle') && plain.indexOf('Biuro Torvelle') < plain.indexOf('wrote:'), 'the reply text stands above the signature and the quote');
    await until('the Sent copy', async () => (await serverCount('Sent', subjects.question)) > 0, 20_000);
    check(true, 'the copy of the reply is in Sent on the server');

    // A forward carries the original's attachment.
    await openSubject(subjects.files);
    await page.click('.replybar button:has-text("Forward")');
    await page.waitForSelector('.compose-dialog .attach-chips .chip:has-text("compose-chart.png")', { timeout: 15_000 });
    check(await page.isVisible('.compose-head h2:text-is("Forward")'), 'a forward opens with the original’s attachment');
    await shot(page, 'e2e-compose-forward');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.compose-dialog', { state: 'detached' });
    check((await serverCount('Drafts', subjects.files)) === 0, 'closing an untouched forward leaves no draft');

    // Opening a reply to a 200 KB message: time to an editable editor.
    await openFolder('INBOX');
    await openSubject(subjects.big);
    // The reader has shown the long message before the reply is asked for, so the time is the composer's.
    await page.waitForSelector('.reader iframe.mailframe');
    await page.evaluate(() => new Promise((r) => setTimeout(() => requestIdleCallback(r, { timeout: 2000 }), 500)));
    await page.click('.replybar button:has-text("Reply")');
    await page.waitForSelector(`${editor} blockquote`, { timeout: 20_000 });
    results.composeReply200kChromiumMs = await composeTime();
    check(results.composeReply200kChromiumMs !== null, `a reply with a ${Math.round(bigHtml.length / 1024)} KB quote is editable after ${results.composeReply200kChromiumMs} ms`);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.compose-dialog', { state: 'detached' });

    // From here the page runs on Playwright's clock, whose time flows as the real one does, so
    // that the composer's 20 s autosave timer can be moved on instead of waited out. It comes
    // after the timing above: that clock hides the page's performance marks.
    await page.clock.install();

    // An empty subject asks first; Go Back keeps the composer.
    await page.keyboard.press('n');
    await page.waitForSelector('#compose-to');
    await page.fill('#compose-to', 'zofia@klient.example');
    await page.click(editor);
    await page.keyboard.type('No subject here.');
    await core.dialog('Go Back');
    await page.click('.compose-foot button.primary:has-text("Send")');
    await page.waitForTimeout(300);
    const queued = await core.call('outbox_status');
    check((await page.isVisible('.compose-dialog')) && !queued.items.some((i) => i.to.includes('zofia')), 'an empty subject asks before sending, and Go Back keeps the message');

    // Autosave: past 20 s the draft is in Drafts on the server.
    await page.fill('#compose-subject', subjects.draft);
    await page.click(editor);
    await page.keyboard.type(' Saved by itself.');
    await page.clock.fastForward(20_000);
    await until('the autosaved draft', async () => (await serverCount('Drafts', subjects.draft)) === 1, 30_000);
    // The server holds the draft a moment before the core's answer reaches the footer.
    await page.waitForFunction(() => /Draft saved at/.test(document.querySelector('.compose-status')?.textContent ?? ''), null, { timeout: 10_000 }).catch(() => {});
    const draftStatus = await page.textContent('.compose-status');
    check(/Draft saved at/.test(draftStatus), `autosave put the draft in Drafts and the footer says so (${draftStatus})`);

    // Visible focus inside the composer.
    page.on('console', (m) => m.text().startsWith('no focus ring') && console.log(m.text()));
    let rings = 0;
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      rings += await page.evaluate(() => {
        const el = document.activeElement;
        if (!el?.closest('.compose-dialog')) return 0;
        const cs = getComputedStyle(el);
        const ring = (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0) || cs.boxShadow !== 'none' || !!el.closest('.rich-editor:focus-within');
        if (!ring) console.log(`no focus ring: ${el.outerHTML.slice(0, 120)}`);
        return ring ? 1 : 0;
      });
    }
    check(rings >= 6, `Tab moves through the composer with a visible focus (${rings} of 8)`);

    // Escape closes and keeps the edit: the draft is replaced, not doubled.
    await page.click(editor);
    await page.keyboard.press('End');
    await page.keyboard.type(' One more line.');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.compose-dialog', { state: 'detached' });
    await until('the draft after Escape', async () => {
      const s = await imapSession(imap.port, imap.user, imap.password);
      const n = await s.count('Drafts', subjects.draft);
      await s.logout();
      return n === 1;
    });
    check(true, 'Escape closes the composer and keeps one draft');

    // Reopen it from Drafts; Discard removes it on the server.
    await openFolder('Drafts');
    await openSubject(subjects.draft);
    await page.click('.replybar button:has-text("Edit Draft")');
    await page.waitForSelector('.compose-head h2:text-is("Draft")');
    check(/One more line/.test(await page.textContent(editor)), 'the draft reopens with the text typed before Escape');
    await core.dialog('Discard');
    await page.click('.compose-foot button:has-text("Discard")');
    await page.waitForSelector('.compose-dialog', { state: 'detached' });
    await until('the discarded draft gone', async () => (await serverCount('Drafts', subjects.draft)) === 0);
    check(true, 'Discard removes the draft from Drafts on the server');

    check(errors.length === 0, `no script errors and no policy refusals (${errors.slice(0, 3).join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    smtp.stop();
    rmSync(dir, { recursive: true, force: true });
    rmSync(files, { recursive: true, force: true });
  }
}
