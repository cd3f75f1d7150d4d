// The front end end to end: torvelle-headless --http with a real profile (and a Dovecot account
// when the environment names one), driven in Debian's Chromium through playwright-core.
// Environment: TORVELLE_HEADLESS (the program), TORVELLE_E2E_ARTIFACTS (screenshots),
// TORVELLE_IMAP_PORT / TORVELLE_IMAP_USER / TORVELLE_IMAP_PASSWORD (the test server's account),
// CHROMIUM (default /usr/bin/chromium). Exits non-zero when any check fails.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const headless = process.env.TORVELLE_HEADLESS;
const artifacts = process.env.TORVELLE_E2E_ARTIFACTS ?? join(process.cwd(), 'e2e-artifacts');
const imap = process.env.TORVELLE_IMAP_PORT
  ? { port: Number(process.env.TORVELLE_IMAP_PORT), user: process.env.TORVELLE_IMAP_USER, password: process.env.TORVELLE_IMAP_PASSWORD }
  : null;
if (!headless) {
  console.error('TORVELLE_HEADLESS is not set');
  process.exit(2);
}
mkdirSync(artifacts, { recursive: true });

const failures = [];
const results = {};
let lastCheck = 'none yet';
// Each line carries the seconds since the run began, so a slow step shows where the time went.
const began = performance.now();
const elapsed = () => ((performance.now() - began) / 1000).toFixed(1).padStart(6);
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${elapsed()}s ${what}`);
  if (!ok) failures.push(what);
  lastCheck = what;
}
// A wait with no end of its own (a page script's promise, a stuck request) ends the run here,
// with the place it stopped at, before the caller's own time limit cuts it off without one.
setTimeout(() => {
  console.error(`FAIL the scenarios did not end within 9 minutes; the last check was: ${lastCheck}`);
  process.exit(1);
}, 9 * 60_000).unref();

// One run of the program on its own data directory. Every run's first account of the default
// profile keeps its password under the same entry of the session's keyring; a scenario that
// adds or removes accounts of its own passes `ownSecrets`, so that the program keeps its
// secrets in memory and the scenarios running beside it keep theirs.
async function startCore(dataDir, { ownSecrets = false } = {}) {
  // A closed ticket's mail leaves the server 1 s after the close instead of after the 10 s Undo
  // window: the scenarios that look for it on the server would otherwise wait the window out.
  const env = { ...process.env, QUILLMAR_DATA_DIR: dataDir, TORVELLE_CLOSE_GRACE_TEST_SECONDS: '1' };
  if (ownSecrets) Object.assign(env, { DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: '' });
  const child = spawn(headless, ['--http'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const hello = await new Promise((resolve, reject) => {
    lines.once('line', (l) => resolve(JSON.parse(l)));
    child.once('exit', (code) => reject(new Error(`torvelle-headless ended with ${code}`)));
  });
  let stopping = false;
  child.on('exit', (code, signal) => {
    if (!stopping) check(false, `torvelle-headless ended while the scenario ran (${signal ?? `exit code ${code}`})`);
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
  const page = (window = 'main') => `${hello.http}?window=${window}#token=${hello.token}`;
  const stop = () =>
    new Promise((resolve) => {
      stopping = true;
      // A core that already ended (a crash the checks will report) emits no second exit.
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', resolve);
      child.stdin.end();
      setTimeout(() => child.kill('SIGKILL'), 5000).unref();
    });
  // The answer of the next file, save or message dialog (null cancels); resolves once the core
  // holds it, so the page's question cannot come first.
  const dialog = (answer) =>
    new Promise((resolve) => {
      queued.push(resolve);
      child.stdin.write(`${JSON.stringify({ dialog: answer })}\n`);
    });
  return { call, page, stop, opened, dialog };
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

