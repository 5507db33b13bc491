// The page in Debian's Chromium, driven by playwright-core: every scenario of terminal_screens
// (run in the terminal build and read by libvterm) played in the page with the same keys, and
// every screen compared cell by cell: the character, the background, the foreground of every
// glyph, and the cursor. Then every failure of the fetch and of the module, each by its number.
// Exits 77 (skipped) when Chromium is not there; with --screenshots DIR it also saves a picture
// of each screen.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const { SiteServer, Listen } = await import(join(here, '../../web/serve.mjs'));

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const chromiumPath = args.chromium || '/usr/bin/chromium';
if (!existsSync(chromiumPath)) {
  console.log(`skipped: ${chromiumPath} is not installed (make check installs chromium)`);
  process.exit(77);
}
const { chromium } = await import(pathToFileURL(resolve(args.modules, 'playwright-core/index.mjs')).href);
const site = args.site;

// The terminal's screens, and the keys that made them.
const terminal = JSON.parse(execFileSync(args.screens, { maxBuffer: 64 << 20 }).toString());
const byName = Object.fromEntries(terminal.scenarios.map((s) => [s.name, s]));

// The modules the server hands out as tt_l.CHN, one folder of the site per case.
const work = mkdtempSync(join(tmpdir(), 'tokos-web-test-'));
const webModule = readFileSync(join(site, 'tt_l.CHN'));
const le = (bytes, at, width) => {
  let value = 0;
  for (let i = width - 1; i >= 0; --i) value = value * 256 + bytes[at + i];
  return value;
};
const loaderSize = le(webModule, 128 + 16, 8);
const wasmSize = le(webModule, 128 + 24, 8);
const loader = webModule.subarray(128 + 32, 128 + 32 + loaderSize);
const wasm = webModule.subarray(128 + 32 + loaderSize, 128 + 32 + loaderSize + wasmSize);
writeFileSync(join(work, 'tt_l.js'), loader);
writeFileSync(join(work, 'tt_l.wasm'), wasm);
function Packed(...options) {
  const out = join(work, `m${Packed.count = (Packed.count || 0) + 1}.CHN`);
  execFileSync(args.mkchn, [...options, '-o', out]);
  return readFileSync(out);
}
const withFlag = Buffer.from(webModule);
withFlag[12] |= 1;  // needs a numeric coprocessor
const brokenWasm = Buffer.from(webModule);
for (let i = 0; i < 64; ++i) brokenWasm[128 + 32 + loaderSize + 200 + i] = 0xff;
const webWasm = ['--loader', join(work, 'tt_l.js'), join(work, 'tt_l.wasm')];
writeFileSync(join(work, 'not.js'), 'this is } not a loader');
writeFileSync(join(work, 'other.js'), 'var SomethingElse = 1;');

const kFile = (bytes) => (request, response) => {
  response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
  response.end(bytes);
};
const kStatus = (status) => (request, response) => {
  response.writeHead(status, { 'Content-Type': 'text/plain' });
  response.end(`status ${status}\n`);
};
// A body that goes on until the page lets its connection go: `first` and then junk, without a
// length. What was sent by then is kept under the case's name.
const letGo = {};
const kEndless = (name, first) => (request, response) => {
  response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
  const junk = Buffer.alloc(256 << 10, 0x5a);
  let sent = 0;
  const Pump = () => {
    while (!response.destroyed) {
      const piece = sent === 0 ? first : junk;
      sent += piece.length;
      if (!response.write(piece)) {
        response.once('drain', Pump);
        return;
      }
    }
  };
  response.on('close', () => { letGo[name] = sent; });
  Pump();
};
// A header that says the file is far longer than a module can be, then a first piece that is no
// module, and nothing more until the page lets go.
const kHugeLength = (name, first) => (request, response) => {
  response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': 10 * 2 ** 30 });
  response.write(first);
  response.on('close', () => { letGo[name] = first.length; });
};
const declaresTooMuch = Buffer.from(webModule);
declaresTooMuch.writeBigUInt64LE(3n << 30n, 16);  // 3 GiB of code: more than a page's memory

const answers = {
  'next program': kFile(webModule),
  empty: kStatus(404),
  text: kFile(Buffer.from('plain text, no module\n')),
  'needs coprocessor': kFile(withFlag),
  directory: (request, response) => {
    if (request.url.split('?')[0].endsWith('/')) {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<ul><li>a file</li></ul>\n');
    } else {
      response.writeHead(301, { Location: request.url.split('?')[0] + '/' });
      response.end();
    }
  },
};

