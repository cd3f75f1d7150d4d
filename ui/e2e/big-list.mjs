// By hand: the mail view over the 100,000-message folder that bench_mail_view makes. Opening the
// folder must fetch one page, scrolling fetch more only near the end, and with Show All the DOM
// must still hold only a few hundred rows. Prints the time to the first 500 rows and the frame
// times of a scroll through the list. With TORVELLE_TRACE=<file> the scroll also runs under a
// Chromium performance trace, saved there, and the busiest kinds of main-thread work are printed.
//   TORVELLE_HEADLESS=build/torvelle-headless node ui/e2e/big-list.mjs build/bench-mail-view
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const dataDir = process.argv[2];
const headless = process.env.TORVELLE_HEADLESS;
if (!dataDir || !headless) {
  console.error('usage: TORVELLE_HEADLESS=… node ui/e2e/big-list.mjs <data directory>');
  process.exit(2);
}
const child = spawn(headless, ['--http'], { env: { ...process.env, QUILLMAR_DATA_DIR: dataDir }, stdio: ['pipe', 'pipe', 'inherit'] });
const hello = await new Promise((resolve) => createInterface({ input: child.stdout }).once('line', (l) => resolve(JSON.parse(l))));
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
};
// Main-thread time of the trace by event name (complete events of the renderer's main thread).
function printTrace(trace) {
  const events = trace.traceEvents ?? trace;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const totals = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur || (main && (e.pid !== main.pid || e.tid !== main.tid))) continue;
    totals.set(e.name, (totals.get(e.name) ?? 0) + e.dur / 1000);
  }
  const top = [...totals].sort((a, b) => b[1] - a[1]).slice(0, 12);
  console.log(`trace, main thread: ${top.map(([n, ms]) => `${n} ${ms.toFixed(0)} ms`).join(', ')}`);
}

// The script functions with the most self time in a CPU profile.
function printProfile(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const dt = profile.timeDeltas ?? [];
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 15);
  const script = [...self].filter(([k]) => !k.startsWith('(')).reduce((sum, [, ms]) => sum + ms, 0);
  console.log(`profile: ${script.toFixed(0)} ms of script in all`);
  console.log(`profile, self time:\n${top.map(([k, ms]) => `  ${ms.toFixed(1)} ms ${k}`).join('\n')}`);
}

try {
  const page = await (await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 900 } })).newPage();
  const calls = [];
  let during = null;
  page.on('request', (r) => {
    if (!r.url().endsWith('/invoke')) return;
    try {
      const body = JSON.parse(r.postData() ?? '{}');
      if (body.cmd === 'messages_list') calls.push(body.args);
      during?.push(body.cmd);
    } catch {
      // not a call
    }
  });
  await page.goto(`${hello.http}?window=main#token=${hello.token}`);
  await page.waitForSelector('.cols');
  await page.keyboard.press('Escape');
  const folders = await page.evaluate(async (token) => {
    const r = await fetch('/invoke', { method: 'POST', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: JSON.stringify({ cmd: 'accounts_list', args: {} }) });
    return (await r.json()).value[0].folders;
  }, hello.token);
  const big = folders.reduce((a, b) => ((b.total ?? 0) > (a.total ?? 0) ? b : a));
  console.log(`folder ${big.name}: ${big.total} messages`);
  await page.waitForSelector('.whatsnew', { timeout: 3000 }).then(() => page.keyboard.press('Escape'), () => undefined);
  calls.length = 0;
  const t0 = Date.now();
  await page.click(`[data-folder="${big.id}"]`);
  await page.waitForFunction(() => document.querySelectorAll('.list-body .item').length > 5, null, { timeout: 60_000 }).catch(async (e) => {
    console.log((await page.evaluate(() => document.querySelector('[data-view="poczta"]')?.innerText ?? document.body.innerText)).slice(0, 600));
    throw e;
  });
  await page.waitForFunction(() => /Showing the newest 500/.test(document.body.innerText), null, { timeout: 60_000 });
  const firstMs = Date.now() - t0;
  await page.waitForTimeout(500);
  check(calls.length === 1, `opening fetched ${calls.length} page(s)`);
  console.log(`time to the first 500 rows: ${firstMs} ms`);
  // A scroll through the first page, frame by frame.
  const tracePath = process.env.TORVELLE_TRACE;
  const cdp = process.env.TORVELLE_PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  if (tracePath) await browser.startTracing(page, { path: tracePath, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink.user_timing'] });
  during = [];
  const frames = await page.evaluate(async () => {
    const el = document.querySelector('.list-body');
    const times = [];
    let last = performance.now();
    for (let i = 0; i < 120; i++) {
      el.scrollTop += 250;
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      times.push(now - last);
      last = now;
    }
    times.sort((a, b) => a - b);
    return { p50: times[60], p95: times[114], max: times[119], rows: document.querySelectorAll('.list-body .item').length };
  });
  console.log(`calls while scrolling: ${during.join(' ')}`);
  during = null;
  if (cdp) printProfile((await cdp.send('Profiler.stop')).profile);
  if (tracePath) {
    await browser.stopTracing();
    printTrace(JSON.parse(readFileSync(tracePath, 'utf8')));
  }
  console.log(`scroll frames: p50 ${frames.p50.toFixed(1)} ms, p95 ${frames.p95.toFixed(1)} ms, max ${frames.max.toFixed(1)} ms; rows in the DOM ${frames.rows}`);
  check(calls.length === 1, `scrolling the first 30,000 px of 500 rows fetched ${calls.length - 1} more page(s) before the end`);
  // TORVELLE_SCROLL_ONLY=1 stops here, for comparing scroll runs.
  if (process.env.TORVELLE_SCROLL_ONLY) throw Object.assign(new Error('scroll only'), { done: true });
  const t1 = Date.now();
  await page.click('.partialbar button');
  await page.waitForFunction(() => !document.querySelector('.partialbar'), null, { timeout: 600_000 });
  console.log(`Show All: ${calls.length} pages in ${Date.now() - t1} ms`);
  const rows = await page.locator('.list-body .item').count();
  check(rows < 400, `with Show All the DOM holds ${rows} rows`);
  const deep = await page.evaluate(async () => {
    const el = document.querySelector('.list-body');
    el.scrollTop = el.scrollHeight / 2;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return document.querySelectorAll('.list-body .item').length;
  });
  check(deep > 5 && deep < 400, `in the middle of the whole list the DOM holds ${deep} rows`);
  await page.screenshot({ path: join(process.env.TORVELLE_E2E_ARTIFACTS ?? tmpdir(), 'big-list.png') });
} catch (e) {
  if (!e.done) throw e;
} finally {
  await browser.close();
  child.stdin.end();
  setTimeout(() => child.kill('SIGKILL'), 3000).unref();
}
process.exit(failures.length ? 1 : 0);
