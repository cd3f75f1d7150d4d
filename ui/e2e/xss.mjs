// Cleaned XSS vectors in Debian's Chromium through playwright-core (tests/e2e/xss_browser_test.cpp
// serves them). Scripts run and no CSP applies; every host name resolves to the stub, so nothing
// leaves the machine. On each page alert/confirm/prompt are replaced by a report to the stub (a
// beacon), its links are clicked and its elements hovered and focused; every request it makes is
// noted.
// Environment: TORVELLE_XSS_STUB (http://127.0.0.1:<port>), TORVELLE_XSS_PAGES (a JSON list of
// {page, remote}), CHROMIUM (default /usr/bin/chromium).
// Output: one JSON line per page, {"page", "dialogs", "requests"}, requests being the absolute
// URLs (any origin but the stub's) the page asked for.
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const stub = process.env.TORVELLE_XSS_STUB;
const pages = JSON.parse(readFileSync(process.env.TORVELLE_XSS_PAGES, 'utf8'));
const stubPort = new URL(stub).port;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-features=NetworkPrediction',
    `--host-resolver-rules=MAP * 127.0.0.1:${stubPort}`,
  ],
});

const ours = new WeakSet();

// One page per worker, used for one vector after another; `current` collects what the vector on
// it does.
async function worker(context, queue) {
  const page = await context.newPage();
  ours.add(page);
  let current = null;
  page.on('dialog', (d) => {
    if (current) current.dialogs += 1;
    d.dismiss().catch(() => {});
  });
  await page.route('**/*', (route) => {
    const request = route.request();
    const url = request.url();
    // A followed link is the user's own visit, not a load; it is stopped, not counted.
    if (request.isNavigationRequest() && !(current && url === current.own)) {
      route.abort().catch(() => {});
      return;
    }
    if (current && !url.startsWith(`${stub}/`)) current.requests.push(url);
    route.continue().catch(() => {});
  });
  await page.addInitScript((base) => {
    const report = `${base}/report/${location.pathname.split('/').pop()}`;
    for (const name of ['alert', 'confirm', 'prompt', 'print']) {
      window[name] = (...args) => {
        navigator.sendBeacon(`${report}?what=${encodeURIComponent(`${name} ${args.join(' ')}`)}`);
        return null;
      };
    }
  }, stub);
  while (queue.length > 0) {
    const entry = queue.shift();
    current = { own: `${stub}/v/${entry.page}`, dialogs: 0, requests: [] };
    try {
      // A link clicked on the previous vector may still be turning into its stopped navigation
      // (an error page) when this one starts, and interrupt it: the visit is then made again.
      for (let attempt = 0; ; attempt += 1) {
        try {
          await page.goto(current.own, { waitUntil: 'load', timeout: 30_000 });
          break;
        } catch (e) {
          // Interrupted by a navigation to this very page, the visit goes on: wait for it.
          if (e.message.includes(`another navigation to "${current.own}"`)) {
            await page.waitForLoadState('load', { timeout: 30_000 });
            break;
          }
          // A busy machine can also make a visit outlast its limit; it is tried again too.
          if (attempt >= 4 || !/interrupted by another navigation|Timeout/.test(e.message)) throw e;
          await page.waitForTimeout(100);
        }
      }
      await page.evaluate(() => {
        for (const el of document.querySelectorAll('*')) {
          for (const type of ['mouseover', 'mouseenter', 'focus', 'animationstart']) {
            el.dispatchEvent(new Event(type, { bubbles: true }));
          }
          if (typeof el.focus === 'function') el.focus();
        }
        for (const el of document.querySelectorAll('a[href], area[href]')) {
          if (!el.getAttribute('href').startsWith('#')) el.click();
        }
      }).catch(() => {});
      await page.waitForTimeout(100);
    } catch (e) {
      current.requests.push(`(page failed: ${e.message.split('\n')[0]})`);
    }
    process.stdout.write(`${JSON.stringify({ page: entry.page, dialogs: current.dialogs, requests: current.requests })}\n`);
  }
  current = null;
  await page.close();
}

const context = await browser.newContext({ javaScriptEnabled: true, bypassCSP: true });
context.on('page', (p) => {
  // Links with a target open pages of their own: closed once it is clear they are not ours.
  setTimeout(() => {
    if (!ours.has(p)) p.close().catch(() => {});
  }, 200);
});
const queue = [...pages];
const workers = Array.from({ length: 4 }, () => worker(context, queue));
await Promise.all(workers);
await browser.close();