// The failures only a fetch or the page can meet: the page as NoNextProgram leaves it, with
// the report of each number.
const failures = [
  ['Gone410', 53, kStatus(410)],
  ['Unauthorised401', 75, kStatus(401)],
  ['Forbidden403', 75, kStatus(403)],
  ['Unavailable503', 71, kStatus(503)],
  ['ServerError500', 72, kStatus(500)],
  ['BadGateway502', 72, kStatus(502)],
  ['Teapot418', 51, kStatus(418)],
  ['BodyBreaksOff', 72, (request, response) => {
    response.writeHead(200, { 'Content-Length': webModule.length });
    response.write(webModule.subarray(0, 300));
    setTimeout(() => response.socket.destroy(), 20);
  }],
  ['NoAnswer', 71, (request) => request.socket.destroy()],
  ['ElfModule', 206, kFile(Packed('--plain', args['tt-l']))],
  ['StandaloneForm', 206, kFile(Packed('--standalone', args['tt-l']))],
  ['BrokenWasm', 206, kFile(brokenWasm)],
  ['NotALoader', 206, kFile(Packed('--loader', join(work, 'not.js'), join(work, 'tt_l.wasm')))],
  ['LoaderWithoutProgram', 206, kFile(Packed('--loader', join(work, 'other.js'), join(work, 'tt_l.wasm')))],
  ['OtherStamp', 203, kFile(Packed('--stamp', '7', ...webWasm))],
  // Every size against its limit before the page holds the body: a module too big for the page's
  // memory by its header, a file shorter than its header says, a file far longer than any module.
  ['DeclaresTooMuch', 258, kFile(declaresTooMuch)],
  ['CutShort', 5, kFile(webModule.subarray(0, 4000))],
  // A body that does not begin with a module, without end: read to the most a module can be.
  ['EndlessJunk', 258, kEndless('EndlessJunk', Buffer.from('not a module'))],
  ['HugeLength', 258, kHugeLength('HugeLength', Buffer.from('not a module '.repeat(1000)))],
  ['OtherRevision', 205, kFile(Packed('--revision', '9', ...webWasm))],
];

// The report's row: a number from 256 on is reported without the position.
const ReportText = (number) => (number < 256 ? `Error ${number}  at pgm-ctr: 5 ` : `Error ${number} `);
function Reported(screen, number) {
  const text = ReportText(number);
  const cells = screen.cells.map((row) => row.map((cell) => [...cell]));
  const row = cells[18];
  for (let column = 0; column < row.length; ++column) {
    row[column] = [column < text.length ? text.codePointAt(column) : 32, 7, 0];
  }
  // The end leaves the cursor at column 1 of a row of its own, below the report.
  return { cells, cursor: [20, 1, true] };
}
const title = byName.TitleScreen.steps[0];
const report = byName.NoNextProgram.steps[1];
const scenarios = [...terminal.scenarios];
for (const [name, number, answer] of failures) {
  answers[name] = answer;
  scenarios.push({
    name, folder: name, setting87: '', tone: false,
    steps: [title, { ...report, until: { row: 19, text: ReportText(number).trimEnd(), ended: false },
      screen: Reported(report.screen, number) }],
  });
}

// The page's address says a coprocessor is there: the module that needs one runs.
answers.CoprocessorYes = kFile(withFlag);
scenarios.push({ name: 'CoprocessorYes', folder: 'CoprocessorYes', setting87: 'y', tone: false,
  steps: [title, byName.HandOver.steps[1]] });

// Keys typed while the page loads, before its terminal is there: kept and used, as a terminal
// keeps what is typed before a program reads it.
scenarios.push({ name: 'EarlyKeys', folder: 'EarlyKeys', setting87: '', tone: false, early: true,
  steps: [byName.TypedLine.steps[1]] });
// tt_l.CHN as a page and the wasm as bytes of no type: the page does not go by the types.
scenarios.push({ name: 'WrongTypes', folder: 'WrongTypes', setting87: '', tone: false,
  steps: [title, byName.HandOver.steps[1]] });
// Bells typed at the prompt hold nothing up: the next program's first line comes while they are
// still queued, and they play on there, none dropped.
answers.BellsAcrossTheHandOver = kFile(webModule);
const kBells = 20;
scenarios.push({ name: 'BellsAcrossTheHandOver', folder: 'BellsAcrossTheHandOver', setting87: '', tone: false,
  bells: kBells, deadline: 20000, steps: [title, { ...byName.HandOver.steps[1],
    keys: [...Array(kBells).fill({ press: 'Control+KeyG' }), { press: 'Enter' }] }] });
