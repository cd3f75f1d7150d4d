// By hand: the tickets view over the generated profile of 20,000 tickets that bench_ticket_list
// makes through the core's own store functions (build/bench-ticket-profile.db). The profile is
// copied into a fresh data directory, so the benchmark's copy stays as it was. Prints the time
// from the `tickets_list` answer to the first painted rows (scope All and scope Open), checks that
// the DOM keeps only a few dozen rows at the top, in the middle and at the end, and the frame
// times of a scroll.
//   TORVELLE_HEADLESS=build/torvelle-headless node ui/e2e/tickets-big.mjs build/bench-ticket-profile.db
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const source = process.argv[2];
const headless = process.env.TORVELLE_HEADLESS;
if (!source || !headless) {
  console.error('usage: TORVELLE_HEADLESS=… node ui/e2e/tickets-big.mjs <profile database>');
  process.exit(2);
}
const dataDir = mkdtempSync(join(tmpdir(), 'torvelle-tickets-big-'));
copyFileSync(source, join(dataDir, 'quillmar.db'));
// A profile still open elsewhere keeps recent pages in its write-ahead log.
if (existsSync(`${source}-wal`)) copyFileSync(`${source}-wal`, join(dataDir, 'quillmar.db-wal'));
const child = spawn(headless, ['--http'], { env: { ...process.env, QUILLMAR_DATA_DIR: dataDir }, stdio: ['pipe', 'pipe', 'inherit'] });
const hello = await new Promise((resolve) => createInterface({ input: child.stdout }).once('line', (l) => resolve(JSON.parse(l))));
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
};

// Marks in the page: when each tickets_list answer was read, how many tickets it held, and when
// the list first painted them (two animation frames after the count chip shows that number).
const probe = () => {
  window.__tix = { answers: [], painted: [] };
  const real = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    const res = await real(url, init);
    let cmd = '';
    try {
      cmd = JSON.parse(init?.body ?? '{}').cmd;
    } catch {
      // not a command
    }
    if (cmd !== 'tickets_list') return res;
    const text = await res.text();
    const rows = (text.match(/"accountId":/g) ?? []).length;
    window.__tix.answers.push({ at: performance.now(), rows });
    const seen = window.__tix.answers.length;
    const shows = () => (document.querySelector('.prio-chips button')?.textContent ?? '').endsWith(`· ${rows}`) && document.querySelector('[data-list="tickets"] [data-id]');
    const watch = () => {
      if (window.__tix.answers.length !== seen) return;
      if (shows()) requestAnimationFrame(() => requestAnimationFrame(() => window.__tix.painted.push({ answer: seen, at: performance.now() })));
      else requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    return new Response(text, { status: res.status, headers: res.headers });
  };
};

const measure = async (page) => {
  const r = await page.waitForFunction(() => {
    const t = window.__tix;
    const last = t.painted.at(-1);
    return last && last.answer === t.answers.length ? { ms: last.at - t.answers[t.answers.length - 1].at, answers: t.answers.length } : null;
  }, null, { timeout: 120_000 });
  return r.jsonValue();
};

try {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } });
  await context.addInitScript(probe);
  const page = await context.newPage();
  await page.goto(`${hello.http}?window=main#token=${hello.token}`);
  await page.waitForSelector('.cols');
  await page.evaluate(() => localStorage.setItem('quillmar.whatsNewSeen', '9.9.9'));
  await page.keyboard.press('Escape');
  const open = await measure(page);
  const total = await page.evaluate(() => document.querySelector('.prio-chips button')?.textContent ?? '');
  console.log(`scope Open (${total}): first rows painted ${open.ms.toFixed(1)} ms after the tickets_list answer`);
  await page.selectOption('.tickets-head select[aria-label="Show"]', 'all');
  await page.waitForFunction((n) => window.__tix.answers.length > n, open.answers, { timeout: 120_000 });
  const all = await measure(page);
  const allTotal = await page.evaluate(() => document.querySelector('.prio-chips button')?.textContent ?? '');
  console.log(`scope All (${allTotal}): first rows painted ${all.ms.toFixed(1)} ms after the tickets_list answer`);
  const rowsAt = (where) =>
    page.evaluate(async (w) => {
      const el = document.querySelector('[data-list="tickets"]');
      el.scrollTop = w === 'top' ? 0 : w === 'middle' ? el.scrollHeight / 2 : el.scrollHeight;
      el.dispatchEvent(new Event('scroll'));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return document.querySelectorAll('[data-list="tickets"] [data-id]').length;
    }, where);
  for (const w of ['top', 'middle', 'end']) {
    const n = await rowsAt(w);
    check(n > 3 && n < 80, `${w} of the list: ${n} rows in the DOM`);
  }
  const frames = await page.evaluate(async () => {
    const el = document.querySelector('[data-list="tickets"]');
    el.scrollTop = 0;
    const times = [];
    let last = performance.now();
    for (let i = 0; i < 120; i++) {
      el.scrollTop += 300;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      times.push(now - last);
      last = now;
    }
    times.sort((a, b) => a - b);
    return { p50: times[60], p95: times[114], max: times[119] };
  });
  console.log(`scroll frames: p50 ${frames.p50.toFixed(1)} ms, p95 ${frames.p95.toFixed(1)} ms, max ${frames.max.toFixed(1)} ms`);
  await page.screenshot({ path: join(process.env.TORVELLE_E2E_ARTIFACTS ?? tmpdir(), 'tickets-big.png') });
} finally {
  await browser.close();
  child.stdin.end();
  setTimeout(() => child.kill('SIGKILL'), 3000).unref();
  setTimeout(() => rmSync(dataDir, { recursive: true, force: true }), 3500).unref();
}
setTimeout(() => process.exit(failures.length ? 1 : 0), 4000);
