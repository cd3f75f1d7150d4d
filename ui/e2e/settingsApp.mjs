// The Reply Templates, Knowledge Base, Profiles, Updates, MCP Server and Diagnostics pages in the
// browser: a template with a field and a shortcut, refused, moved, overridden and deleted, a
// hostile body opened with nothing run; a knowledge entry of 20,000 characters overridden on the account and deleted; the update check's
// refusal on test data and the automatic switch; the MCP server switched on at a free port, a real MCP
// client (the official SDK) connecting with the shown .mcp.json entry, a write tool refused at
// Read, drafts made at Full approved and rejected, a new token refusing the old one, a port in
// use; the diagnostics counters moving and Copy Report on the clipboard; a second profile made,
// changed, protected and deleted; the pages in German (AI Analysis among them); the MCP page by keyboard; Lock Now. Each
// step read back from the core. Called by run.mjs with its helpers.
import { execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const sdkClient = join(dirname(fileURLToPath(import.meta.url)), '../../tests/mcp/clients/sdk_client.mjs');
const rawKey = /\b(common|shell|sidebar|tickets|mail|compose|settings)\.[a-z][A-Za-z0-9]+\b/;

// One step of the SDK client: its JSON line, or { failed } when the client itself gave up.
function sdk(url, token, ...step) {
  return new Promise((resolve) => {
    execFile('node', [sdkClient, url, token, ...step], { timeout: 20_000 }, (err, stdout, stderr) => {
      if (err) resolve({ failed: String(stderr || err.message) });
      else resolve(JSON.parse(stdout.trim().split('\n').pop()));
    });
  });
}

async function freePort() {
  const s = createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const port = s.address().port;
  await new Promise((r) => s.close(r));
  return port;
}

const until = async (probe, what, tries = 60) => {
  for (let i = 0; i < tries; i++) {
    if (await probe()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out: ${what}`);
};

export async function scenarioSettingsApp({ browser, startCore, imap, check, shot, waitSynced }) {
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const blocker = createServer();
  try {
    const account = await core.call('account_add', {
      input: { name: 'Biuro', email: 'biuro@example.com', username: imap.user, password: imap.password, imapHost: '127.0.0.1', imapPort: imap.port, imapSecurity: 'none', smtpHost: '127.0.0.1', smtpPort: 25, smtpSecurity: 'none' },
    });
    await waitSynced(core);
    await context.addInitScript(() => localStorage.setItem('quillmar.whatsNewSeen', '0.1.33'));
    const page = await context.newPage();
    await page.goto(core.page());
    await page.waitForSelector('.cols');
    await page.click('[data-nav="ustawienia"]');

    // Updates.
    await page.click('[data-page-link="updates"]');
    await page.waitForSelector('.setpage[data-page="updates"] [data-field="current-version"]:not(:text("…"))');
    await page.click('[data-action="update-check"]');
    await page.waitForSelector('.setpage[data-page="updates"] [role="alert"]');
    const refusal = await page.textContent('.setpage[data-page="updates"] [role="alert"]');
    let coreRefusal = '';
    await core.call('update_check').catch((e) => (coreRefusal = String(e.message)));
    check(refusal.length > 0 && coreRefusal.includes(refusal), `Check Now shows the core's refusal on test data (“${refusal}”)`);
    const autoBefore = await core.call('update_auto_get');
    await page.click('.setpage[data-page="updates"] input[role="switch"]');
    await until(async () => (await core.call('update_auto_get')) === !autoBefore, 'the automatic switch');
    check(true, 'the automatic update switch is stored');
    await shot(page, 'settings-updates');

    // MCP: on at a free port.
    await page.click('.setgroup[data-group="advanced"] .toggle');
    await page.click('[data-page-link="mcp"]');
    await page.waitForSelector('.setpage[data-page="mcp"] #set-mcp-port');
    const port = await freePort();
    await page.fill('#set-mcp-port', ' 80 ');
    check((await page.inputValue('#set-mcp-port')) === '80' && (await page.isDisabled('[data-action="mcp-port"]')), 'port 80 (typed with spaces) is refused');
    check(await page.isVisible('text=The port must be a number from 1024 to 65535.'), '…with the port hint');
    await page.fill('#set-mcp-port', String(port));
    await page.click('[data-action="mcp-port"]');
    await until(async () => (await core.call('mcp_settings_get')).port === port, 'the port stored');
    await page.click('.mcpcard input[role="switch"]');
    await page.waitForSelector('[data-field="mcp-pill"]:text("Running")');
    const st = await core.call('mcp_status');
    check(st.running && (await page.textContent('.mcp-address')).includes(st.address), `the server runs and its address shows (${st.address})`);
    await shot(page, 'settings-mcp-running');

    await page.click('[data-action="mcp-connect"]');
    await page.waitForSelector('[data-copy="json"] pre');
    const entryOf = async () => {
      const j = JSON.parse(await page.textContent('[data-copy="json"] pre'));
      const server = Object.values(j.mcpServers ?? j)[0];
      return { url: server.url, token: server.headers.Authorization.replace(/^Bearer /, '') };
    };
    const first = await entryOf();
    const listed = await sdk(first.url, first.token, 'call', 'list_accounts', '{}');
    check(!listed.failed && !listed.result?.isError && JSON.stringify(listed.result).includes('biuro@example.com'), 'the SDK client connects with the shown entry and calls a read tool');
    await page.waitForSelector('[data-log="list_accounts"]');
    check(true, 'the log shows the read tool call');
    const refused = await sdk(first.url, first.token, 'call', 'create_draft', JSON.stringify({ account_id: account.id, to: ['x@klient.example'], subject: 'No', body_markdown: 'no' }));
    check(!refused.failed && (refused.error || refused.result?.isError), 'at Read a write tool is refused');
    check((await core.call('mcp_pending_list', { status: 'pending' })).length === 0, '…and nothing waits');

    await page.click('.mcpcard [role="group"] button:text("Full")');
    await until(async () => (await core.call('mcp_settings_get')).level === 'full', 'the level stored');
    for (const subject of ['Draft to approve', 'Draft to reject'])
      await sdk(first.url, first.token, 'call', 'create_draft', JSON.stringify({ account_id: account.id, to: ['anna@klient.example'], subject, body_markdown: `**${subject}**` }));
    await page.waitForSelector('.mcp-draft:has-text("Draft to reject")');
    check((await page.locator('.mcp-draft').count()) === 2 && (await page.textContent('.mcp-draft')).includes('From: biuro@example.com'), 'drafts made at Full wait under Drafts to Review with their account');
    await shot(page, 'settings-mcp-drafts');
    await page.click('.mcp-draft:has-text("Draft to approve") [data-action="mcp-approve"]');
    await page.waitForSelector('.compose-dialog .ProseMirror strong');
    const composed = await page.evaluate(() => ({
      subject: [...document.querySelectorAll('.compose-dialog input')].some((i) => i.value === 'Draft to approve'),
      to: [...document.querySelectorAll('.compose-dialog input')].some((i) => i.value.includes('anna@klient.example')),
      body: document.querySelector('.compose-dialog .ProseMirror')?.innerHTML ?? '',
    }));
    check(composed.subject && composed.to && composed.body.includes('<strong>Draft to approve</strong>'), `Approve opens the draft in the composer, its Markdown as HTML (${composed.body})`);
    await shot(page, 'settings-mcp-approved-composer');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.compose-dialog', { state: 'detached' });
    await page.waitForSelector('.mcp-draft:has-text("Draft to approve")', { state: 'detached' });
    await page.click('.mcp-draft:has-text("Draft to reject") [data-action="mcp-reject"]');
    await page.waitForSelector('.mcp-draft', { state: 'detached' });
    const verdicts = Object.fromEntries((await core.call('mcp_pending_list', { status: null })).map((d) => [d.payload.subject, d.status]));
    check(verdicts['Draft to approve'] === 'approved' && verdicts['Draft to reject'] === 'rejected', `approve and reject each record their verdict (${JSON.stringify(verdicts)})`);

    // A new token refuses the old one; the entry shown again works.
    await page.click('[data-action="mcp-new-token"]');
    await page.click('.dlg .dlg-foot button.primary');
    await page.waitForSelector('text=The new token is active');
    await until(async () => (await entryOf()).token !== first.token, 'the entry shown again');
    const second = await entryOf();
    const old = await sdk(first.url, first.token, 'call', 'list_accounts', '{}');
    const fresh = await sdk(second.url, second.token, 'call', 'list_accounts', '{}');
    check(!!old.failed, 'the old token is refused');
    check(!fresh.failed && !fresh.result?.isError, 'the re-shown entry works');
    check(!(await page.content()).includes(first.token), 'the old token is gone from the page');

    // A port in use.
    const busyPort = await freePort();
    await new Promise((r) => blocker.listen(busyPort, '127.0.0.1', r));
    await page.fill('#set-mcp-port', String(busyPort));
    await page.click('[data-action="mcp-port"]');
    await page.waitForSelector('[data-field="mcp-pill"]:text("Not running")');
    const failed = await core.call('mcp_status');
    check(!failed.running && failed.lastError && (await page.textContent('.mcpcard')).includes(failed.lastError), `a port in use shows Not running with the core's error (“${failed.lastError}”)`);
    await shot(page, 'settings-mcp-port-in-use');

    // Keyboard alone: from the port field, Tab reaches Change Port and the cards' buttons with
    // a visible focus ring.
    await page.focus('#set-mcp-port');
    const ring = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      ring.push(await page.evaluate(() => {
        const el = document.activeElement;
        const s = getComputedStyle(el);
        return { text: el.textContent, visible: s.outlineStyle !== 'none' || s.boxShadow !== 'none' };
      }));
    }
    check(ring.every((r) => r.visible), `focus is visible while tabbing through the MCP page (${ring.map((r) => r.text).join(' → ')})`);

    // Diagnostics.
    await page.click('[data-page-link="diag"]');
    await page.waitForSelector('.diagtable[data-table="other"]');
    const reloadsBefore = (await core.call('diag_report')).mailChangedTotal;
    await core.call('sync_now', {}).catch(() => core.call('account_sync', { id: account.id }).catch(() => null));
    const shownBefore = await page.textContent('.diagtable[data-table="sessions"]');
    await page.waitForTimeout(2300);
    const report = await core.call('diag_report');
    check(report.sessionsOpened > 0 && (await page.textContent('.diagtable[data-table="sessions"]')).includes(`opened ${report.sessionsOpened}`), `the session counters follow the core within 2 s (${shownBefore.slice(0, 40)}… ${report.mailChangedTotal - reloadsBefore} changes)`);
    await page.click('[data-action="diag-copy"]');
    await page.waitForSelector('.diag-copy .ok-text');
    const clip = await page.evaluate(() => navigator.clipboard.readText());
    const text = await core.call('diag_text');
    // The report is live: its first line ends with the time it was made, and the counters, the
    // per-account session lines and the error list may move between the copy and this call. The
    // headings of its sections stay.
    const shape = (s) =>
      s
        .split('\n')
        .filter((l) => l && !l.startsWith(' '))
        .map((l, i) => (i === 0 ? l.slice(0, l.lastIndexOf(', ')) : l.replace(/[:(].*$/, '').trim()))
        .join(' | ');
    check(clip.length > 0 && shape(clip) === shape(text), `Copy Report puts diag_text on the clipboard (${shape(clip)} against ${shape(text)})`);
    await shot(page, 'settings-diagnostics');

    // Reply templates: one with a field and a shortcut typed with spaces, a duplicate refused,
    // moved, overridden on the account, a hostile body opened in the editor, then deleted.
    await page.click('[data-page-link="templates"]');
    await page.waitForSelector('.setpage[data-page="templates"] [data-action="tpl-add"]');
    await page.click('[data-action="tpl-add"]');
    await page.fill('[data-field="tpl-name"]', 'Received');
    await page.fill('[data-field="tpl-shortcut"]', ' tha nks ');
    check((await page.inputValue('[data-field="tpl-shortcut"]')) === 'thanks', 'the shortcut loses its spaces as it is typed');
    await page.click('.tpleditor .ProseMirror');
    await page.keyboard.type(' \n ');
    check(await page.isDisabled('[data-action="tpl-save"]'), 'a white-space body cannot be saved');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('Hello ');
    await page.click('[data-action="tpl-fields"]');
    await page.click('[data-field-id="first_name"]');
    await page.click('[data-action="tpl-save"]');
    await page.waitForSelector('.tplrow[data-name="Received"]');
    let tpls = await core.call('reply_templates_list');
    check(tpls.length === 1 && tpls[0].shortcut === 'thanks' && tpls[0].body.includes('{first name}') && tpls[0].accountId === null, `the template is stored with its field and shortcut (${tpls[0]?.body})`);
    await page.click('[data-action="tpl-add"]');
    await page.fill('[data-field="tpl-name"]', 'received');
    await page.click('.tpleditor .ProseMirror');
    await page.keyboard.type('Again');
    await page.click('[data-action="tpl-save"]');
    await page.waitForSelector('.dlg .err');
    const dup = await page.textContent('.dlg .err');
    await page.click('.dlg .dlg-foot button.secondary');
    check((await core.call('reply_templates_list')).length === 1, `a duplicate name is refused with the core's message (“${dup}”)`);
    await core.call('reply_template_create', { accountId: null, name: 'Hostile', body: '<img src="x" onerror="window.__hit=1"><p onclick="window.__hit=2">Evil text</p><script>window.__hit=3</script>', shortcut: '' });
    await page.waitForSelector('.tplrow[data-name="Hostile"]');
    await page.click('.tplrow[data-name="Hostile"] [data-action="tpl-up"]');
    await until(async () => (await core.call('reply_templates_list'))[0].name === 'Hostile', 'the move');
    await page.waitForSelector('.tplrow[data-name="Hostile"] [data-action="tpl-up"]:disabled', { timeout: 5000 }).catch(() => null);
    check(await page.isDisabled('.tplrow[data-name="Hostile"] [data-action="tpl-up"]'), 'a template moved up to the top is stored first and cannot go higher');
    await page.click('.tplrow[data-name="Hostile"] [data-action="tpl-edit"]');
    await page.waitForSelector('.tpleditor .ProseMirror:has-text("Evil text")');
    await page.waitForTimeout(200);
    check((await page.evaluate(() => window.__hit)) === undefined && (await page.$('.tpleditor .ProseMirror [onclick], .tpleditor .ProseMirror script')) === null, 'a body with script and event attributes opens in the editor with nothing run');
    await page.click('.dlg .dlg-foot button.secondary');
    await page.click(`.setacc[data-account="${account.id}"]`);
    await page.click(`#acctab-${account.id}-gotowe`);
    await page.waitForSelector('.tplaccount .tplrow[data-name="Received"] [data-action="tpl-override"]');
    await page.click('.tplaccount .tplrow[data-name="Received"] [data-action="tpl-override"]');
    await page.waitForSelector('.tpleditor .ProseMirror:has-text("Hello")');
    await page.click('.tpleditor .ProseMirror');
    await page.keyboard.press('End');
    await page.keyboard.type(' and welcome');
    await page.click('[data-action="tpl-save"]');
    await page.waitForSelector('.tplaccount .tplrow:has-text("overrides profile template")');
    const effTpl = await core.call('reply_templates_effective', { accountId: account.id });
    check(effTpl.some((t) => t.name === 'Received' && t.scope === 'override') && effTpl.some((t) => t.name === 'Hostile' && t.scope === 'profile'), 'the override is in force on the account beside the profile template');
    check((await page.locator('.tplaccount .tplrow').count()) === 2, 'the account tab shows both with their scopes');
    await shot(page, 'settings-templates-account');
    await page.click('[data-page-link="templates"]');
    await page.waitForSelector('.tplrow[data-name="Received"]:has-text("Overridden on 1 account")');
    await page.click('.tpllist .tplrow[data-name="Received"]:has-text("Overridden on") [data-action="tpl-delete"]');
    await page.waitForSelector('.dlg:has-text("will keep it")');
    check((await page.textContent('.dlg')).includes('(1) will keep it'), 'deleting the profile template gives the keep count');
    await page.click('.dlg .dlg-foot button.primary');
    await page.waitForSelector('.dlg', { state: 'detached' });
    tpls = await core.call('reply_templates_list');
    check(tpls.filter((t) => t.name === 'Received').length === 1 && tpls.find((t) => t.name === 'Received').accountId === account.id, 'the profile template is deleted, the account’s version stays');
    await shot(page, 'settings-templates');

    // Knowledge: a profile entry of 20,000 characters, overridden on the account, then deleted.
    await page.click('[data-page-link="knowledge"]');
    await page.waitForSelector('.setpage[data-page="knowledge"] [data-action="kn-add"]');
    await page.click('[data-action="kn-add"]');
    await page.fill('[data-field="kn-title"]', 'Price list');
    await page.fill('[data-field="kn-body"]', '  \n ');
    check(await page.isDisabled('[data-action="kn-save"]'), 'a white-space body cannot be saved');
    const long = `${'Prices. '.repeat(2499)}Prices.!`;
    await page.fill('[data-field="kn-body"]', `${long}more`);
    check((await page.inputValue('[data-field="kn-body"]')).length === 20000, 'the body field takes at most 20,000 characters');
    await page.click('[data-action="kn-save"]');
    await page.waitForSelector('.knrow[data-title="Price list"]');
    let kn = await core.call('knowledge_list');
    check(kn.length === 1 && kn[0].body.length === 20000 && kn[0].accountId === null, 'an entry of 20,000 characters is stored for the profile');
    await page.click(`.setacc[data-account="${account.id}"]`);
    await page.click(`#acctab-${account.id}-wiedza`);
    await page.waitForSelector('.knaccount .knrow[data-title="Price list"] [data-action="kn-override"]');
    await page.click('.knaccount [data-action="kn-override"]');
    check(await page.getAttribute('[data-field="kn-title"]', 'readonly') !== null, 'the override keeps the profile title');
    await page.fill('[data-field="kn-body"]', 'Account prices.');
    await page.click('[data-action="kn-save"]');
    await page.waitForSelector('.knaccount .knrow:has-text("overrides profile entry")');
    const eff = await core.call('knowledge_effective', { accountId: account.id });
    check(eff.length === 1 && eff[0].scope === 'override' && eff[0].body === 'Account prices.', 'the override is stored and in force on the account');
    await shot(page, 'settings-knowledge-account');
    await page.click('[data-page-link="knowledge"]');
    await page.waitForSelector('.knlist .knrow:has-text("Overridden on 1 account")');
    await page.click('.knrow[data-title="Price list"]:has-text("Overridden on") [data-action="kn-delete"]');
    await page.waitForSelector('.dlg:has-text("will keep it")');
    check((await page.textContent('.dlg')).includes('(1) will keep it'), 'deleting the profile entry names the accounts that keep their own');
    await page.click('.dlg .dlg-foot button.primary');
    await page.waitForSelector('.dlg', { state: 'detached' });
    kn = await core.call('knowledge_list');
    check(kn.length === 1 && kn[0].accountId === account.id, 'the profile entry is deleted, the account’s own stays');
    await shot(page, 'settings-knowledge');

    // Profiles: a second one made, renamed, given an emoji and a colour, then protected.
    await page.click('[data-page-link="profile"]');
    await page.waitForSelector('.setpage[data-page="profile"] [data-field="new-profile"]');
    await page.fill('[data-field="new-profile"]', '   ');
    check(await page.isDisabled('[data-action="create-profile"]'), 'Create Profile stays disabled for a blank name');
    await page.fill('[data-field="new-profile"]', 'Second');
    await page.click('[data-action="create-profile"]');
    await until(async () => (await core.call('profile_list')).some((p) => p.name === 'Second'), 'the new profile');
    const other = (await core.call('profile_list')).find((p) => p.name === 'Second');
    await page.waitForSelector(`[data-profile-card="${other.id}"]`);
    const card = `[data-profile-card="${other.id}"]`;
    await page.fill(`${card} [data-field="profile-name"]`, 'Second Desk');
    await page.fill(`${card} [data-field="profile-emoji"]`, '🐙');
    await page.click(`${card} [data-action="profile-save"]`);
    await page.waitForSelector(`${card} .ok-text`);
    await page.click(`${card} [data-color="#16a34a"]`);
    await until(async () => (await core.call('profile_list')).find((p) => p.id === other.id).color === '#16a34a', 'the colour');
    let stored = (await core.call('profile_list')).find((p) => p.id === other.id);
    check(stored.name === 'Second Desk' && stored.emoji === '🐙' && stored.color === '#16a34a', 'name, emoji and colour are stored');
    await page.fill(`${card} [data-field="new-password"]`, 'abc');
    check(await page.isDisabled(`${card} [data-action="set-password"]`), 'Set stays disabled at 3 characters');
    await page.fill(`${card} [data-field="new-password"]`, 'desk-secret');
    await page.click(`${card} input[role="switch"]`);
    await until(async () => (await core.call('profile_list')).find((p) => p.id === other.id).protected, 'the protection');
    stored = (await core.call('profile_list')).find((p) => p.id === other.id);
    check(stored.protected && stored.hasPassword, 'the profile is protected with a password');
    await page.waitForSelector(`${card} [data-field="confirm-password"]`);
    await page.fill(`${card} [data-field="confirm-password"]`, 'wrong');
    await page.click(`${card} .setswitch:has-text("Ask when the app starts") input`);
    await page.waitForSelector(`${card} [role="alert"]`);
    const wrong = await page.textContent(`${card} [role="alert"]`);
    const after = (await core.call('profile_list')).find((p) => p.id === other.id);
    check(after.askAtStart === stored.askAtStart, `a wrong confirmation is refused and nothing changes (“${wrong}”)`);
    await page.fill(`${card} [data-field="confirm-password"]`, 'desk-secret');
    await page.selectOption(`${card} [data-field="auto-lock"]`, '15');
    await until(async () => (await core.call('profile_list')).find((p) => p.id === other.id).autoLockMinutes === 15, 'the auto-lock');
    check(true, 'auto-lock is stored with the right confirmation');
    await shot(page, 'settings-profiles');
    await page.fill(`${card} [data-field="delete-name"]`, 'second desk');
    check(await page.isDisabled(`${card} [data-action="delete-profile"]`), 'Delete Profile stays disabled for the name in another case');
    const filesOf = (id) => readdirSync(dir, { recursive: true }).filter((f) => String(f).includes(id));
    check(filesOf(other.id).length > 0, `the second profile has its files (${filesOf(other.id).join(', ')})`);
    await page.fill(`${card} [data-field="delete-name"]`, 'Second Desk');
    await page.click(`${card} [data-action="delete-profile"]`);
    await until(async () => !(await core.call('profile_list')).some((p) => p.id === other.id), 'the deletion');
    check(filesOf(other.id).length === 0, 'deleting the other profile removes its database files');

    // German.
    await page.evaluate(() => localStorage.setItem('quillmar.lang', 'de'));
    await page.reload();
    await page.waitForSelector('.cols');
    await page.click('[data-nav="ustawienia"]');
    for (const id of ['templates', 'knowledge', 'ai', 'profile', 'mcp', 'updates', 'diag']) {
      await page.click(`[data-page-link="${id}"]`);
      await page.waitForSelector(`.setpage[data-page="${id}"]`);
      await page.waitForTimeout(300);
      const body = await page.textContent(`.setpage[data-page="${id}"]`);
      check(!rawKey.test(body), `the ${id} page in German shows no raw key`);
    }
    await page.click('[data-page-link="ai"]');
    await page.waitForSelector('.setpage[data-page="ai"] .dict-settings');
    check(await page.isVisible('text=KI-Modelle') && (await page.isVisible('text=Sprachmodell')), 'the AI Analysis page reads German, its dictation card too');
    await shot(page, 'settings-ai-de');
    await page.click('[data-page-link="mcp"]');
    await page.waitForSelector('.setpage[data-page="mcp"] .mcp-log');
    check(await page.isVisible('text=Aktivitätsprotokoll'), 'the MCP page reads German');
    await shot(page, 'settings-mcp-de');

    // Lock Now on the active profile shows the lock screen.
    await core.call('profile_set_protection', { id: 'default', input: { protected: true, password: 'main-secret' }, auth: null });
    await page.click('[data-page-link="profile"]');
    await page.waitForSelector('[data-profile-card="default"] [data-action="lock-now"]');
    await page.click('[data-profile-card="default"] [data-action="lock-now"]');
    await page.waitForSelector('.lockcard', { timeout: 10_000 }).catch(() => null);
    check((await page.isVisible('.lockcard')) && (await core.call('profile_current')).locked === true, 'Lock Now locks the active profile and shows the lock screen');
    await shot(page, 'settings-profile-locked');
  } finally {
    blocker.close();
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}