// Run again twenty times: each run's program goes when it has ended.
scenarios.push({ name: 'RunAgain', folder: 'RunAgain', setting87: '', tone: false, runs: 20, steps: [title] });

// A module followed by a body without end: the page holds the module, lets the rest go, and the
// next program runs.
answers.EndlessBody = kEndless('EndlessBody', webModule);
scenarios.push({ name: 'EndlessBody', folder: 'EndlessBody', setting87: '', tone: false,
  steps: [title, byName.HandOver.steps[1]], letGo: webModule.length });
for (const scenario of scenarios) {
  if (scenario.name === 'HugeLength') scenario.letGo = 0;
  // Read to the end of what any module could be, 2 GiB: under load that takes a while.
  if (scenario.name === 'EndlessJunk') Object.assign(scenario, { deadline: 120000, letGo: 2 ** 31 + (18 << 20) });
}

// A file of the site as a case serves it: after a while, or under another type.
const kSiteFile = (file, type, after = 0) => (request, response) => setTimeout(() => {
  const bytes = readFileSync(join(site, file));
  response.writeHead(200, { 'Content-Type': type, 'Content-Length': bytes.length, 'X-Content-Type-Options': 'nosniff' });
  response.end(bytes);
}, after);
const siteFiles = {
  // The font late, and with it the terminal, which opens once the font is there.
  'EarlyKeys/DejaVuSansMono-cp437.woff2': kSiteFile('DejaVuSansMono-cp437.woff2', 'font/woff2', 1500),
  // Types a server may get wrong, and no guessing of the right ones.
  'WrongTypes/tokos-intro.wasm': kSiteFile('tokos-intro.wasm', 'application/octet-stream'),
};
answers.WrongTypes = (request, response) => {
  response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': webModule.length,
    'X-Content-Type-Options': 'nosniff' });
  response.end(webModule);
};

const server = SiteServer(site, (request, response) => {
  const match = /^\/case\/([^/]+)\/(.*)$/.exec(request.url.split('?')[0]);
  if (!match) return false;
  const folder = decodeURIComponent(match[1]);
  if (match[2].startsWith('tt_l.CHN')) {
    answers[folder](request, response);
  } else if (siteFiles[`${folder}/${match[2]}`]) {
    siteFiles[`${folder}/${match[2]}`](request, response);
  } else {
    request.url = '/' + match[2];
    return false;
  }
  return true;
});
const port = await Listen(server, 0);

async function ReadScreen(page) {
  return page.evaluate(() => {
    const term = window.tokosPage.term;
    const buffer = term.buffer.active;
    const cells = [];
    for (let y = 0; y < term.rows; ++y) {
      const line = buffer.getLine(buffer.viewportY + y);
      const row = [];
      for (let x = 0; x < term.cols; ++x) {
        const cell = line.getCell(x);
        const chars = cell.getChars();
        const colour = (isDefault, isPalette, value) => (isDefault ? -1 : isPalette ? value : -2);
        row.push([chars === '' ? 32 : chars.codePointAt(0),
          colour(cell.isFgDefault(), cell.isFgPalette(), cell.getFgColor()),
          colour(cell.isBgDefault(), cell.isBgPalette(), cell.getBgColor())]);
      }
      cells.push(row);
    }
    const hidden = term._core.coreService.isCursorHidden;
    return { cells, cursor: [buffer.cursorY + 1, buffer.cursorX + 1, !hidden],
      status: document.getElementById('status').textContent, tones: window.tokosPage.host.record.tones };
  });
}

function RowText(screen, row) {
  return String.fromCodePoint(...screen.cells[row - 1].map((cell) => cell[0])).replace(/ +$/, '');
}

