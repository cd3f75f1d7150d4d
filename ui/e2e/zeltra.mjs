// Zeltra tasks on the ticket detail, against the Zeltra stand-in: a task created from a ticket
// (the customer searched, its contact suggested, a blank subject refused), commented with text
// selected in the message (nothing selected says so), changed (only the changed field differs
// at Zeltra), given a ticket attachment and files from disk (a name the task already has asks,
// and the refusal reads skipped), a file opened and one deleted, and finished with the time calculated from the dates (a bad time refused), the ticket
// staying open; a second ticket linked to an entered task through Link Existing, whose change is
// blocked while Zeltra leaves fields out, and started; its dialogs then read in German. After each step the scenario reads what
// the core stored and what Zeltra was sent. Called by run.mjs.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ticketsFor } from './clients.mjs';
import { messageWithFiles } from './fixtures.mjs';
import { imapSession } from './imap.mjs';
import { zeltraStandIn } from './zeltraStandIn.mjs';

const kLogin = 'anna';
const kPassword = 'zeltra-e2e-pw';
const kProtocol = 'Protokół serwisowy';

export async function scenarioZeltra({ browser, startCore, imap, check, shot, waitSynced }) {
  const created = 'Zeltra E2E toner order';
  const linkedSubject = 'Zeltra E2E printer jam';
  const seed = await imapSession(imap.port, imap.user, imap.password);
  await seed.append('INBOX', messageWithFiles({ from: 'Jan Kowalski <jan@zeltra-e2e.example>', to: 'biuro@example.com', subject: created, date: new Date(Date.now() - 120_000).toUTCString(), text: 'Please send two toner cartridges for the office printer.', files: [{ name: 'protokol.txt', type: 'text/plain', data: Buffer.from(kProtocol) }] }));
  await seed.append('INBOX', messageWithFiles({ from: 'Jan Klient <jan@zeltra-e2e.example>', to: 'biuro@example.com', subject: linkedSubject, date: new Date(Date.now() - 60_000).toUTCString(), text: 'The printer jams on every page.', files: [] }));
  await seed.logout();

  const zeltra = await zeltraStandIn({ login: kLogin, password: kPassword });
  zeltra.addEmployee(7, kLogin, 'Nowak', 'Anna');
  zeltra.addCustomer(203, 'Klient SA', '22 111 22 33');
  zeltra.addCustomer(204, 'Biuro Rachunkowe');
  zeltra.addContact(203, 15, 'Jan Kowalski');
  zeltra.addContact(203, 16, 'Anna Nowak');
  zeltra.addTask({ number: '4242', id: 90, employee: 7, customer: 203, title: linkedSubject, entered: '2026-05-28 10:00:00' });
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  // The connector's password goes to the credential store under the connector's id, which every
  // run's first connector shares: this run keeps its secrets to itself.
  const core = await startCore(dir, { ownSecrets: true });
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 1000 } });
  try {
    await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    const tickets = await ticketsFor(core, [created, linkedSubject]);
    const connector = await core.call('connector_add', { input: { kind: 'zeltra', name: 'Zeltra', config: { baseUrl: zeltra.base, username: kLogin }, secret: kPassword } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    // What the page asks the core to change in a task, read off the wire.
    const updates = [];
    page.on('request', (r) => {
      if (!r.url().endsWith('/invoke')) return;
      const body = JSON.parse(r.postData() ?? '{}');
      if (body.cmd === 'zeltra_task_update') updates.push(body.args.change);
    });
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');
    await page.click('[data-nav="zgloszenia"]');
    const events = async (id) => JSON.stringify((await core.call('ticket_get', { id, allowRemote: false })).events ?? []);

    // Create: no customer is suggested for a company Zeltra does not know, so it is searched;
    // the sender's name then suggests the contact.
    const ticketA = tickets[created];
    await page.click(`[data-list="tickets"] [data-id="${ticketA}"]`);
    const cardA = `.detail[data-ticket="${ticketA}"] .td-outside`;
    await page.click(`${cardA} [data-connector="${connector.id}"] button:text-is("Create Task")`);
    const create = `${cardA} [data-zeltra-dialog="create"]`;
    await page.waitForSelector(`${create} select[data-field="customer"] option`);
    check(await page.isVisible(`${create} >> text=Choose a customer; the choice will be remembered for this company.`), 'the create dialog asks for a customer when none is suggested');
    await page.fill(`${create} input[type="search"]`, '111 22');
    const listed = await page.locator(`${create} select[data-field="customer"] option`).allTextContents();
    check(listed.length === 1 && listed[0] === 'Klient SA · 22 111 22 33', `the search finds the customer by phone (${listed.join(' | ')})`);
    await page.selectOption(`${create} select[data-field="customer"]`, '203');
    await page.waitForFunction((sel) => document.querySelector(sel)?.value === '15', `${create} select[data-field="contact"]`, { timeout: 10_000 }).catch(() => null);
    check((await page.inputValue(`${create} select[data-field="contact"]`)) === '15', `the sender’s contact is suggested (${await page.inputValue(`${create} select[data-field="contact"]`)})`);
    check(zeltra.requests.some((r) => r.path === 'php/customer_contacts_data.php' && r.query.id_bkth === '203'), 'the contacts were asked of the chosen customer');
    // Bad input: a blank subject cannot be sent.
    const subjectField = `${create} input[data-field="subject"]`;
    check((await page.inputValue(subjectField)) === created, 'the subject starts as the ticket’s');
    await page.fill(subjectField, '   ');
    check(await page.isDisabled(`${create} [data-action="create"]`), 'a blank subject keeps Create Task disabled');
    check(!zeltra.requests.some((r) => r.method === 'POST'), '…and nothing was sent to Zeltra');
    await page.fill(subjectField, `${created} (2 pcs)`);
    await page.locator(create).scrollIntoViewIfNeeded();
    await shot(page, 'e2e-zeltra-create');
    let mark = zeltra.requests.length;
    await page.click(`${create} [data-action="create"]`);
    await page.waitForSelector(create, { state: 'detached', timeout: 15_000 });
    const insert = zeltra.since(mark, 'php/task_data.php').find((r) => r.method === 'POST');
    const row = insert?.form?.ids;
    check(!!row && insert.form[`${row}_id_bkth`] === '203' && insert.form[`${row}_id_bpkh`] === '15' && insert.form[`${row}_nazwa`] === `${created} (2 pcs)` && insert.form[`${row}_!nativeeditor_status`] === 'inserted', `Zeltra got the new task with the customer, the contact and the subject (${row})`);
    const task = zeltra.tasks.find((t) => t.title === `${created} (2 pcs)`);
    const [linkA] = await core.call('ticket_links_list', { ticketId: ticketA });
    check(!!task && linkA?.externalId === task.number && linkA.status === 'Wprowadzone', `the ticket is linked to the created task (${JSON.stringify(linkA)})`);
    const rowA = `.detail[data-ticket="${ticketA}"] .row[data-link="${connector.id}"]`;
    await page.waitForSelector(`${rowA} >> text=${task?.number}`);
    await shot(page, 'e2e-zeltra-created');

    // Comment: text selected in the message's frame goes into the comment.
    await page.click(`${rowA} button:text-is("Add Comment")`);
    const comment = `${cardA} [data-zeltra-dialog="comment"]`;
    await page.waitForSelector(`${comment} textarea:not([readonly])`);
    await page.click(`${comment} [data-action="insert-selection"]`);
    const hint = await page.waitForSelector(`${comment} >> text=Select some text in the message first.`, { timeout: 3000 }).then(() => '', async () => await page.textContent(comment));
    check(hint === '', `Insert Selected Text with nothing selected says what to do${hint}`);
    const frame = page.frameLocator(`.detail[data-ticket="${ticketA}"] iframe.mailframe`).first();
    await frame.locator('body').waitFor();
    const picked = await frame.locator('body').evaluate((body) => {
      const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const at = n.data.indexOf('two toner cartridges');
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(n, at);
        range.setEnd(n, at + 'two toner cartridges'.length);
        const sel = window.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
        return sel.toString();
      }
      return '';
    });
    await page.fill(`${comment} textarea:not([readonly])`, 'Customer asked for');
    await page.click(`${comment} [data-action="insert-selection"]`);
    const typed = await page.inputValue(`${comment} textarea:not([readonly])`);
    check(picked === 'two toner cartridges' && typed === 'Customer asked for\ntwo toner cartridges', `Insert Selected Text appends the message’s selection on a new line (${JSON.stringify(typed)})`);
    await shot(page, 'e2e-zeltra-comment');
    const before = { ...task.fields };
    mark = zeltra.requests.length;
    await page.click(`${comment} button.primary`);
    await page.waitForSelector(comment, { state: 'detached', timeout: 15_000 });
    // The first change also names the task's number among its fields, which the insert had not.
    const changedBy = (from, to) => Object.keys(to).filter((k) => k !== 'id_bzad' && (from[k] ?? '') !== (to[k] ?? ''));
    check(/Customer asked for.*two toner cartridges/s.test(task.fields.komentarz ?? '') && /\d{2}\.\d{2}\.\d{4} \d{2}:\d{2}: /.test(task.fields.komentarz), `Zeltra holds the comment with its date (${task.fields.komentarz})`);
    check(JSON.stringify(changedBy(before, task.fields)) === '["komentarz"]', `the comment changed nothing else at Zeltra (${changedBy(before, task.fields).join(', ')})`);
    check((await events(ticketA)).includes('Added a comment to task'), 'the ticket history records the comment');

    // Edit: only the subject changes; nothing changed keeps Save Changes disabled.
    await page.click(`${rowA} button:text-is("Change Task")`);
    const edit = `${cardA} [data-zeltra-dialog="edit"]`;
    await page.waitForSelector(`${edit} input[type="text"]`);
    check(await page.isDisabled(`${edit} button.primary`), 'an unchanged task cannot be saved');
    await page.fill(`${edit} input[type="text"]`, `${created} (3 pcs)`);
    await shot(page, 'e2e-zeltra-edit');
    const beforeEdit = { ...task.fields };
    await page.click(`${edit} button.primary`);
    await page.waitForSelector(edit, { state: 'detached', timeout: 15_000 });
    check(JSON.stringify(updates.at(-1)) === JSON.stringify({ subject: `${created} (3 pcs)` }), `the page sends only the changed field (${JSON.stringify(updates.at(-1))})`);
    check(task.title === `${created} (3 pcs)` && JSON.stringify(changedBy(beforeEdit, task.fields)) === '["nazwa"]', `at Zeltra only the subject changed (${changedBy(beforeEdit, task.fields).join(', ')})`);
    check((await events(ticketA)).includes('subject'), 'the ticket history names the changed field');

    // Files: the ticket's attachment and two from disk, one of them named as the attachment.
    const disk = join(dir, 'disk');
    mkdirSync(disk);
    writeFileSync(join(disk, 'protokol.txt'), 'from disk');
    writeFileSync(join(disk, 'raport.txt'), 'Raport z wizyty');
    await page.click(`${rowA} button:text-is("Files")`);
    const files = `${cardA} [data-zeltra-dialog="files"]`;
    await page.waitForSelector(`${files} li:has-text("protokol.txt") input[type="checkbox"]`);
    check(await page.isVisible(`${files} >> text=The task has no files yet.`), 'the files dialog shows the task without files');
    const offered = await page.textContent(`${files} li:has-text("protokol.txt")`);
    check(/protokol\.txt 20 B · Jan Kowalski · \S/.test(offered) && !/\d{9}/.test(offered), `the attachment shows its size, sender and date (${offered})`);
    await page.check(`${files} li:has-text("protokol.txt") input[type="checkbox"]`);
    await core.dialog([join(disk, 'protokol.txt'), join(disk, 'raport.txt')]);
    await page.click(`${files} button:text-is("File from Disk…")`);
    await page.waitForSelector(`${files} li:has-text("raport.txt") input:checked`);
    check((await page.textContent(`${files} [data-action="send-files"]`)) === 'Send to Zeltra (3)', 'the attachment and both disk files are picked');
    // The second protokol.txt meets the first at Zeltra: the question is refused.
    await core.dialog('Cancel');
    mark = zeltra.requests.length;
    await page.click(`${files} [data-action="send-files"]`);
    await page.waitForFunction(([lines, busy]) => document.querySelectorAll(lines).length === 3 && !document.querySelector(busy), [`${files} .zeltra-results li`, `${files} [role="status"]`], { timeout: 20_000 });
    const lines = await page.locator(`${files} .zeltra-results li`).allTextContents();
    check(JSON.stringify(lines) === JSON.stringify(['✓ protokol.txt added', '✗ protokol.txt skipped', '✓ raport.txt added']), `each file has its line (${lines.join(' | ')})`);
    const uploads = zeltra.since(mark, 'php/dhtmlxform_item_upload.php');
    const held = Object.fromEntries(task.files.map((f) => [f.name, f.content.toString('utf8')]));
    check(uploads.length === 2 && held['protokol.txt'] === kProtocol && held['raport.txt'] === 'Raport z wizyty' && task.files.length === 2, `Zeltra got the attachment and the other disk file, not the refused one (${JSON.stringify(held)})`);
    check((await page.locator(`${files} ul.zeltra-files`).first().textContent()).includes('raport.txt'), 'the task’s file list shows the new files');
    await shot(page, 'e2e-zeltra-files');
    // A file opens in the browser; Delete asks first and then the task's list is the new one.
    await page.click(`${files} ul.zeltra-files >> nth=0 >> button:text-is("protokol.txt")`);
    for (let i = 0; i < 20 && !core.opened.length; i++) await page.waitForTimeout(100);
    check(core.opened.some((u) => u === `${zeltra.base}uploaded/${task.id}/protokol.txt`), `the file's link opens its address (${core.opened.join(' ')})`);
    await core.dialog('Delete');
    mark = zeltra.requests.length;
    await page.click(`${files} ul.zeltra-files >> nth=0 >> li:has-text("raport.txt") >> button:text-is("Delete")`);
    await page.waitForFunction((sel) => !document.querySelector(sel)?.textContent.includes('raport.txt'), `${files} ul.zeltra-files`, { timeout: 10_000 });
    const unlinked = zeltra.since(mark, 'php/unlink_attachments.php');
    check(unlinked.length === 1 && unlinked[0].query.file === 'raport.txt' && !task.files.some((f) => f.name === 'raport.txt') && task.files.length === 1, `Delete removes the file at Zeltra and from the list (${unlinked.map((r) => r.target).join(' ')})`);
    await page.click(`${files} button:text-is("Close")`);
    await page.waitForSelector(files, { state: 'detached' });

    // Finish: the time calculated from the dates; a bad time refused; the ticket stays open.
    await page.click(`${rowA} button:text-is("Finish Task")`);
    const finish = `${cardA} [data-zeltra-dialog="finish"]`;
    await page.waitForSelector(`${finish} [data-field="work-time"]`);
    check((await page.inputValue(`${finish} [data-field="work-time"]`)) === '00:00:00', `a task not started yet starts at no time spent (${await page.inputValue(`${finish} [data-field="work-time"]`)})`);
    await page.fill(`${finish} input[type="datetime-local"] >> nth=0`, '2026-05-28T08:30:00');
    mark = zeltra.requests.length;
    await page.click(`${finish} [data-action="recompute"]`);
    await page.waitForSelector(`${finish} >> text=Recalculated using Zeltra working hours.`);
    const asked = zeltra.since(mark, 'php/get_date_range_to_work_hours.php')[0];
    check((await page.inputValue(`${finish} [data-field="work-time"]`)) === '07:30:00' && asked?.query.data_od === '2026-05-28 08:30:00' && asked.query.data_do === '2026-05-28 16:00:00', `Calculate from Dates asks Zeltra for the edited dates and shows its time (${asked?.target})`);
    zeltra.script('php/get_date_range_to_work_hours.php', { body: '<?xml version="1.0"?><rows><item><czas>7 h 30 min</czas></item></rows>' });
    await page.click(`${finish} [data-action="recompute"]`);
    await page.waitForSelector(`${finish} .err`);
    check((await page.textContent(`${finish} .err`)).startsWith('Couldn’t recalculate:') && (await page.inputValue(`${finish} [data-field="work-time"]`)) === '07:30:00', `a time Zeltra gives in another form is refused and the field kept (${await page.textContent(`${finish} .err`)})`);
    await page.fill(`${finish} [data-field="work-time"]`, '7:5:00');
    check(await page.isDisabled(`${finish} [data-action="finish"]`), 'a work time of 7:5:00 keeps Finish Task disabled');
    await page.fill(`${finish} [data-field="work-time"]`, '07:30:00');
    await page.fill(`${finish} textarea`, 'Toner delivered');
    await shot(page, 'e2e-zeltra-finish');
    check(!zeltra.requests.some((r) => r.path === 'php/update_finished_task.php'), '…and no finish reached Zeltra before the button');
    await page.click(`${finish} [data-action="finish"]`);
    await page.waitForSelector(finish, { state: 'detached', timeout: 15_000 });
    const finished = zeltra.requests.find((r) => r.path === 'php/update_finished_task.php')?.form ?? {};
    check(task.status === 'ZAK' && finished.czas_wyk === '07:30:00' && finished.data_rozp === '2026-05-28 08:30:00' && finished.komentarz === 'Toner delivered', `Zeltra has the task finished with the time and comment (${JSON.stringify(finished)})`);
    const [doneA] = await core.call('ticket_links_list', { ticketId: ticketA });
    const ticketAfter = await core.call('ticket_get', { id: ticketA, allowRemote: false });
    check(doneA.done && ticketAfter.status !== 'closed', `the link is done and the ticket stays open (${ticketAfter.status})`);
    check((await events(ticketA)).includes('work time 07:30:00'), 'the ticket history records the finish with its time');
    await page.waitForSelector(`${rowA} .pill.tone-ok`);
    await shot(page, 'e2e-zeltra-finished');

    // Link Existing on the second ticket: the matching task is preselected and linked.
    const ticketId = tickets[linkedSubject];
    await page.click(`[data-list="tickets"] [data-id="${ticketId}"]`);
    const card = `.detail[data-ticket="${ticketId}"] .td-outside`;
    await page.click(`${card} [data-connector="${connector.id}"] button:text-is("Link Existing Task")`);
    const dialog = `${card} [data-zeltra-dialog="link"]`;
    await page.waitForSelector(`${dialog} option[value="4242"]`);
    check((await page.inputValue(`${dialog} select`)) === '4242' && !(await page.isVisible(`${dialog} option[value="${task.number}"]`)), `the link dialog preselects the matching task and leaves out the linked one (${await page.textContent(`${dialog} option[value="4242"]`)})`);
    await shot(page, 'e2e-zeltra-link-dialog');
    await page.click(`${dialog} button:text-is("Link")`);
    await page.waitForSelector(dialog, { state: 'detached' });
    const [linked] = await core.call('ticket_links_list', { ticketId });
    check(linked?.externalId === '4242' && linked.status === 'Wprowadzone', `the ticket is linked to the entered task (${JSON.stringify(linked)})`);
    const rowB = `.detail[data-ticket="${ticketId}"] .row[data-link="${connector.id}"]`;
    // Zeltra gives this task without its full record: a change would blank what is missing.
    await page.click(`${rowB} button:text-is("Change Task")`);
    const blocked = `${card} [data-zeltra-dialog="edit"]`;
    await page.waitForSelector(`${blocked} .err`);
    check((await page.textContent(`${blocked} .err`)).startsWith('Zeltra didn’t return all of the task’s data') && (await page.isDisabled(`${blocked} input[type="text"]`)) && (await page.isDisabled(`${blocked} button.primary`)), 'a task Zeltra gives without all fields cannot be changed');
    await page.click(`${blocked} button:text-is("Cancel")`);
    await page.waitForSelector(`${rowB} button:text-is("Start")`);
    await page.locator(rowB).scrollIntoViewIfNeeded();
    await shot(page, 'e2e-zeltra-entered');
    mark = zeltra.requests.length;
    await page.click(`${rowB} button:text-is("Start")`);
    await page.waitForSelector(`${rowB} .pill:has-text("W toku")`, { timeout: 15_000 });
    const changes = zeltra.since(mark, 'php/change_task_status.php');
    check(changes.length === 1 && changes[0].target.endsWith('?id_bzad=4242&status=AKT'), `Start asks Zeltra once to put the task in progress (${changes.map((r) => r.target).join(' ')})`);
    check(zeltra.task('4242').status === 'AKT', 'the stand-in has the task in progress');
    check(!(await page.isVisible(`${rowB} button:text-is("Start")`)), 'a started task offers no Start');
    check((await events(ticketId)).includes('4242'), 'the ticket history names the started task');
    await shot(page, 'e2e-zeltra-started');

    // German: each dialog of a linked task shows no raw key.
    const rawKey = /\b(common|shell|sidebar|tickets|mail|compose|settings)\.[a-z][A-Za-z0-9]+\b/;
    await page.click('[data-nav="ustawienia"]');
    await page.click('[data-page-link="appearance"]');
    await page.selectOption('#set-lang', 'de');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    await page.click('[data-nav="zgloszenia"]');
    await page.click(`[data-list="tickets"] [data-id="${ticketId}"]`);
    const raw = [];
    // The row's buttons by place: Refresh, then the four dialogs (a started task has no Start).
    const order = ['refresh', 'comment', 'files', 'edit', 'finish'];
    for (const kind of ['comment', 'edit', 'files', 'finish']) {
      await page.click(`${rowB} button:nth-of-type(${order.indexOf(kind) + 1})`);
      await page.waitForSelector(`${card} [data-zeltra-dialog="${kind}"] h4`);
      const text = await page.textContent(`${card} [data-zeltra-dialog="${kind}"]`);
      if (rawKey.test(text)) raw.push(`${kind}: ${rawKey.exec(text)?.[0]}`);
      if (kind === 'finish') await shot(page, 'e2e-zeltra-finish-de');
      await page.click(`${card} [data-zeltra-dialog="${kind}"] button:text-is("${kind === 'files' ? 'Schließen' : 'Abbrechen'}")`);
      await page.waitForSelector(`${card} [data-zeltra-dialog="${kind}"]`, { state: 'detached' });
    }
    check(raw.length === 0, `German: the comment, change, files and finish dialogs show no raw key (${raw.join('; ')})`);
    check(errors.length === 0, `no page errors (${errors.join('; ')})`);
  } finally {
    await context.close();
    await core.stop();
    zeltra.close();
    rmSync(dir, { recursive: true, force: true });
  }
}
