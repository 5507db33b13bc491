// The page's figures, in Debian's Chromium from a local server: its weight, raw and gzipped; the
// time from navigation to the title drawn, from a key to its echo drawn, from Enter to the next
// program's first write; and what the asynchronous key wait costs: the ASYNCIFY build against
// one without it (JSPI, the host wrapping the waits), in size and time.
//   node web_bench.mjs --site SITE --jspi SITE --modules NODE_MODULES
import { readFileSync, existsSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { cpus, loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const { SiteServer, Listen } = await import(pathToFileURL(join(here, '../web/serve.mjs')).href);
const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
if (!existsSync('/usr/bin/chromium')) {
  console.log('web bench skipped: /usr/bin/chromium is not installed');
  process.exit(0);
}
const { chromium } = await import(pathToFileURL(resolve(args.modules, 'playwright-core/index.mjs')).href);

const kLoaded = ['index.html', 'xterm.css', 'xterm.js', 'tokos-intro.js', 'tokos-intro.wasm', 'host.js',
  'DejaVuSansMono-cp437.woff2'];
const Size = (site, files) => files.reduce((sum, f) => {
  const bytes = readFileSync(join(site, f));
  return { raw: sum.raw + bytes.length, gzipped: sum.gzipped + gzipSync(bytes, { level: 9 }).length };
}, { raw: 0, gzipped: 0 });
const KB = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const Median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const Max = (values) => Math.max(...values);
const Min = (values) => Math.min(...values);
const Ms = (value) => `${value.toFixed(1)} ms`;

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });

async function Measure(site) {
  const server = SiteServer(site);
  const port = await Listen(server, 0);
  const url = `http://127.0.0.1:${port}/`;
  const title = [];
  const echo = [];
  const handOver = [];
  const line = [];
  for (let round = 0; round < 9; ++round) {
    const context = await browser.newContext({ viewport: { width: 1000, height: 680 } });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.tokosPage && window.tokosPage.host.record.frames.length > 0);
    title.push(await page.evaluate(() => window.tokosPage.host.record.frames[0].at));
    await page.evaluate(() => {
      window.benchKeys = [];
      document.addEventListener('keydown', () => window.benchKeys.push(performance.now()), true);
    });
    for (let key = 0; key < 12; ++key) {
      const frames = await page.evaluate(() => window.tokosPage.host.record.frames.length);
      await page.keyboard.press('a');
      await page.waitForFunction((n) => window.tokosPage.host.record.frames.length > n, frames);
      echo.push(await page.evaluate((n) => window.tokosPage.host.record.frames[n].at - window.benchKeys.at(-1), frames));
    }
    // A whole line typed at once: the echo of 200 keys, each a wait of its own.
    const started = await page.evaluate(() => performance.now());
    await page.keyboard.insertText('x'.repeat(200));
    await page.waitForFunction(() => window.tokosPage.term.buffer.active.getLine(20).translateToString().includes('aaaaaaaaaaaaxxx'));
    await page.waitForFunction(() => window.tokosPage.term.buffer.active.getLine(22).translateToString().trim().length > 0);
    line.push(await page.evaluate((t) => performance.now() - t, started));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.tokosPage.host.record.firstWrites.length >= 2);
    handOver.push(await page.evaluate(() => window.tokosPage.host.record.firstWrites[1] - window.benchKeys.at(-1)));
    await context.close();
  }
  server.close();
  return { title, echo, handOver, line };
}

const asyncify = await Measure(args.site);
const page = Size(args.site, kLoaded);
const module = Size(args.site, ['tt_l.CHN']);
console.log(`The web page (headless Chromium, local server, 9 loads; load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores):`);
console.log(`  page weight at navigation      ${KB(page.raw)} raw, ${KB(page.gzipped)} gzipped (goal: at most 250 KB gzipped)`);
console.log(`  tt_l.CHN, fetched at Enter     ${KB(module.raw)} raw, ${KB(module.gzipped)} gzipped`);
console.log(`  navigation -> title drawn      median ${Ms(Median(asyncify.title))}, least ${Ms(Min(asyncify.title))}, most ${Ms(Max(asyncify.title))} (goal: at most 300 ms)`);
console.log(`  key -> echo drawn              median ${Ms(Median(asyncify.echo))}, most ${Ms(Max(asyncify.echo))} (goal: median at most 17 ms)`);
console.log(`  Enter -> next program's write  median ${Ms(Median(asyncify.handOver))}, most ${Ms(Max(asyncify.handOver))} (goal: at most 100 ms)`);
if (args.jspi && existsSync(join(args.jspi, 'tokos-intro.wasm'))) {
  const jspi = await Measure(args.jspi);
  const wasm = (site) => Size(site, ['tokos-intro.wasm', 'tokos-intro.js']);
  const [a, j] = [wasm(args.site), wasm(args.jspi)];
  const pct = (x, y) => `${x > y ? '+' : ''}${(100 * (x - y) / y).toFixed(0)} %`;
  console.log('The asynchronous key wait: ASYNCIFY against the same build without it (JSPI):');
  console.log(`  intro .wasm and loader         ${KB(a.raw)} against ${KB(j.raw)} raw (${pct(a.raw, j.raw)}), ${KB(a.gzipped)} against ${KB(j.gzipped)} gzipped (${pct(a.gzipped, j.gzipped)})`);
  console.log(`  key -> echo drawn              median ${Ms(Median(asyncify.echo))} against ${Ms(Median(jspi.echo))}`);
  console.log(`  200 keys typed at once, echoed median ${Ms(Median(asyncify.line))} against ${Ms(Median(jspi.line))}`);
  console.log(`  navigation -> title drawn      median ${Ms(Median(asyncify.title))} against ${Ms(Median(jspi.title))}`);
  console.log(`  Enter -> next program's write  median ${Ms(Median(asyncify.handOver))} against ${Ms(Median(jspi.handOver))}`);
}
await browser.close();