// The first way the page differs from the terminal; empty when it shows the same.
function Difference(expected, shown) {
  for (let row = 0; row < expected.cells.length; ++row) {
    for (let column = 0; column < expected.cells[row].length; ++column) {
      const [character, foreground, background] = expected.cells[row][column];
      const [seen, seenForeground, seenBackground] = shown.cells[row][column];
      const where = `row ${row + 1}, column ${column + 1} ("${RowText(shown, row + 1)}")`;
      if (seen !== character) {
        return `${where}: ${String.fromCodePoint(seen)} for ${String.fromCodePoint(character)}`;
      }
      if (seenBackground !== background) return `${where}: background ${seenBackground}, not ${background}`;
      // A blank's foreground shows nowhere: terminals differ in what an erase leaves there.
      if (character !== 32 && seenForeground !== foreground) {
        return `${where}: foreground ${seenForeground}, not ${foreground}`;
      }
    }
  }
  const [row, column, visible] = expected.cursor;
  const [seenRow, seenColumn, seenVisible] = shown.cursor;
  if (seenRow !== row || seenColumn !== column) return `the cursor at ${seenRow},${seenColumn}, not ${row},${column}`;
  if (seenVisible !== visible) return `the cursor ${seenVisible ? 'shown' : 'hidden'}`;
  return '';
}

// gc(), so that the test can see what a page lets go of.
const browser = await chromium.launch({ executablePath: chromiumPath, args: ['--js-flags=--expose-gc'] });
let failed = 0;
let passed = 0;
const shots = args.screenshots;
if (shots) mkdirSync(shots, { recursive: true });

async function Press(page, keys) {
  for (const key of keys) {
    if (key.press) await page.keyboard.press(key.press);
    else await page.keyboard.type(key.bytes);
  }
}

