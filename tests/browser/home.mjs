// The home page in headless Chromium: screenshots at 1280 and 390 pixels,
// no console error, failed request or CSP violation, the carousel on
// Playwright's clock, and a crawl of every page's links.
//   node home.mjs <base URL> <screenshot directory>
import { chromium } from "playwright-core";
import assert from "node:assert/strict";
import path from "node:path";

const [base, shots] = process.argv.slice(2);
const executablePath = process.env.CHROMIUM || "/usr/bin/chromium";
const browser = await chromium.launch({ executablePath, args: ["--no-sandbox"] });

async function open(options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push("console: " + m.text() + " at " + (m.location().url || ""));
  });
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  page.on("requestfailed", (r) => problems.push("failed: " + r.url()));
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push(`status ${r.status()}: ${r.url()}`);
  });
  await page.addInitScript(() => {
    window.__csp = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__csp.push(e.violatedDirective + " " + e.blockedURI));
  });
  // Paused from the start: time moves only by runFor.
  const start = Date.parse("2026-06-01T12:00:00Z");
  // The installed clock runs on in real time until the pause, which must
  // not lie behind it: installed an hour early, however slow the call.
  await page.clock.install({ time: start - 3600 * 1000 });
  await page.clock.pauseAt(start + 1000);
  await page.goto(base + "/", { waitUntil: "load" });
  return { context, page, problems };
}

async function current(page) {
  return page.$$eval(".carousel .slide", (slides) =>
    slides.map((s) => (s.classList.contains("is-current") ? 1 : 0) + (s.getAttribute("aria-hidden") === "true" ? 0 : 2)));
}
// The index of the one current slide, checking aria-hidden agrees.
async function shown(page) {
  const marks = await current(page);
  const at = marks.indexOf(3);
  assert.equal(marks.filter((m) => m !== 0).length, 1, "one slide shown: " + marks);
  return at;
}

// Screenshots and a clean load at both widths.
for (const width of [1280, 390]) {
  const { context, page, problems } = await open({ viewport: { width, height: 900 } });
  await page.screenshot({ path: path.join(shots, `home-${width}.png`), fullPage: true });
  assert.deepEqual(problems, [], `problems at ${width}px`);
  assert.deepEqual(await page.evaluate(() => window.__csp), [], `CSP violations at ${width}px`);
  await context.close();
}

{
  const { context, page, problems } = await open({ viewport: { width: 1280, height: 900 } });
  await page.mouse.move(0, 0);
  assert.equal(await shown(page), 0);
  assert.equal(await page.$$eval(".carousel .slide.is-next", (s) => s.length), 1);
  await page.clock.runFor(4900);
  assert.equal(await shown(page), 0, "still the first slide before 5 s");
  await page.clock.runFor(200);
  assert.equal(await shown(page), 1, "the second slide after 5 s");
  // The slide changed at 5000 ms; hovered 2100 ms later the clock holds,
  // and 2900 ms remain once the pointer leaves.
  await page.clock.runFor(2000);
  await page.hover(".carousel");
  await page.clock.runFor(20000);
  assert.equal(await shown(page), 1, "held while hovered");
  await page.mouse.move(0, 0);
  await page.clock.runFor(2800);
  assert.equal(await shown(page), 1, "the time left is kept");
  await page.clock.runFor(200);
  assert.equal(await shown(page), 2, "moves on when the pointer leaves");
  await page.clock.runFor(5000);
  assert.equal(await shown(page), 0, "cycles to the first slide");
  assert.deepEqual(problems, []);
  await context.close();
}

{
  const { context, page } = await open({ viewport: { width: 1280, height: 900 }, reducedMotion: "reduce" });
  await page.mouse.move(0, 0);
  await page.clock.runFor(30000);
  assert.equal(await shown(page), 0, "stays with reduced motion");
  await context.close();
}

// Every link of every page, followed from the home page within the site:
// anchors, style sheets, icons, scripts and images all answer.
{
  const seen = new Set(["/"]);
  const queue = ["/"];
  const broken = [];
  const linked = /\b(?:href|src)="([^"]*)"/g;
  while (queue.length > 0) {
    const at = queue.shift();
    const resp = await fetch(base + at, { redirect: "follow" });
    if (resp.status >= 400) {
      broken.push(`${resp.status} ${at}`);
      continue;
    }
    if (!(resp.headers.get("content-type") || "").startsWith("text/html")) continue;
    const html = await resp.text();
    for (const [, raw] of html.matchAll(linked)) {
      const url = new URL(raw.replaceAll("&amp;", "&"), base + at);
      if (url.origin !== new URL(base).origin) continue;
      const key = url.pathname + url.search;
      if (seen.has(key)) continue;
      seen.add(key);
      queue.push(key);
    }
  }
  assert.deepEqual(broken, [], "broken links");
  for (const page of ["/", "/eula", "/prohibited-jurisdictions", "/rng-audit/", "/deposit/guide.html",
                      "/admin", "/learn/holdem", "/site.css"]) {
    assert.ok(seen.has(page), `the crawl reached ${page}: ${[...seen].join(" ")}`);
  }
  console.log(`crawl: ${seen.size} links, none broken`);
}

await browser.close();
console.log("home page: ok");