const rawKey = /\b(common|shell|sidebar|tickets|mail|compose|settings)\.[a-z][A-Za-z0-9]+\b/;
const shot = (page, name) => page.screenshot({ path: join(artifacts, `${name}.png`) });
// When the frame first showed accounts, from the navigation start (the page marks it).
const firstFrame = (page) =>
  page.waitForFunction(() => performance.getEntriesByName('torvelle:frame-accounts')[0]?.startTime).then((h) => h.jsonValue()).then(Math.round);
const frameReady = (page) => page.waitForSelector('.cols', { timeout: 20_000 });

async function scenarioNoAccount() {
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US' });
  try {
    const page = await context.newPage();
    await page.goto(core.page());
    await frameReady(page);
    await page.waitForSelector('.welcome');
    check(await page.isVisible('.welcome'), 'without an account the welcome card shows');
    check(!(await page.isVisible('.whatsnew')), 'What’s New stays closed on a first start without an account');
    const seen = await page.evaluate(() => localStorage.getItem('quillmar.whatsNewSeen'));
    check(seen === '0.1.33', `…but stores the version (${seen})`);
    check(await page.isDisabled('.sync-btn'), 'Sync Now is disabled without an account');
    await shot(page, 'e2e-welcome');
    // The colour cascade: a skin replaces the standard values, an accent replaces the skin's,
    // except under the contrast skin; a foreign density value gives the comfortable one.
    const cases = [
      [{ 'quillmar.skin': 'contrast', 'quillmar.accent': 'orange' }, '#0040a0'],
      [{ 'quillmar.skin': 'forest', 'quillmar.accent': 'orange' }, '#d0610c'],
      [{ 'quillmar.skin': 'forest' }, '#2b7449'],
      [{ 'quillmar.skin': 'no-such-skin', 'quillmar.accent': 'pink' }, '#2f7cf6'],
    ];
    for (const [stored, accent] of cases) {
      await page.evaluate((values) => {
        localStorage.clear();
        for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
        localStorage.setItem('quillmar.density', 'compact ');
      }, stored);
      await page.reload();
      await frameReady(page);
      const got = await page.evaluate(() => [getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(), document.documentElement.dataset.density]);
      check(got[0] === accent && got[1] === 'comfortable', `${JSON.stringify(stored)} gives the accent ${got[0]} (want ${accent}), density ${got[1]}`);
    }
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

// Asks again soon after the first try, then every 200 ms, for up to 20 s.
async function waitSynced(core) {
  const end = Date.now() + 20_000;
  for (let pause = 25; ; pause = Math.min(pause * 2, 200)) {
    const list = await core.call('accounts_list');
    if (list.length && list[0].lastSync) return list;
    if (Date.now() > end) throw new Error('the first sync did not finish');
    await new Promise((r) => setTimeout(r, pause));
  }
}

async function scenarioWithAccount() {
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
    await waitSynced(core);
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('console', (m) => /Content Security Policy|Refused to/.test(m.text()) && pageErrors.push(m.text()));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    results.firstRenderChromiumMs = await firstFrame(page);
    check(await page.isVisible('text=biuro@example.com'), 'the frame shows its account');
    // First start with an account: What's New opens once.
    await page.waitForSelector('.whatsnew', { timeout: 5000 }).catch(() => null);
    check(await page.isVisible('.whatsnew'), 'What’s New opens on the first start with an account');
    const notesTop = await page.evaluate(() => {
      const dlg = document.querySelector('.whatsnew');
      const first = dlg.querySelector('.whatsnew-list h3').getBoundingClientRect();
      const box = dlg.getBoundingClientRect();
      return { scrolled: dlg.scrollTop, shown: first.top >= box.top && first.bottom <= box.bottom };
    });
    check(notesTop.scrolled === 0 && notesTop.shown, `What’s New opens at the newest notes (scrolled ${notesTop.scrolled} px)`);
    await shot(page, 'e2e-whats-new');
    await page.keyboard.press('Escape');
    check(!(await page.isVisible('.whatsnew')), 'Escape closes What’s New');
    await page.reload();
    await page.waitForSelector('.acc');
    results.reloadRenderChromiumMs = await firstFrame(page);
    await page.waitForTimeout(300);
    check(!(await page.isVisible('.whatsnew')), 'What’s New does not open again for the same version');

    // Sync Now, then the line reads "Synced …".
    await page.click('.sync-btn');
    await page.waitForFunction(() => /Synced/.test(document.querySelector('.sync-text')?.textContent ?? ''), null, { timeout: 20_000 });
    check(true, `after Sync Now the line reads “${await page.textContent('.sync-text')}”`);

    // Every navigation row shows its view; unbuilt commands show their failure in place.
    // Scheduled has a row only while something is scheduled, and To Pay only while the list is
    // switched on, so those two views are reached as other views ask for them.
    const viaEvent = { zaplanowane: 'zaplanowane', platnosci: 'do-zaplaty' };
    for (const id of ['pulpit', 'zgloszenia', 'klienci', 'propozycje', 'poczta', 'zalaczniki', 'zaplanowane', 'platnosci', 'ustawienia']) {
      if (viaEvent[id]) await page.evaluate((d) => window.dispatchEvent(new CustomEvent('quillmar:navigate', { detail: d })), viaEvent[id]);
      else await page.click(`[data-nav="${id}"]`);
      const shown = await page.waitForSelector(`[data-view="${id}"]`, { timeout: 5000 }).then(() => true, () => false);
      check(shown, `the ${id} row shows its view`);
    }
    await page.waitForTimeout(300);
    check(!(await page.isVisible('[data-secrets-memory]')), 'with a keychain the settings give no warning about secrets kept in memory');
    // No bill has come in this mail: To Pay answers with its empty list, and its row is there.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('quillmar:navigate', { detail: 'do-zaplaty' })));
    await page.waitForSelector('[data-view="platnosci"] .empty-state >> text=Nothing to pay');
    check(!(await page.isVisible('[data-view="platnosci"] .err')), 'To Pay shows its empty list, not a failure');
    check(await page.isVisible('[data-nav="platnosci"]'), 'the To Pay row shows while the list is on');
    await shot(page, 'e2e-frame-en');

    // Ctrl+K runs an action: the sidebar hides.
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.palette');
    await page.keyboard.press('Control+k');
    check(!(await page.isVisible('.palette')), 'Ctrl+K closes the palette again');
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.palette');
    await page.keyboard.type('sidebar');
    await page.waitForSelector('.palette-item[data-key="act:side"]');
    await shot(page, 'e2e-palette');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.side-rail');
    check(await page.isVisible('.side-rail'), 'Ctrl+K and Enter run the palette action (sidebar hidden)');
    await page.keyboard.press('Control+Backslash');
    await page.waitForSelector('nav.side');
    check(await page.isVisible('nav.side'), 'Ctrl+\\ shows the sidebar again');

    // ? opens the sheet and its search filters.
    await page.locator('main.detail').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Shift+Slash');
    await page.waitForSelector('.kbd-dialog');
    const before = await page.locator('.kbd-row').count();
    await page.keyboard.type('palette');
    const after = await page.locator('.kbd-row').count();
    check(before > 40 && after >= 1 && after < 5, `the sheet lists ${before} shortcuts and filters to ${after}`);
    await shot(page, 'e2e-shortcuts');
    await page.keyboard.press('Escape');
    check(!(await page.isVisible('.kbd-dialog')), 'Escape closes the sheet');

    // Keyboard-only app actions: assistant, new message.
    await page.keyboard.press('Control+j');
    check(await page.isVisible('.asst'), 'Ctrl+J opens the assistant panel');
    await page.keyboard.press('Control+j');
    await page.keyboard.press('n');
    check(await page.waitForSelector('.compose-dialog', { timeout: 5000 }).then(() => true, () => false), 'N opens the composer');
    await page.keyboard.press('Escape');

    // English, then German, with no raw key visible; a second page follows the switch and a skin.
    const panel = await context.newPage();
    await panel.goto(core.page('panel'));
    await panel.waitForSelector('.panel');
    const body = () => page.evaluate(() => document.body.innerText);
    check(!rawKey.test(await body()), 'English: no raw dictionary key is visible');
    await page.click('[data-nav="ustawienia"]');
    await page.click('[data-page-link="appearance"]');
    await page.selectOption('#set-lang', 'de');
    await page.waitForFunction(() => document.documentElement.lang === 'de');
    await page.waitForSelector('[data-view="ustawienia"]');
    check(await page.isVisible('[data-view="ustawienia"]'), 'after the switch the window returns to Settings');
    const german = await body();
    check(!rawKey.test(german) && /Einstellungen/.test(german), 'German: texts switched, no raw key visible');
    await panel.waitForFunction(() => document.documentElement.lang === 'de');
    check(/Torvelle öffnen/.test(await panel.evaluate(() => document.body.innerText)), 'the panel page follows the language switch');
    await page.click('[data-skin-preview="forest"]');
    await panel.waitForFunction(() => document.documentElement.dataset.skin === 'forest');
    check(true, 'the panel page takes the skin change without a reload');
    await shot(page, 'e2e-frame-de');
    await shot(panel, 'e2e-panel-de');
    await panel.close();

    check(pageErrors.length === 0, `no script errors and no policy refusals (${pageErrors.slice(0, 3).join(' | ')})`);

    // Tab reaches every frame control with a visible focus indicator, in the standard and the
    // contrast skin, light and dark.
    for (const skin of ['standard', 'contrast']) {
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.evaluate((s) => {
          if (s === 'standard') localStorage.removeItem('quillmar.skin');
          else localStorage.setItem('quillmar.skin', s);
        }, skin);
        await page.reload();
        await page.waitForSelector('.acc');
        const controls = await page.locator('nav.side button, nav.side select, nav.side input').count();
        const reached = new Set();
        let visible = true;
        for (let i = 0; i < controls + 10; i++) {
          await page.keyboard.press('Tab');
          const info = await page.evaluate(() => {
            const el = document.activeElement;
            if (!el || el === document.body) return null;
            const cs = getComputedStyle(el);
            const ring = cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0;
            return { inSide: !!el.closest('nav.side'), ring, id: `${el.tagName}:${el.textContent}:${el.getAttribute('title') ?? ''}:${el.getAttribute('aria-label') ?? ''}:${[...(el.parentElement?.children ?? [])].indexOf(el)}` };
          });
          if (info?.inSide) {
            reached.add(info.id);
            visible &&= info.ring;
          }
        }
        check(reached.size >= controls && visible, `${skin}/${scheme}: Tab reached ${reached.size} of ${controls} sidebar controls, each with a focus ring`);
        await shot(page, `e2e-focus-${skin}-${scheme}`);
      }
    }
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

async function scenarioLock() {
  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const core = await startCore(dir);
  const context = await browser.newContext({ locale: 'en-US' });
  try {
    await core.call('profile_set_protection', { id: 'default', input: { protected: true, password: 'secret-pw' }, auth: null });
    const page = await context.newPage();
    await page.goto(core.page());
    await frameReady(page);
    await page.click('.pfbutton');
    await page.click('text=Lock');
    await page.waitForSelector('.lockscreen', { timeout: 10_000 });
    check(await page.isVisible('text=This profile is locked.'), 'Lock shows the lock screen');
    await shot(page, 'e2e-locked');
    await page.fill('.lockform input[type="password"]', 'wrong');
    await page.click('.lockform button[type="submit"]');
    await page.waitForSelector('.lockcard .err');
    check(await page.isVisible('.lockcard .err'), 'a wrong password is refused on the lock screen');
    await page.fill('.lockform input[type="password"]', 'secret-pw');
    await page.click('.lockform button[type="submit"]');
    await page.waitForSelector('.cols', { timeout: 10_000 });
    check(await page.isVisible('.cols'), 'the right password unlocks the profile');
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}

// TORVELLE_E2E_ONLY=mail,sidebar runs only the named scenarios, for working on one view.
const only = process.env.TORVELLE_E2E_ONLY ? new Set(process.env.TORVELLE_E2E_ONLY.split(',')) : null;
const want = (name) => {
  const chosen = !only || only.has(name);
  if (chosen) console.log(`---- ${elapsed()}s ${name}`);
  return chosen;
};

try {
  if (want('welcome')) await scenarioNoAccount();
  if (want('lock')) await scenarioLock();
  if (!imap) console.log('skip the account scenarios: no test mail server given');
  if (imap && want('account')) await scenarioWithAccount();
  if (imap && want('mail')) await (await import('./mail.mjs')).scenarioMail({ browser, check, shot, imap, headless });
  if (imap && want('sidebar')) await (await import('./sidebar.mjs')).scenarioSidebar({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('compose')) await (await import('./compose.mjs')).scenarioCompose({ browser, startCore, imap, check, shot, waitSynced, results });
  if (imap && want('composeAids')) await (await import('./composeAids.mjs')).scenarioComposeAids({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('scheduled')) await (await import('./scheduled.mjs')).scenarioScheduled({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('tickets')) await (await import('./tickets.mjs')).scenarioTickets({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('ticketDetail')) await (await import('./ticketDetail.mjs')).scenarioTicketDetail({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('ticketDetailAi')) await (await import('./ticketDetail.mjs')).scenarioTicketDetailAi({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('zeltra')) await (await import('./zeltra.mjs')).scenarioZeltra({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('outsideTasks')) await (await import('./outsideTasks.mjs')).scenarioOutsideTasks({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('connectors')) await (await import('./connectors.mjs')).scenarioConnectors({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('clients')) await (await import('./clients.mjs')).scenarioClients({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('settings')) await (await import('./settings.mjs')).scenarioSettings({ browser, startCore, imap, check, shot, results });
  if (imap && want('vacation')) await (await import('./vacation.mjs')).scenarioVacation({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('syncHint')) await (await import('./syncHint.mjs')).scenarioSyncHint({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('settingsTickets')) await (await import('./settingsTickets.mjs')).scenarioSettingsTickets({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('settingsSync')) await (await import('./settingsSync.mjs')).scenarioSettingsSync({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('settingsApp')) await (await import('./settingsApp.mjs')).scenarioSettingsApp({ browser, startCore, imap, check, shot, waitSynced });
  if (want('settingsAi')) await (await import('./settingsAi.mjs')).scenarioSettingsAi({ browser, startCore, check, shot });
  if (imap && want('assistant')) await (await import('./assistant.mjs')).scenarioAssistant({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('assistantSpeed')) await (await import('./assistant.mjs')).scenarioAssistantSpeed({ browser, startCore, imap, check, waitSynced });
  if (imap && want('panel')) await (await import('./panel.mjs')).scenarioPanel({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('firstUse')) await (await import('./firstUse.mjs')).scenarioFirstUse({ browser, startCore, imap, check, shot, waitSynced });
  if (imap && want('dictation')) await (await import('./dictation.mjs')).scenarioDictation({ browser, startCore, imap, check, shot, waitSynced });
} catch (e) {
  failures.push(String(e?.stack ?? e));
  console.error(e);
} finally {
  await browser.close();
}
writeFileSync(join(artifacts, 'e2e-results.json'), JSON.stringify({ failures, ...results }, null, 2));
if (failures.length) {
  console.error(`${failures.length} check(s) failed`);
  process.exit(1);
}
console.log('all checks passed');
// A timer or socket a scenario left behind would otherwise hold the run's end until it runs out.
process.exit(0);