async function Play(scenario) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 680 } });
  // What the page's policy refuses (the test server sends the site's), and the programs'
  // instances the page still holds.
  await context.addInitScript(() => {
    window.refused = [];
    document.addEventListener('securitypolicyviolation', (e) => window.refused.push(`${e.effectiveDirective} ${e.blockedURI}`));
    window.liveInstances = 0;
    const gone = new FinalizationRegistry(() => { window.liveInstances -= 1; });
    const instantiate = WebAssembly.instantiate;
    WebAssembly.instantiate = function (...args) {
      return instantiate.apply(this, args).then((made) => {
        window.liveInstances += 1;
        gone.register(made.instance || made, 0);
        return made;
      });
    };
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const query = scenario.setting87 ? `?87=${scenario.setting87}` : '';
  const address = `http://127.0.0.1:${port}/case/${encodeURIComponent(scenario.folder)}/${query}`;
  if (scenario.early) {
    // The keys of the first step typed once the page is there, before its terminal is.
    await page.goto(address, { waitUntil: 'domcontentloaded' });
    const started = await page.evaluate(() => window.tokosPage?.host.record.programs.length ?? 0);
    await Press(page, scenario.steps[0].keys);
    if (started !== 0) errors.push('the terminal was there before the keys were typed');
  } else {
    await page.goto(address);
  }
  await page.waitForFunction(() => window.tokosPage && window.tokosPage.host.record.programs.length > 0);
  for (const step of scenario.steps) {
    if (!scenario.early || step !== scenario.steps[0]) await Press(page, step.keys);
    // Until the page shows what the terminal showed (and, at an end, says the run has ended), or
    // the deadline.
    const until = Date.now() + (scenario.deadline || 10000);
    let shown;
    let difference;
    for (;;) {
      shown = await ReadScreen(page);
      difference = Difference(step.screen, shown);
      if (difference === '' && step.until.ended && !shown.status.includes('ended')) {
        difference = 'the page does not say that the run has ended';
      }
      if (difference === '' || Date.now() > until) break;
      await page.waitForTimeout(20);
    }
    scenario.tonesShown = shown.tones;
    const name = `${scenario.name}, ${step.name}`;
    if (difference === '' && errors.length === 0) {
      ++passed;
    } else {
      ++failed;
      console.log(`FAILED ${name}: ${difference || errors.join('; ')}`);
    }
    if (shots) await page.screenshot({ path: join(shots, `${scenario.name}-${step.name.replace(/[^A-Za-z0-9]+/g, '-')}.png`) });
  }
  if (scenario.name === 'TitleScreen') {
    // Attribute 7 as the page paints it, and every glyph from the site's own font.
    const look = await page.evaluate(() => {
      const glyph = [...document.querySelectorAll('.xterm-rows span')].find((s) => s.textContent.trim());
      const screen = document.querySelector('.xterm-screen');
      return {
        colour: getComputedStyle(glyph).color,
        background: getComputedStyle(document.querySelector('.xterm-viewport')).backgroundColor,
        font: getComputedStyle(document.querySelector('.xterm-rows')).fontFamily,
        loaded: [...document.fonts].some((f) => f.family.includes('DejaVu Sans Mono') && f.status === 'loaded'),
        rows: document.querySelectorAll('.xterm-rows > div').length,
        width: screen.getBoundingClientRect().width,
      };
    });
    const wrong = [];
    if (look.colour !== 'rgb(170, 170, 170)') wrong.push(`glyphs in ${look.colour}`);
    if (look.background !== 'rgb(0, 0, 0)') wrong.push(`background ${look.background}`);
    if (!look.font.includes('DejaVu Sans Mono') || !look.loaded) wrong.push(`font ${look.font}, loaded ${look.loaded}`);
    if (look.rows !== 25) wrong.push(`${look.rows} rows of text`);
    if (look.width > 1000) wrong.push(`the box ${look.width} pixels wide in a window of 1000`);
    if (wrong.length === 0) ++passed;
    else { ++failed; console.log(`FAILED the page's look: ${wrong.join(', ')}`); }
  }
  if (scenario.name === 'Break') {
    // Run again: a fresh introduction on the same page, as on a terminal.
    await page.click('#again');
    const until = Date.now() + 10000;
    let difference;
    do {
      const shown = await ReadScreen(page);
      difference = Difference(title.screen, shown) || (shown.status === '' ? '' : `the status says "${shown.status}"`);
      if (difference !== '') await page.waitForTimeout(20);
    } while (difference !== '' && Date.now() < until);
    if (difference === '') ++passed;
    else { ++failed; console.log(`FAILED Break, run again: ${difference}`); }
  }
  if (scenario.runs) {
    let difference = '';
    for (let run = 0; run < scenario.runs && difference === ''; ++run) {
      await page.keyboard.press('Control+Backslash');
      await page.waitForFunction(() => document.getElementById('status').textContent.includes('ended'));
      await page.click('#again');
      const until = Date.now() + 10000;
      do {
        const shown = await ReadScreen(page);
        difference = Difference(title.screen, shown) || (shown.status === '' ? '' : `the status says "${shown.status}"`);
        if (difference !== '') await page.waitForTimeout(20);
      } while (difference !== '' && Date.now() < until);
    }
    // Collected, every program but the one that runs now.
    let live = 0;
    for (let round = 0; round < 20; ++round) {
      await page.evaluate(() => window.gc());
      await page.waitForTimeout(50);
      live = await page.evaluate(() => window.liveInstances);
      if (live <= 1) break;
    }
    if (difference === '' && live <= 1) ++passed;
    else { ++failed; console.log(`FAILED ${scenario.name}: ${difference || `${live} programs still held after ${scenario.runs} runs`}`); }
  }
  const refused = await page.evaluate(() => window.refused);
  if (refused.length === 0) ++passed;
  else { ++failed; console.log(`FAILED ${scenario.name}: the page's policy refused ${refused.join('; ')}`); }
  if (scenario.letGo !== undefined) {
    // The page has let the rest of the body go (the server's connection closed), having read
    // little more than what it holds: at most one read of the stream, which brings up to what the
    // browser's pipe holds (2 MiB). What the server sent says nothing more: the sockets and the
    // browser's network side buffer tens of MiB ahead of the page, more under load.
    const until = Date.now() + 10000;
    while (letGo[scenario.name] === undefined && Date.now() < until) await page.waitForTimeout(20);
    const sent = letGo[scenario.name];
    const [taken] = await page.evaluate(() => window.tokosPage.host.record.taken);
    if (sent !== undefined && taken <= scenario.letGo + (4 << 20)) ++passed;
    else { ++failed; console.log(`FAILED ${scenario.name}: the body was ${sent === undefined ? 'never let go' : `let go after the page read ${taken} bytes`}`); }
  }
  if (scenario.bells) {
    // Fewer had sounded when the next program's line showed; all of them sound.
    const until = Date.now() + 20000;
    let { tones } = await ReadScreen(page);
    while (tones < scenario.bells && Date.now() < until) {
      await page.waitForTimeout(20);
      ({ tones } = await ReadScreen(page));
    }
    if (scenario.tonesShown < scenario.bells && tones === scenario.bells) ++passed;
    else { ++failed; console.log(`FAILED ${scenario.name}: ${scenario.tonesShown} of ${scenario.bells} tones sounded before the next program's line, ${tones} in all`); }
  }
  if (scenario.tone) {
    const { tones } = await ReadScreen(page);
    if (tones > 0) ++passed;
    else { ++failed; console.log(`FAILED ${scenario.name}: no tone was sounded`); }
  }
  await context.close();
}

try {
  for (const scenario of scenarios) if (!args.only || scenario.name === args.only) await Play(scenario);
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
