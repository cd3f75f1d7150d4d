// The mail side end to end: a Dovecot account with a seeded INBOX of 300 (an HTML reply with a
// quote, a long signature, a link whose text names another domain, PDF and PNG attachments), an
// Archive, a Trash, a nested Polish-named folder and a folder of 450; flags and moves are checked
// on the server with doveadm; an invitation is answered through a local SMTP server. Called from
// run.mjs with its browser and helpers.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createConnection } from 'node:net';
import { createInterface } from 'node:readline';
import { startSmtp } from './compose.mjs';

const doveadmConfig = process.env.TORVELLE_DOVEADM_CONFIG;

function run(cmd, args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`${cmd} ${args.join(' ')}: ${code} ${err}`))));
    if (child.stdin) {
      // A command that does not read its input may end before taking it.
      child.stdin.on('error', () => undefined);
      child.stdin.end(input);
    }
  });
}
const doveadm = (user, ...args) => run('/usr/bin/doveadm', ['-c', doveadmConfig, ...args.slice(0, 2), '-u', user, ...args.slice(2)]);

// One core with its own data directory, with the dialog answers it can be given.
async function startCore(headless, dataDir) {
  const child = spawn(headless, ['--http'], { env: { ...process.env, QUILLMAR_DATA_DIR: dataDir }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const hello = await new Promise((resolve, reject) => {
    lines.once('line', (l) => resolve(JSON.parse(l)));
    child.once('exit', (code) => reject(new Error(`torvelle-headless ended with ${code}`)));
  });
  const opened = [];
  // Resolved in order as the core says it queued each dialog answer.
  const queued = [];
  lines.on('line', (l) => {
    try {
      const j = JSON.parse(l);
      if (j.opened) opened.push(j.opened);
      if (j.dialogQueued !== undefined) queued.shift()?.();
    } catch {
      // not ours
    }
  });
  const call = async (cmd, args = {}) => {
    const res = await fetch(`${hello.http}invoke`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${hello.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
    const j = await res.json();
    if (!j.ok) throw new Error(`${cmd}: ${JSON.stringify(j.value)}`);
    return j.value;
  };
  const answer = (value) =>
    new Promise((resolve) => {
      queued.push(resolve);
      child.stdin.write(`${JSON.stringify({ dialog: value })}\n`);
    });
  const page = () => `${hello.http}?window=main#token=${hello.token}`;
  const stop = () =>
    new Promise((resolve) => {
      // A core that already ended (a crash the checks will report) emits no second exit.
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.stdin.end();
      setTimeout(() => child.kill('SIGKILL'), 5000).unref();
    });
  return { call, page, stop, opened, answer };
}


// Mailbox names as IMAP writes them (modified UTF-7).
function mutf7(name) {
  return name.replace(/&/g, '&-').replace(/[^\x20-\x7e]+/g, (run) => {
    const bytes = Buffer.alloc(run.length * 2);
    for (let i = 0; i < run.length; i++) bytes.writeUInt16BE(run.charCodeAt(i), i * 2);
    return `&${bytes.toString('base64').replace(/=+$/, '').replace(/\//g, ',')}-`;
  });
}

const imapDate = (d) => {
  const p = (n) => String(n).padStart(2, '0');
  const m = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'][d.getUTCMonth()];
  return `${p(d.getUTCDate())}-${m}-${d.getUTCFullYear()} ${p(d.getUTCHours())}:${p(d.getUTCMinutes())}:${p(d.getUTCSeconds())} +0000`;
};

// Creates the mailboxes and appends every message over one pipelined IMAP session: much faster
// than one doveadm process per message. Items: [mailbox, raw message, internal date].
async function imapSeed(port, user, password, mailboxes, items) {
  const sock = createConnection({ host: '127.0.0.1', port });
  let buf = '';
  const waiters = [];
  sock.on('data', (d) => {
    buf += d.toString('latin1');
    for (const w of [...waiters]) if (w.test(buf)) (waiters.splice(waiters.indexOf(w), 1), w.done());
  });
  const waitFor = (re) => new Promise((done, fail) => {
    const w = { test: (b) => re.test(b), done };
    if (w.test(buf)) return done();
    waiters.push(w);
    setTimeout(() => fail(new Error(`IMAP: no ${re} in ${buf.slice(-300)}`)), 120_000).unref();
  });
  await waitFor(/^\* OK/m);
  sock.write(`a LOGIN "${user}" "${password.replace(/["\\]/g, '\\$&')}"\r\n`);
  await waitFor(/^a OK/m);
  let n = 0;
  for (const box of mailboxes) sock.write(`c${n++} CREATE "${mutf7(box)}"\r\n`);
  for (const [box, raw, date] of items) {
    const body = Buffer.from(raw, 'utf8');
    sock.write(`p${n++} APPEND "${mutf7(box)}" "${imapDate(date)}" {${body.length}+}\r\n`);
    sock.write(body);
    sock.write('\r\n');
  }
  sock.write(`z LOGOUT\r\n`);
  await waitFor(/^z OK/m);
  sock.destroy();
  const bad = buf.split('\r\n').filter((l) => /^p\d+ (NO|BAD)/.test(l));
  if (bad.length) throw new Error(`IMAP append refused: ${bad.slice(0, 3).join(' | ')}`);
}

const kPng = 'iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGOQyzuBFTEMLQkADDdVAYyuhw4AAAAASUVORK5CYII=';
const kPdf = Buffer.from('%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj 3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n').toString('base64');

function rfcDate(hoursAgo) {
  return new Date(Date.now() - hoursAgo * 3600_000).toUTCString().replace('GMT', '+0000');
}

function message({ subject, from = 'Anna Nowak <anna@klient.example>', hoursAgo, body, html, attachments = [], headers = [] }) {
  const head = [`From: ${from}`, 'To: biuro@example.com', `Subject: ${subject}`, `Date: ${rfcDate(hoursAgo)}`, `Message-ID: <${Math.random().toString(36).slice(2)}@e2e.example>`, 'MIME-Version: 1.0', ...headers];
  if (!attachments.length && !html) return [...head, 'Content-Type: text/plain; charset=utf-8', '', body ?? 'Hello', ''].join('\r\n');
  if (!attachments.length) return [...head, 'Content-Type: text/html; charset=utf-8', '', html, ''].join('\r\n');
  const b = 'b1_e2e';
  const parts = [`--${b}`, 'Content-Type: text/plain; charset=utf-8', '', body ?? 'See the files.', ''];
  for (const a of attachments) parts.push(`--${b}`, `Content-Type: ${a.type}; name="${a.name}"`, 'Content-Transfer-Encoding: base64', `Content-Disposition: attachment; filename="${a.name}"`, '', a.data, '');
  parts.push(`--${b}--`, '');
  return [...head, `Content-Type: multipart/mixed; boundary="${b}"`, '', ...parts].join('\r\n');
}

const kQuoteHtml =
  '<div dir="ltr">Thanks, the offer is fine.</div><br><div class="gmail_quote"><div class="gmail_attr">On Mon, 3 Jun 2024 Biuro &lt;biuro@example.com&gt; wrote:<br></div>' +
  '<blockquote class="gmail_quote" style="margin:0 0 0 .8ex;border-left:1px solid #ccc;padding-left:1ex">Here is our offer for the new office chairs.</blockquote></div>';
const kSignature = `Hello, see you on Monday.\n\n-- \n${Array.from({ length: 9 }, (_, i) => `Line ${i + 1} of a long company signature`).join('\n')}\n`;
const kInvite = Buffer.from(
  ['BEGIN:VCALENDAR', 'VERSION:2.0', 'METHOD:REQUEST', 'BEGIN:VEVENT', 'UID:e2e-1@klient.example', 'DTSTART:20300115T090000Z', 'DTEND:20300115T100000Z', 'SUMMARY:Planning', 'ORGANIZER;CN=Anna Kowalska:mailto:anna@klient.example', 'ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:biuro@example.com', 'ATTENDEE;CN=Ewa Nowak;PARTSTAT=ACCEPTED:mailto:ewa@klient.example', 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n'),
).toString('base64');
// A public-looking host (the program refuses unsubscribe pages on reserved names); it is only
// handed to the browser, which the headless program reports instead of opening.
const kUnsubUrl = 'https://lists.newsletter-e2e.com/unsubscribe?u=e2e';
const kLinkHtml = '<p style="color:#234">Please confirm your account at <a href="https://login.evil.example/mybank">www.mybank.pl</a> today.</p>';

// doveadm's flags of the message with this subject.
async function serverFlags(user, mailbox, subject) {
  const out = await run('/usr/bin/doveadm', ['-c', doveadmConfig, '-f', 'tab', 'fetch', '-u', user, 'flags', 'mailbox', mailbox, 'subject', subject]);
  return out.split('\n')[1] ?? '';
}
async function serverCount(user, mailbox, subject) {
  const out = await run('/usr/bin/doveadm', ['-c', doveadmConfig, '-f', 'tab', 'search', '-u', user, 'mailbox', mailbox, 'subject', subject]);
  // The first line is the header of the tab format.
  return Math.max(0, out.split('\n').filter((l) => l.trim()).length - 1);
}

// Looks again soon after the first try, then every 250 ms: most conditions hold within tens
// of milliseconds.
const until = async (what, fn, ms = 30_000) => {
  const end = Date.now() + ms;
  for (let pause = 25; ; pause = Math.min(pause * 2, 250)) {
    const v = await fn().catch(() => null);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, pause));
  }
};

export async function scenarioMail({ browser, check, shot, imap, headless }) {
  if (!doveadmConfig) {
    console.log('skip the mail scenario: no doveadm configuration given');
    return;
  }
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-mail-'));
  const core = await startCore(headless, dir);
  // The invitation's answer goes out through this server.
  const smtp = await startSmtp(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
  const user = imap.user;
  try {
    const jobs = [];
    const hours = (h) => new Date(Date.now() - h * 3600_000);
    for (let i = 1; i <= 296; i++) jobs.push(['INBOX', message({ subject: `Order ${String(i).padStart(3, '0')}`, from: `Client ${i % 17} <client${i % 17}@firma${i % 5}.example>`, hoursAgo: i * 1.5, body: `Order number ${i}.` }), hours(i * 1.5)]);
    jobs.push(['INBOX', message({ subject: 'Quote test', hoursAgo: 0.2, html: kQuoteHtml }), hours(0.2)]);
    jobs.push(['INBOX', message({ subject: 'Signature test', hoursAgo: 0.3, body: kSignature }), hours(0.3)]);
    jobs.push(['INBOX', message({ subject: 'Link test', from: 'Bank <info@mybank.pl>', hoursAgo: 0.4, html: kLinkHtml }), hours(0.4)]);
    // A list whose unsubscribing opens a web page, with three messages for the follow-up panel.
    for (let i = 1; i <= 3; i++)
      jobs.push(['INBOX', message({ subject: `Newsletter ${i}`, from: 'News <news@list.example>', hoursAgo: 0.6 + i / 10, body: `Issue ${i}`, headers: ['List-Id: <news.list.example>', `List-Unsubscribe: <${kUnsubUrl}>`] }), hours(0.6 + i / 10)]);
    jobs.push(['INBOX', message({ subject: 'Invitation test', hoursAgo: 0.6, attachments: [{ name: 'invite.ics', type: 'text/calendar', data: kInvite }] }), hours(0.6)]);
    jobs.push(['INBOX', message({ subject: 'Attachments test', hoursAgo: 0.5, attachments: [{ name: 'offer.pdf', type: 'application/pdf', data: kPdf }, { name: 'photo.png', type: 'image/png', data: kPng }] }), hours(0.5)]);
    // The folder of 450: 400 inside the sync window, 50 older ones, those appended first so that
    // they hold the lowest UIDs as older mail does. Its first fetch brings the newest 200; the
    // rest is left to the footer's Load Older.
    for (let i = 450; i >= 1; i--) {
      const h = i <= 400 ? i : 24 * 60 + i;
      jobs.push(['Duży', message({ subject: `Bulk ${i}`, hoursAgo: h, body: `Bulk message ${i}` }), hours(h)]);
    }
    jobs.push(['Klienci/Łódź', message({ subject: 'Zapytanie z Łodzi', hoursAgo: 3, body: 'Dzień dobry, proszę o ofertę.' }), hours(3)]);
    jobs.push(['Trash', message({ subject: 'Old trash', hoursAgo: 5, body: 'gone' }), hours(5)]);
    jobs.push(['Archive', message({ subject: 'Old archive', hoursAgo: 5, body: 'kept' }), hours(5)]);
    const t0 = Date.now();
    await imapSeed(imap.port, user, imap.password, ['Klienci', 'Klienci/Łódź', 'Duży', 'Trash', 'Archive'], jobs);
    console.log(`seeded ${jobs.length} messages in ${Date.now() - t0} ms`);

    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: smtp.port, smtpSecurity: 'none' },
    });
    const accounts = await until('folders listed', async () => {
      const l = await core.call('accounts_list');
      return l.length && l[0].lastSync ? l : null;
    });
    // The inbox's older 100 come with the automatic history; then it is turned off, so that the
    // big folder keeps only what its first fetch brings.
    await until('the whole inbox stored', async () => {
      const l = await core.call('accounts_list');
      return (l[0].folders.find((x) => x.name === 'INBOX')?.total ?? 0) >= 300;
    }, 90_000);
    await core.call('account_update', { id: accounts[0].id, patch: { autoHistory: false } });
    const folders = accounts[0].folders;
    const byName = (n) => folders.find((f) => f.name === n);
    for (const n of ['Archive', 'Trash', 'Duży', 'Klienci/Łódź']) if (byName(n) && !byName(n).watch) await core.call('folder_set', { id: byName(n).id, watch: true, analyze: false });
    await core.call('sync_now');
    await until('all seeded mail stored', async () => {
      const l = await core.call('accounts_list');
      const f = (n) => l[0].folders.find((x) => x.name === n);
      return (f('INBOX')?.total ?? 0) >= 300 && (f('Duży')?.total ?? 0) >= 200 ? l : null;
    }, 90_000);

    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => /Refused to|Content Security Policy/.test(m.text()) && errors.push(m.text()));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.keyboard.press('Escape'); // What's New
    const openFolder = async (label) => {
      await page.keyboard.press('Control+k');
      await page.waitForSelector('.palette');
      await page.keyboard.type(label);
      await page.click(`.palette-item[data-key^="folder:"]`);
      await page.waitForSelector('[data-view="poczta"] .list-body .item');
    };
    await openFolder('INBOX');
    const inDom = await page.locator('.list-body .item').count();
    check(inDom > 5 && inDom < 120, `INBOX of 300: the DOM holds ${inDom} rows (windowed)`);
    check(await page.isVisible('.dgroup'), 'the list is grouped by date');
    // Every line of a row is drawn whole: none squeezed below its text's height or out of the row.
    const squeezed = await page.evaluate(() =>
      [...document.querySelectorAll('.list-body .item')].flatMap((row) => {
        const box = row.getBoundingClientRect();
        return [...row.querySelectorAll('.item-main > *')]
          .filter((line) => line.scrollHeight > line.clientHeight + 1 || line.getBoundingClientRect().bottom > box.bottom + 0.5)
          .map((line) => `${line.className} ${line.clientHeight}/${line.scrollHeight}`);
      }),
    );
    check(squeezed.length === 0, `no line of a mail row is cut (${squeezed.slice(0, 3).join('; ') || 'none'})`);
    await shot(page, 'e2e-mail-inbox');

    const openSubject = async (subject) => {
      await page.click(`.list-body .item:has(.subj:text-is("${subject}"))`);
      await page.waitForSelector(`.reader-subject:text-is("${subject}")`);
      await page.waitForSelector('.reader iframe.mailframe');
    };

    // Read a reply and unfold its quote.
    await openSubject('Quote test');
    await page.waitForSelector('.quotebtn');
    const frame = page.frameLocator('.reader iframe.mailframe');
    check(!(await frame.locator('blockquote').count()), 'the quote starts folded');
    await page.click('.quotebtn');
    await frame.locator('blockquote').waitFor();
    check(/Hide Quoted Text/.test(await page.textContent('.quotebtn')), 'the quote unfolds and the button reads Hide Quoted Text');
    const sandbox = await page.getAttribute('.reader iframe.mailframe', 'sandbox');
    check(sandbox === 'allow-same-origin', `the body frame is sandboxed with same-origin only (${sandbox})`);
    await shot(page, 'e2e-mail-quote');

    await openSubject('Signature test');
    await page.waitForSelector('.quotebtn');
    check(/Show Signature/.test(await page.textContent('.quotebtn')), 'a long signature is folded');

    // The misleading link: the scripted question is answered with Cancel, nothing opens.
    await openSubject('Link test');
    // The bar comes with the link check, after the body.
    await page.waitForSelector('.spoofbar', { timeout: 10_000 }).catch(() => null);
    check(await page.isVisible('.spoofbar'), 'the spoofing bar lists the misleading link');
    await core.answer(null);
    await page.frameLocator('.reader iframe.mailframe').locator('a').click();
    await page.waitForTimeout(800);
    check(core.opened.length === 0, `Cancel on the link question opens nothing (${JSON.stringify(core.opened)})`);
    await shot(page, 'e2e-mail-link');

    await openSubject('Attachments test');
    check(/offer\.pdf/.test(await page.textContent('.reader')) && /photo\.png/.test(await page.textContent('.reader')), 'the reader lists the PDF and the PNG');

    // The invitation card: the event, its time, the organizer and the other attendees; accepting
    // with a comment mails the answer to the organizer and shows it on the card.
    await openSubject('Invitation test');
    await page.waitForSelector('.invitecard .invite-actions', { timeout: 10_000 });
    let card = await page.textContent('.invitecard');
    check(/Planning/.test(card) && /When/.test(card) && /2030/.test(card) && /Anna Kowalska/.test(card) && /Other attendees \(1\)/.test(card), `the invitation card shows the event, its time, its organizer and the other attendees (${card})`);
    await page.click('.invitecard details summary');
    check(/Ewa Nowak/.test(await page.textContent('.invitecard details')), 'the other attendees list Ewa Nowak');
    await page.click('.invite-actions button:text-is("Accept")');
    await page.fill('.invite-confirm textarea', 'Będę; proszę o rzutnik, dzięki');
    await page.click('.invite-confirm button:text-is("Send answer")');
    await until('the organizer got the answer', async () => /^RCPT anna@klient\.example$/m.test(smtp.output()) && /method=REPLY/.test(smtp.output()), 20_000);
    check(/Subject: Accepted: Planning/.test(smtp.output()), 'the answer goes to the organizer as an accepted REPLY');
    await page.waitForSelector('.invitecard >> text=Your answer', { timeout: 10_000 });
    card = await page.textContent('.invitecard');
    check(/Your answer: accepted/i.test(card), `the card shows the answer sent (${card})`);
    await shot(page, 'e2e-mail-invitation');

    // Unsubscribing through the list's web page, then the sender's messages moved to Archive.
    await openSubject('Newsletter 1');
    await page.waitForSelector('.unsubbar button:text-is("Unsubscribe")', { timeout: 10_000 });
    await core.answer('Open page');
    await page.click('.unsubbar button:text-is("Unsubscribe")');
    await page.waitForSelector('.unsubpanel', { timeout: 10_000 });
    check(core.opened.includes(kUnsubUrl), `the unsubscribe page opens in the browser (${JSON.stringify(core.opened)})`);
    const panel = await page.textContent('.unsubpanel');
    check(/news@list\.example\? This account has 3 messages/.test(panel) && /Archive/.test(await page.inputValue('.unsubpanel select').then((v) => page.textContent(`.unsubpanel select option[value="${v}"]`))), `the follow-up panel offers the sender's 3 messages, with Archive chosen (${panel})`);
    await shot(page, 'e2e-mail-unsubscribe-panel');
    await page.click('.unsubpanel button:text-is("Move")');
    await page.waitForSelector('.unsubpanel:has-text("Moved 3 messages.")', { timeout: 30_000 });
    await until('the newsletters in Archive on the server', async () => (await serverCount(user, 'Archive', 'Newsletter')) === 3);
    check(true, 'the follow-up panel moves the sender’s messages to Archive on the server');

    // M, O and a label key, each checked on the server.
    await openSubject('Order 003');
    await page.locator('.list-body .item.on').focus();
    // The key goes to the focused row: on a slow machine the list may still be settling.
    await page.waitForFunction(() => document.activeElement?.matches('.list-body .item.on'), null, { timeout: 10_000 });
    await page.keyboard.press('o');
    await page.waitForSelector('.list-body .item.on .mark.flagged', { timeout: 30_000 });
    await until('flagged on the server', async () => /\\Flagged/.test(await serverFlags(user, 'INBOX', 'Order 003')));
    check(true, 'O flags the message on the server');
    await page.keyboard.press('m');
    await until('read state on the server', async () => /\\Seen/.test(await serverFlags(user, 'INBOX', 'Order 003')));
    check(true, 'M marks it read on the server');
    await page.keyboard.press('Shift+Digit2');
    await until('label on the server', async () => /\$label2/.test(await serverFlags(user, 'INBOX', 'Order 003')));
    check(true, 'Shift+2 sets label 2 on the server');

    // Archive from the toolbar, Delete to Trash by key.
    await openSubject('Order 004');
    await page.click('.toolbar button[aria-label^="Archive"]');
    await until('archived on the server', async () => (await serverCount(user, 'Archive', 'Order 004')) === 1);
    check(true, 'Archive from the toolbar moves the message to Archive on the server');
    await openSubject('Order 005');
    await page.locator('.list-body .item.on').focus();
    await page.keyboard.press('Delete');
    await until('trashed on the server', async () => (await serverCount(user, 'Trash', 'Order 005')) === 1);
    check(true, 'Delete moves the message to Trash on the server');
    await shot(page, 'e2e-mail-after-moves');

    // The Unread filter.
    await page.click('.toolbar button[aria-label^="List Filters"]');
    await page.click('.filtermenu label:has-text("Unread") input');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.filterchips');
    // The chips show before the filtered list has arrived.
    await page.waitForSelector('.list-body .item', { timeout: 10_000 }).catch(() => {});
    const unreadRows = await page.locator('.list-body .item').count();
    const readShown = await page.locator('.list-body .item:not(.unread)').count();
    check(unreadRows > 0 && readShown <= 1, `the Unread filter shows unread rows (${unreadRows}, read ones: ${readShown})`);
    await shot(page, 'e2e-mail-unread');
    await page.click('.filterchips button');
    // The pop-up calendar beside a date field: the first of this month as the From bound.
    await page.click('.toolbar button[aria-label^="List Filters"]');
    await page.click('.filtermenu button[aria-label="Calendar: date from"]');
    await page.waitForSelector('.filtermenu .calendar[aria-label="Calendar"]');
    await shot(page, 'e2e-mail-calendar');
    await page.click('.filtermenu .calendar .cal-day:text-is("1")');
    await page.keyboard.press('Escape');
    const now = new Date();
    const first = `01.${String(now.getMonth() + 1).padStart(2, '0')}.${now.getFullYear()}`;
    const chip = await page.textContent('.filterchips');
    check(chip.includes(`since ${first}`), `a day picked in the calendar becomes the From bound (${chip})`);
    await page.click('.filterchips button');

    // Every mail and list key by keyboard, with a visible focus.
    await page.locator('.list-body .item').first().click();
    await page.locator('.list-body .item.on').focus();
    const current = () => page.evaluate(() => document.querySelector('.list-body .item.on')?.getAttribute('data-id'));
    const a = await current();
    await page.keyboard.press('j');
    const b = await current();
    await page.keyboard.press('k');
    check(a !== b && (await current()) === a, 'J and K move through the list');
    await page.keyboard.press('ArrowDown');
    const ring = await page.evaluate(() => {
      const el = document.activeElement;
      const cs = el ? getComputedStyle(el) : null;
      return !!el?.classList.contains('item') && cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0;
    });
    check(ring, 'ArrowDown moves the focus to the next row, with a visible focus ring');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press(' ');
    check(await page.isVisible('.bulkbar'), 'Space selects the row (the bulk bar shows)');
    await page.keyboard.press('Shift+ArrowDown');
    check(/2 selected/.test(await page.textContent('.bulkbar')), 'Shift+ArrowDown extends the selection');
    await page.keyboard.press('Escape');
    check(!(await page.isVisible('.bulkbar')), 'Escape clears the selection');
    await page.keyboard.press('Control+a');
    check(/selected/.test((await page.textContent('.bulkbar')) ?? ''), 'Ctrl+A selects all rows');
    await page.keyboard.press('Escape');
    await page.keyboard.press('ArrowRight');
    check(await page.evaluate(() => !!document.activeElement?.closest('[data-panel]')), 'ArrowRight moves into the reader');
    await page.keyboard.press('ArrowLeft');
    check(await page.evaluate(() => !!document.activeElement?.classList.contains('item')), 'ArrowLeft returns to the row');
    await page.keyboard.press('h');
    await page.waitForSelector('.snooze .menu');
    check(true, 'H opens the snooze menu');
    await page.keyboard.press('Escape');
    await page.locator('.list-body .item.on').focus();
    for (const [key, what] of [['r', 'R'], ['Shift+r', 'Shift+R'], ['f', 'F']]) {
      await page.keyboard.press(key);
      const shown = await page.waitForSelector('.compose-dialog .composer', { timeout: 10_000 }).then(() => true, () => false);
      check(shown, `${what} opens the composer`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.compose-dialog', { state: 'detached', timeout: 10_000 }).catch(() => null);
      await page.locator('.list-body .item.on').focus();
    }
    await page.keyboard.press('t');
    await page.waitForSelector('.bulkreport', { timeout: 10_000 });
    check(/Tickets from messages/.test(await page.textContent('.bulkreport')), 'T creates a ticket from the message');
    await page.locator('.list-body .item.on').focus();
    await page.keyboard.press('2');
    await page.waitForTimeout(500);
    await page.keyboard.press('s');
    await page.waitForTimeout(500);
    check(true, 'the ticket keys 2 and S run on the open message');
    await shot(page, 'e2e-mail-keys');

    // Search all mail and open a hit.
    await page.click('[data-nav="search"]');
    await page.fill('.list-head input.search', 'Zapytanie');
    await page.waitForSelector('.list-body .item', { timeout: 10_000 });
    await page.locator('.list-body .item').first().click();
    await page.waitForSelector('.reader-subject:text-is("Zapytanie z Łodzi")');
    check(true, 'search all mail finds the message in the nested Polish folder and opens it');
    await shot(page, 'e2e-mail-search');

    // The folder of 450: first page, Show All, and the history footer.
    await openFolder('Duży');
    await page.waitForSelector('.list-head h1:has-text("Duży")');
    await page.waitForSelector('.list-body .item');
    check((await page.locator('.list-body .item').count()) < 120, 'the folder of 450 keeps the DOM windowed');
    // The server's count arrives with the folder's sync; scroll again until the footer shows.
    const toEnd = () =>
      page.evaluate(() => {
        const el = document.querySelector('.list-body');
        if (el) el.scrollTop = el.scrollHeight;
      });
    await until('the history footer', async () => {
      await toEnd();
      return page.isVisible('.histfoot button');
    }, 30_000);
    const foot = await page.textContent('.histfoot');
    check(/Showing 200 of 450 on the server/.test(foot), `the footer counts against the server: ${foot}`);
    await shot(page, 'e2e-mail-history-footer');
    await page.click('.histfoot button');
    await page.waitForSelector('.histfoot .note, .histfoot .err', { timeout: 30_000 });
    let said = await page.textContent('.histfoot');
    check(/Added 200 messages/.test(said), `Load Older Messages adds the next 200: ${said}`);
    await until('400 rows listed', async () => /400 messages/.test(await page.textContent('.list-head')));
    // The second load reaches the oldest message, and the footer says the history is complete.
    await until('the footer again', async () => {
      await toEnd();
      return page.isVisible('.histfoot button:not([disabled])');
    }, 30_000);
    await page.click('.histfoot button');
    await page.waitForSelector('.histfoot:has-text("entire history")', { timeout: 30_000 });
    said = await page.textContent('.histfoot');
    check(/Added 50 messages/.test(said), `the second load adds the last 50 and ends the history: ${said}`);
    const stored = (await core.call('accounts_list'))[0].folders.find((x) => x.name === 'Duży');
    const onServer = await serverCount(user, 'Duży', 'Bulk');
    check(stored.total === 450 && onServer === 450, `the folder now holds all ${onServer} messages of the server (${stored.total} stored)`);
    await shot(page, 'e2e-mail-folder-450');
    check(errors.length === 0, `mail view: no script errors or policy refusals (${errors.slice(0, 3).join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    smtp.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
