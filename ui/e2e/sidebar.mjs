// The sidebar side in the browser: the attachment preview (PDF and picture), saving an attachment
// through a scripted dialog answer, creating and deleting a folder on the server, saving a search
// (in the editor and from the mail view) and opening it from the sidebar, and the pages left by a
// deleted search and favourite group. Called by run.mjs with its helpers.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bandsPng, messageWithFiles, onePagePdf } from './fixtures.mjs';
import { imapSession } from './imap.mjs';

export async function scenarioSidebar({ browser, startCore, imap, check, shot, waitSynced }) {
  const pdf = onePagePdf('Torvelle offer');
  const png = bandsPng(320, 200);
  const seed = await imapSession(imap.port, imap.user, imap.password);
  await seed.append(
    'INBOX',
    messageWithFiles({
      from: 'Anna Nowak <anna@klient.example>',
      to: 'biuro@example.com',
      subject: 'Offer with files',
      date: new Date().toUTCString(),
      text: 'The offer and a chart are attached.',
      files: [
        { name: 'torvelle-e2e-offer.pdf', type: 'application/pdf', data: pdf },
        { name: 'torvelle-e2e-chart.png', type: 'image/png', data: png },
      ],
    }),
  );
  for (let i = 1; i <= 3; i++)
    await seed.append('INBOX', messageWithFiles({ from: 'Jan Kowal <jan@klient.example>', to: 'biuro@example.com', subject: `Drag E2E ${i}`, date: new Date(Date.now() + i * 1000).toUTCString(), text: `Message ${i} to move.`, files: [] }));
  await seed.logout();
  const serverCount = async (folder, subject) => {
    const s = await imapSession(imap.port, imap.user, imap.password);
    const n = await s.count(folder, subject);
    await s.logout();
    return n;
  };

  const dir = mkdtempSync(join(tmpdir(), 'torvelle-e2e-'));
  const out = mkdtempSync(join(tmpdir(), 'torvelle-e2e-save-'));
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
    const synced = await waitSynced(core);
    // Archive takes the dragged messages; the account leaves it unwatched at first.
    const watch = async (folders, name) => {
      const f = folders[0].folders.find((x) => x.name === name);
      if (f && !f.watch) await core.call('folder_set', { id: f.id, watch: true, analyze: false });
    };
    await watch(synced, 'Archive');
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('console', (m) => /Content Security Policy|Refused to/.test(m.text()) && pageErrors.push(m.text()));
    await page.goto(core.page());
    await page.waitForSelector('.acc');
    await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="tree"] [data-path="INBOX"]');
    check(await page.isVisible('.sb-section >> text=All Inboxes'), 'the unified boxes show All Inboxes');
    await shot(page, 'e2e-sidebar-tree');

    // The Attachments view lists both files; the PDF previews on canvas pages, the picture as a
    // blob picture.
    await page.click('[data-nav="zalaczniki"]');
    await page.fill('.gal input[type="search"]', 'torvelle-e2e');
    await page.waitForSelector('.gal-tile >> text=torvelle-e2e-offer.pdf', { timeout: 15_000 });
    // Count and names are read in one go: the list may still be re-rendered by a reload between
    // two separate reads.
    const tiles = await page
      .waitForFunction(() => {
        const names = [...document.querySelectorAll('.gal-tile')].map((t) => t.querySelector('.gal-name')?.textContent ?? '');
        return names.length === 2 ? names : null;
      }, null, { timeout: 30_000 })
      .then((h) => h.jsonValue())
      .catch(async () => page.locator('.gal-name').allTextContents());
    check(tiles.length === 2, `the search leaves the two files (${tiles})`);
    await shot(page, 'e2e-gallery');
    await page.click('.gal-tile:has-text("torvelle-e2e-offer.pdf") .gal-open');
    await page.waitForSelector('.pv[role="dialog"]');
    await page.waitForSelector('.pv-page.rendered canvas', { timeout: 15_000 });
    const meta = (await page.textContent('.pv-meta')) ?? '';
    check(/Pages: 1/.test(meta) && /of 2/.test(meta), `the PDF preview renders its page (${meta})`);
    const drawn = await page.evaluate(() => {
      const c = document.querySelector('.pv-page canvas');
      const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let dark = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0 && px[i] < 128) dark++;
      return dark;
    });
    check(drawn > 50, `the PDF page has its text drawn (${drawn} dark pixels)`);
    await shot(page, 'e2e-preview-pdf');
    await page.keyboard.press(/^[^·]*· 1 of 2/.test(meta) ? 'ArrowRight' : 'ArrowLeft');
    await page.waitForFunction(() => {
      const img = document.querySelector('.pv-img');
      return img && img.complete && img.naturalWidth > 0;
    }, null, { timeout: 10_000 });
    const img = await page.evaluate(() => {
      const i = document.querySelector('.pv-img');
      return { src: i.getAttribute('src'), w: i.naturalWidth, frames: document.querySelectorAll('.pv iframe, .pv object, .pv embed').length };
    });
    check(img.src.startsWith('blob:') && img.w === 320 && img.frames === 0, `the picture shows as a blob picture (${img.src.slice(0, 12)}…, ${img.w} px wide, ${img.frames} frames)`);
    await shot(page, 'e2e-preview-image');

    // Download from the preview: the save dialog's answer is scripted, and the bytes match.
    const target = join(out, 'chart-saved.png');
    await core.dialog(target);
    await page.click('.pv-head button:has-text("Download")');
    await page.waitForSelector('.pv-note:has-text("Saved")', { timeout: 15_000 });
    const same = Buffer.compare(readFileSync(target), png) === 0;
    check(same, 'the attachment saved through the scripted dialog has the same bytes');
    await shot(page, 'e2e-saved-attachment');
    await page.keyboard.press('Escape');

    // A new folder on the server from the account's menu, then deleted from the folder's menu.
    await page.click('.acc', { button: 'right' });
    await page.click('.sb-menu >> text=New Folder…');
    await page.fill('.fdlg input', 'Kontrahenci E2E');
    await shot(page, 'e2e-new-folder');
    await page.click('.fdlg button:has-text("Create Folder")');
    await page.waitForSelector('.sb-toast:has-text("created")', { timeout: 15_000 });
    const listed = async () => {
      const s = await imapSession(imap.port, imap.user, imap.password);
      const names = await s.folders();
      await s.logout();
      return names;
    };
    check((await listed()).includes('Kontrahenci E2E'), 'the new folder exists on the server');
    // A new folder is not watched yet, and the tree shows watched folders only.
    await watch(await core.call('accounts_list'), 'Kontrahenci E2E');
    await page.reload();
    await page.waitForSelector('.acc');
    const row = '[role="tree"] [data-path="Kontrahenci E2E"]';
    const shown = await page.waitForSelector(row, { timeout: 10_000 }).then(() => true, () => false);
    check(shown, 'the new folder shows in the sidebar tree');
    if (shown) {
      await shot(page, 'e2e-folder-created');
      await page.click(row, { button: 'right' });
      await page.click('.sb-menu >> text=Delete Folder…');
      await page.waitForSelector('.fdlg >> text=Delete the empty folder');
      await shot(page, 'e2e-delete-folder');
      await page.click('.fdlg button.danger');
      await page.waitForSelector('.sb-toast:has-text("deleted")', { timeout: 15_000 });
      check(!(await listed()).includes('Kontrahenci E2E'), 'the deleted folder is gone from the server');
      await page.waitForSelector(row, { state: 'detached', timeout: 10_000 });
      check(true, 'the deleted folder left the sidebar');
    }

    // Three messages dragged from the list onto Archive, then Undo from the toast.
    await page.click('[role="tree"] [data-path="INBOX"] ');
    await page.waitForSelector('[data-view="poczta"] [data-id]', { timeout: 15_000 });
    await page.waitForSelector(`[data-view="poczta"] [data-id]:has-text("Drag E2E 3")`, { timeout: 15_000 });
    await shot(page, 'e2e-drag-list');
    for (let i = 1; i <= 3; i++) {
      await page.hover(`[data-view="poczta"] [data-id]:has-text("Drag E2E ${i}")`);
      await page.click(`[aria-label*="Drag E2E ${i}"]`);
    }
    const source = page.locator('[data-view="poczta"] [data-id]:has-text("Drag E2E 2")');
    await source.dragTo(page.locator('[role="tree"] [data-path="Archive"]'));
    await page.waitForSelector('.undo-toast:has-text("Moved to “Archive”: 3")', { timeout: 20_000 });
    check((await serverCount('Archive', 'Drag E2E')) === 3, 'the three dragged messages are in Archive on the server');
    await shot(page, 'e2e-drag-moved');
    await page.click('.undo-toast:has-text("Moved to") button.toast-undo');
    await page.waitForSelector('.undo-toast', { state: 'detached', timeout: 30_000 });
    for (let i = 0; i < 50 && (await serverCount('INBOX', 'Drag E2E')) < 3; i++) await page.waitForTimeout(200);
    const back = await serverCount('INBOX', 'Drag E2E');
    check(back === 3 && (await serverCount('Archive', 'Drag E2E')) === 0, `Undo puts them back in INBOX (${back})`);
    await shot(page, 'e2e-drag-undone');

    // A saved search made in the editor and opened from the sidebar. The section shows once a
    // search exists, so the first comes from the core; the second is saved through the editor.
    await core.call('saved_search_create', { input: { name: 'Unread mail', text: '', from: '', accountId: null, folderId: null, unread: true, attachments: false, flagged: false, categoryId: null, newerDays: null, olderDays: null, count: 'unread' } });
    await page.reload();
    await page.waitForSelector('.sb-section[aria-label="Saved searches"]', { timeout: 10_000 });
    await page.click('.sb-section[aria-label="Saved searches"] button[aria-label="New saved search…"]');
    await page.waitForSelector('.fdlg[aria-label="Save search"]');
    await page.fill('.fdlg label:has-text("Search for") input', 'offer');
    await page.fill('.fdlg label:has-text("Newer than") input', '0');
    await page.click('.fdlg button:has-text("Save and open")');
    await page.waitForSelector('.fdlg .err:has-text("Number of days")');
    check(true, 'a day bound of 0 is refused in the editor');
    await page.fill('.fdlg label:has-text("Newer than") input', '30');
    const name = await page.inputValue('.fdlg label:has-text("Name") input');
    check(name === 'offer', `the new search is named after its text (${name})`);
    await shot(page, 'e2e-saved-search-editor');
    await page.click('.fdlg button:has-text("Save and open")');
    const savedRow = '.sb-section[aria-label="Saved searches"] .sb-row:has-text("offer")';
    await page.waitForSelector(savedRow);
    const openedNow = await page.waitForSelector(`${savedRow}[aria-current="true"]`, { timeout: 5000 }).then(() => page.isVisible('[data-view="poczta"]'), () => false);
    check(openedNow, 'saving opens the search in the mail view and marks its row');
    await page.click('[data-nav="zgloszenia"]');
    await page.waitForSelector(`${savedRow}:not([aria-current])`);
    await page.click(savedRow);
    const again = await page.waitForSelector(`${savedRow}[aria-current="true"]`, { timeout: 5000 }).then(() => page.isVisible('[data-view="poczta"]'), () => false);
    check(again, 'the saved search opens again from the sidebar');
    await shot(page, 'e2e-saved-search-open');

    // A search saved from the mail view carries its folder; deleting it leaves the gone page.
    await page.click('[role="tree"] [data-path="INBOX"]');
    await page.waitForSelector('[data-view="poczta"] .list-body .item');
    await page.fill('[data-view="poczta"] .toolbar input.search', 'Drag E2E');
    await page.click('[data-view="poczta"] .linkrow button:has-text("Save search")');
    await page.waitForSelector('.fdlg[aria-label="Save search"]');
    const fromView = await page.inputValue('.fdlg label:has-text("Search for") input');
    const inFolder = await page.inputValue('.fdlg label:has-text("Folder") select');
    check(fromView === 'Drag E2E' && inFolder !== '', `the editor takes the view's text and folder (${fromView}, folder ${inFolder})`);
    await shot(page, 'e2e-save-search-from-view');
    await page.click('.fdlg button:has-text("Save and open")');
    const viewRow = '.sb-section[aria-label="Saved searches"] .sb-row:has-text("Drag E2E")';
    await page.waitForSelector(`${viewRow}[aria-current="true"]`, { timeout: 10_000 });
    await page.waitForSelector('[data-view="poczta"] .list-head h1:has-text("Drag E2E")');
    await page.waitForFunction(() => document.querySelectorAll('[data-view="poczta"] .list-body .item').length === 3, null, { timeout: 10_000 }).catch(() => null);
    check((await page.locator('[data-view="poczta"] .list-body .item').count()) === 3, 'the saved search opens with its three messages');
    await page.click(viewRow, { button: 'right' });
    await page.click('.sb-menu >> text=Delete search…');
    await page.click('.dlg button.danger');
    await page.waitForSelector('[data-view="poczta"] .empty:has-text("This saved search no longer exists.")', { timeout: 10_000 });
    check(true, 'a deleted saved search leaves its gone page');
    await shot(page, 'e2e-saved-search-gone');

    // A favourite group's head, then its gone page after deleting it.
    const inbox = (await core.call('accounts_list'))[0].folders.find((f) => f.name === 'INBOX');
    await core.call('favorite_create', { input: { name: 'Klienci E2E', emoji: '', color: null, folderIds: [inbox.id] } });
    await page.reload();
    const favRow = '.sb-section[aria-label="Favorites"] .sb-row:has-text("Klienci E2E")';
    await page.click(favRow);
    await page.waitForSelector('[data-view="poczta"] .list-head h1:has-text("Klienci E2E")');
    const favHead = await page.textContent('[data-view="poczta"] .list-head .sub');
    check(/messages/.test(favHead) && /1 folder/.test(favHead), `the favourite group's head counts its mail and folders (${favHead})`);
    await shot(page, 'e2e-favorite-head');
    await page.click(favRow, { button: 'right' });
    await page.click('.sb-menu >> text=Delete Favorite Folder…');
    await page.click('.dlg button.danger');
    await page.waitForSelector('[data-view="poczta"] .empty:has-text("This favorite folder no longer exists.")', { timeout: 10_000 });
    check(true, 'a deleted favourite group leaves its gone page');
    await shot(page, 'e2e-favorite-gone');
    // At its default width the sidebar shows every name whole (only the account address may end in
    // an ellipsis) and keeps the total count beside the new one, in each language.
    for (const lang of ['en', 'pl', 'de']) {
      await page.evaluate((l) => localStorage.setItem('quillmar.lang', l), lang);
      await page.reload();
      await page.waitForSelector('[role="tree"] [data-path="INBOX"]');
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      const faults = await page.evaluate(() => {
        const cut = [...document.querySelectorAll('.side .nav-label, .side .sb-row .sb-name')].filter((e) => !e.matches('.acc-addr'))
          .filter((e) => e.offsetParent && e.scrollWidth > e.clientWidth + 1)
          .map((e) => e.textContent);
        const hidden = [...document.querySelectorAll('.side .sb-row .fcnt-all')].filter((e) => e.getBoundingClientRect().width < 4).map((e) => e.closest('.sb-row').textContent);
        return { cut, hidden, width: Math.round(document.querySelector('.side').getBoundingClientRect().width) };
      });
      check(faults.cut.length === 0, `${lang}: no sidebar name is cut at ${faults.width} pixels (${faults.cut.join('; ') || 'none'})`);
      check(faults.hidden.length === 0, `${lang}: the total count shows beside the new one (${faults.hidden.join('; ') || 'none'})`);
      await shot(page, `e2e-sidebar-${lang}`);
    }
    await page.evaluate(() => localStorage.setItem('quillmar.lang', 'en'));
    await page.reload();
    await page.waitForSelector('[role="tree"] [data-path="INBOX"]');

    // In a 1,280 × 717 window the rows at the sidebar's foot show without scrolling it.
    await page.setViewportSize({ width: 1280, height: 717 });
    const foot = await page.evaluate(() =>
      [...document.querySelectorAll('.side .nav')].filter((b) => b.getBoundingClientRect().bottom > window.innerHeight).map((b) => b.textContent),
    );
    check(foot.length === 0, `every sidebar row is in view at 717 pixels (${foot.join('; ') || 'all'})`);
    await shot(page, 'e2e-sidebar-717');
    await page.setViewportSize({ width: 1280, height: 860 });

    // Four-digit counts: 1,200 unread messages come into the INBOX, each a ticket of its own. In a
    // 1,280 × 720 window at the default width, in each language, no word of a navigation, box,
    // folder or section name is split or cut off, INBOX and All Inboxes keep their unread number in
    // full, a number either shows whole or gives way entirely, and the hover titles still carry the
    // totals.
    const busy = Array.from({ length: 1200 }, (_, i) =>
      [`From: Klient ${i % 40} <klient${i % 40}@busy-e2e.example>`, 'To: biuro@example.com', `Subject: Busy E2E ${i + 1}`, `Date: ${new Date(Date.now() - i * 60_000).toUTCString()}`, `Message-ID: <busy.${i + 1}@e2e.example>`, '', `Question ${i + 1}.`, ''].join('\r\n'),
    );
    const inboxId = (await core.call('accounts_list'))[0].folders.find((f) => f.name === 'INBOX').id;
    await core.call('folder_configure', { id: inboxId, patch: { ticketPolicy: 'all' } });
    const t0 = Date.now();
    const bulk = await imapSession(imap.port, imap.user, imap.password);
    await bulk.appendAll('INBOX', busy);
    await bulk.logout();
    await core.call('sync_now');
    let inboxNow = null;
    let open = 0;
    for (let pause = 50; !(inboxNow?.unread >= 1200 && open >= 1200); pause = Math.min(pause * 2, 500)) {
      if (Date.now() - t0 > 120_000) throw new Error(`the 1,200 messages were not stored and filed in time (${JSON.stringify(inboxNow)}, ${open} open tickets)`);
      await new Promise((r) => setTimeout(r, pause));
      inboxNow = (await core.call('accounts_list'))[0].folders.find((f) => f.name === 'INBOX');
      open = ((await core.call('stats')).open ?? []).reduce((a, b) => a + (Number(b) || 0), 0);
    }
    console.log(`stored ${inboxNow.total} messages, ${inboxNow.unread} unread, ${open} open tickets, in ${Date.now() - t0} ms`);
    await page.setViewportSize({ width: 1280, height: 720 });
    for (const lang of ['pl', 'de', 'en']) {
      await page.evaluate((l) => localStorage.setItem('quillmar.lang', l), lang);
      await page.reload();
      await page.waitForFunction((l) => document.documentElement.lang === l, lang);
      const unreadText = inboxNow.unread.toLocaleString(lang);
      await page.waitForFunction((t) => document.querySelector('[role="tree"] [data-path="INBOX"] .fcnt-new')?.textContent === t, unreadText, { timeout: 20_000 });
      await page.waitForFunction(() => /^\d{4}$/.test(document.querySelector('[data-nav="zgloszenia"] .cnt')?.textContent ?? ''), null, { timeout: 20_000 });
      const seen = await page.evaluate(() => {
        const side = document.querySelector('.side');
        const broken = [];
        const labels = [...side.querySelectorAll('.nav-label, .sb-name, .side-head, .sb-head-label')].filter((e) => e.offsetParent && !e.matches('.acc-addr'));
        for (const el of labels) {
          const box = el.getBoundingClientRect();
          if (el.scrollWidth > el.clientWidth + 1) broken.push(`${el.textContent} (cut)`);
          const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            for (const m of node.data.matchAll(/\S+/g)) {
              const range = document.createRange();
              range.setStart(node, m.index);
              range.setEnd(node, m.index + m[0].length);
              const rects = [...range.getClientRects()].filter((r) => r.width > 0);
              const lines = new Set(rects.map((r) => Math.round(r.bottom))).size;
              const outside = rects.some((r) => r.right > box.right + 1 || r.left < box.left - 1);
              if (lines > 1 || outside) broken.push(`${m[0]} (${lines > 1 ? `on ${lines} lines` : 'past its box'})`);
            }
          }
        }
        // A number shows whole or not at all: none is clipped part-way by its row or counter.
        const partial = [];
        for (const n of side.querySelectorAll('.fcnt-new, .fcnt-all, .fcnt-size, .nav .cnt')) {
          const r = n.getBoundingClientRect();
          if (!r.width) continue;
          let clip = n.closest('.sb-row, .nav').getBoundingClientRect();
          for (let up = n.parentElement; up && up !== side; up = up.parentElement) {
            if (getComputedStyle(up).overflowX === 'visible' && getComputedStyle(up).overflowY === 'visible') continue;
            const u = up.getBoundingClientRect();
            clip = { left: Math.max(clip.left, u.left), right: Math.min(clip.right, u.right), top: Math.max(clip.top, u.top), bottom: Math.min(clip.bottom, u.bottom) };
          }
          const inside = r.left >= clip.left - 1 && r.right <= clip.right + 1 && r.top >= clip.top - 1 && r.bottom <= clip.bottom + 1;
          const away = r.right <= clip.left || r.left >= clip.right || r.bottom <= clip.top || r.top >= clip.bottom;
          if (!inside && !away) partial.push(`${n.textContent} in ${n.closest('.sb-row, .nav').textContent}`);
        }
        const whole = (sel) => {
          const n = document.querySelector(sel);
          const row = n?.closest('.sb-row').getBoundingClientRect();
          const r = n?.getBoundingClientRect();
          return n && r.width > 0 && r.left >= row.left && r.right <= row.right && r.top >= row.top && r.bottom <= row.bottom ? n.textContent : null;
        };
        return {
          broken,
          partial,
          width: Math.round(side.getBoundingClientRect().width),
          wide: side.scrollWidth > side.clientWidth + 1,
          folderName: document.querySelector('[role="tree"] [data-path="INBOX"] .sb-name')?.textContent,
          folderUnread: whole('[role="tree"] [data-path="INBOX"] .fcnt-new'),
          boxName: document.querySelector('[data-box="inbox"] .sb-name')?.textContent,
          boxUnread: whole('[data-box="inbox"] .fcnt-new'),
          folderTitle: document.querySelector('[role="tree"] [data-path="INBOX"]').title,
          boxTitle: document.querySelector('[data-box="inbox"]').title,
        };
      });
      const totalText = inboxNow.total.toLocaleString(lang);
      check(seen.broken.length === 0 && !seen.wide, `${lang}, four-digit counts: every word of the sidebar's names is whole at ${seen.width} pixels (${seen.broken.join('; ') || 'all whole'}${seen.wide ? '; the sidebar scrolls sideways' : ''})`);
      check(seen.partial.length === 0, `${lang}, four-digit counts: no number is cut part-way (${seen.partial.join('; ') || 'none'})`);
      check(seen.folderName === 'INBOX' && seen.folderUnread === unreadText && seen.boxUnread === unreadText, `${lang}: “${seen.folderName}” and “${seen.boxName}” show ${unreadText} unread in full (${seen.folderUnread}, ${seen.boxUnread})`);
      check(seen.folderTitle.includes(totalText) && seen.boxTitle.includes(totalText), `${lang}: the hover titles of INBOX and ${seen.boxName} carry the total ${totalText}`);
      // Two pictures: the navigation and the boxes, then the boxes and the folder tree above the
      // sidebar's foot.
      await shot(page, `e2e-sidebar-counts-${lang}`);
      await page.evaluate(() => document.querySelector('[role="tree"] [data-path="INBOX"]').scrollIntoView({ block: 'center' }));
      await shot(page, `e2e-sidebar-counts-${lang}-tree`);
    }
    await page.setViewportSize({ width: 1280, height: 860 });

    check(pageErrors.length === 0, `sidebar scenario: no script errors and no policy refusals (${pageErrors.slice(0, 3).join(' | ')})`);
  } finally {
    await context.close();
    await core.stop();
    rmSync(dir, { recursive: true, force: true });
    rmSync(out, { recursive: true, force: true });
  }
}
