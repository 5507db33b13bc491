'use strict';
// The page's host: the 80 x 25 terminal (xterm.js), the keys typed into it, the break, the tones,
// and the hand-over from one program of the set to the next, each a WebAssembly program built on
// the same runtime, whose imports (src/platform/web/host_imports.js) call the methods below.
(function () {
  const kColumns = 80;
  const kRows = 25;
  const kBreakByte = 0x1c;  // Ctrl-\, the break, as at the terminal: never a key
  // What a program that is done waits for: a promise of its own, which nothing else holds, so
  // that the program goes with it (one shared promise would keep every program that ever waited
  // on it).
  const NoAnswer = () => new Promise(() => {});

  // The failure table of the hand-over, for what a fetch can meet.
  const kNoSuchFile = 53;
  const kAccessDenied = 75;
  const kNotReady = 71;
  const kDataError = 72;
  const kPlatformError = 51;
  const kBadModule = 206;
  const kTooBigForMemory = 258;

  function StatusNumber(status) {
    if (status === 404 || status === 410) return kNoSuchFile;
    if (status === 401 || status === 403) return kAccessDenied;
    if (status === 503) return kNotReady;
    if (status >= 500 && status <= 599) return kDataError;
    return kPlatformError;
  }

  // A file name is bytes: each kept as it is in the path, or escaped.
  function PathOf(name) {
    let path = '';
    for (const byte of name) {
      const c = String.fromCharCode(byte);
      path += /[A-Za-z0-9\-._~/]/.test(c) ? c : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
    }
    return path;
  }

  // The next program's loader defines TokosProgram, the factory of its module: its own, never the
  // page's global one of the introduction.
  function FactoryOf(loader) {
    const text = new TextDecoder('utf-8', { fatal: true }).decode(loader);
    // eslint-disable-next-line no-new-func
    return new Function('var TokosProgram;\n' + text +
      '\n;return typeof TokosProgram === "function" ? TokosProgram : null;')();
  }

  // The body of the next program's file, read forward only and held only as far as asked: its
  // first bytes, and of a body read to its end the last ones. The numbers are the failure
  // table's: a body that breaks off is 72, one the page has no memory for 258.
  class ModuleBody {
    constructor(response) {
      this.reader = response.body === null ? null : response.body.getReader();
      // The size the answer gives, unless the body comes encoded (then that is not its size).
      const length = response.headers.get('Content-Length');
      const encoded = (response.headers.get('Content-Encoding') || 'identity') !== 'identity';
      this.size = !encoded && /^[0-9]+$/.test(length || '') ? Number(length) : -1;
      this.ended = this.reader === null;
      if (this.ended) this.size = 0;
      this.received = 0;
      this.head = new Uint8Array(0);  // the first bytes
      this.over = null;               // what the last piece brought beyond them
      this.tail = new Uint8Array(0);  // the last bytes, of a body read to its end
      this.tailAt = 0;
    }

    // The next piece of the body, or null at its end.
    async Next() {
      const { done, value } = await this.reader.read();
      if (done) {
        this.ended = true;
        this.size = this.received;  // the true size, whatever the answer said
        return null;
      }
      this.received += value.length;
      return value;
    }

    async Hold(count) {
      const want = this.size >= 0 ? Math.min(count, this.size) : count;
      if (want <= this.head.length) return 0;
      let head;
      try {
        head = new Uint8Array(want);
      } catch (failure) {
        return kTooBigForMemory;
      }
      head.set(this.head);
      let have = this.head.length;
      let piece = this.over;
      this.over = null;
      try {
        while (have < want) {
          if (piece === null) piece = this.ended ? null : await this.Next();
          if (piece === null) break;
          const taken = Math.min(piece.length, want - have);
          head.set(piece.subarray(0, taken), have);
          have += taken;
          piece = taken < piece.length ? piece.subarray(taken) : null;
        }
      } catch (failure) {
        return kDataError;  // the body broke off
      }
      this.over = piece;
      this.head = have === want ? head : head.slice(0, have);
      return 0;
    }

    async ToEnd(keep, most) {
      if (this.size > most) return kTooBigForMemory;
      const pieces = [];
      let kept = 0;
      const Keep = (piece) => {
        pieces.push(piece);
        kept += piece.length;
        while (kept - pieces[0].length >= keep) kept -= pieces.shift().length;
      };
      if (this.over !== null) Keep(this.over);
      this.over = null;
      try {
        while (!this.ended) {
          if (this.received > most) return kTooBigForMemory;
          const piece = await this.Next();
          if (piece !== null) Keep(piece);
        }
      } catch (failure) {
        return kDataError;
      }
      if (this.received > most) return kTooBigForMemory;
      try {
        this.tail = new Uint8Array(kept);
      } catch (failure) {
        return kTooBigForMemory;
      }
      let at = 0;
      for (const piece of pieces) {
        this.tail.set(piece, at);
        at += piece.length;
      }
      this.tailAt = this.received - kept;
      return 0;
    }

    // Bytes from `offset` into `into`, as many as are held there: how many.
    Read(offset, into) {
      for (const [part, at] of [[this.head, 0], [this.tail, this.tailAt]]) {
        if (offset >= at && offset < at + part.length) {
          const piece = part.subarray(offset - at, Math.min(part.length, offset - at + into.length));
          into.set(piece);
          return piece.length;
        }
      }
      return 0;
    }
    // Held first bytes from `at`, as they are: the next program's parts.
    View(at, count) {
      if (at + count > this.head.length) throw new RangeError('those bytes are not held');
      return this.head.subarray(at, at + count);
    }
    Cancel() {
      if (!this.ended) this.reader.cancel().catch(() => {});
      this.ended = true;
      this.head = this.tail = new Uint8Array(0);
      this.over = null;
    }
  }

  class Host {
    constructor(term, page) {
      this.term = term;
      this.page = page;
      this.typed = [];           // bytes typed and not yet taken, oldest first
      this.breakMade = false;
      this.waking = null;        // resolves the wait a program sleeps in
      this.timer = 0;
      this.keyTyped = false;
      this.context = null;
      this.sounding = new Set();
      this.body = null;          // the body of the next program's file, as far as it is held
      this.next = null;          // the next program, instantiated, its main not yet called
      this.handedOver = null;    // the state for the next program
      this.coprocessor = new URLSearchParams(location.search).get('87');
      // What the tests and the bench read: every tone, every frame drawn, when each program
      // started and first wrote, how much of each body was read before it was let go.
      this.record = { tones: 0, frames: [], programs: [], firstWrites: [], taken: [] };
    }

    // From the terminal: the bytes of each key, and the break taken out of them.
    Typed(data) {
      for (const byte of new TextEncoder().encode(data)) {
        if (byte === kBreakByte) this.breakMade = true;
        else this.typed.push(byte);
      }
      if (!this.keyTyped) {
        this.keyTyped = true;
        // Browsers let a page sound only after a key; made after the echo is drawn, it does not
        // delay it.
        requestAnimationFrame(() => setTimeout(() => this.Audio(), 0));
      }
      this.Wake();
    }
    Break() {
      this.breakMade = true;
      this.Wake();
    }
    Wake() {
      if (this.waking === null) return;
      const wake = this.waking;
      this.waking = null;
      clearTimeout(this.timer);
      wake(0);
    }

    // For the programs (host_imports.js).
    write(bytes) {
      const program = this.record.programs.length;
      if (this.record.firstWrites.length < program) this.record.firstWrites.push(performance.now());
      this.term.write(bytes, () => {
        requestAnimationFrame(() => this.record.frames.push({ program, at: performance.now() }));
      });
    }
    takeByte() { return this.typed.length > 0 ? this.typed.shift() : -1; }
    takeBreak() {
      const made = this.breakMade;
      this.breakMade = false;
      return made ? 1 : 0;
    }
    discardTyped() { this.typed.length = 0; }
    wait(milliseconds) {
      return new Promise((resolve) => {
        this.waking = resolve;
        if (milliseconds >= 0) this.timer = setTimeout(() => this.Wake(), milliseconds);
      });
    }
    sleep(milliseconds) { return new Promise((resolve) => setTimeout(() => resolve(0), milliseconds)); }
    setting87() { return this.coprocessor; }

    Audio() {
      if (this.context === null && this.keyTyped && typeof AudioContext === 'function') {
        this.context = new AudioContext();
      }
      return this.context;
    }
    tone(hertz, milliseconds) {
      this.record.tones += 1;
      const audio = this.Audio();
      if (audio === null) return;
      // A square wave, as a speaker driven by a timer makes.
      const oscillator = audio.createOscillator();
      const gain = audio.createGain();
      oscillator.type = 'square';
      oscillator.frequency.value = hertz;
      gain.gain.value = 0.06;
      oscillator.connect(gain).connect(audio.destination);
      const now = audio.currentTime;
      oscillator.start(now);
      oscillator.stop(now + milliseconds / 1000);
      this.sounding.add(oscillator);
      oscillator.onended = () => this.sounding.delete(oscillator);
    }
    silence() {
      for (const oscillator of this.sounding) oscillator.stop();
      this.sounding.clear();
    }

    // The next program's file from the page's folder, asked for: 0 once its answer has begun, or
    // the number of the failure. Its body is held only as far as the checks then ask.
    async fetchModule(name) {
      this.Release();
      const url = new URL(PathOf(name), document.baseURI);
      // The page reads the files of its own site only.
      if (url.origin !== location.origin) return kAccessDenied;
      let response;
      try {
        response = await fetch(url, { cache: 'no-cache', credentials: 'same-origin' });
      } catch (failure) {
        return kNotReady;  // no answer: no network, no server
      }
      // A server answers a folder by sending the browser on to the folder's own address.
      if (response.redirected && new URL(response.url).pathname.endsWith('/')) {
        response.body?.cancel();
        return kAccessDenied;
      }
      if (!response.ok) {
        response.body?.cancel();
        return StatusNumber(response.status);
      }
      this.body = new ModuleBody(response);
      return 0;
    }
    fetchHold(count) { return this.body.Hold(count); }
    fetchToEnd(keep, most) { return this.body.ToEnd(keep, most); }
    fetchedSize() { return this.body === null ? -1 : this.body.size; }
    fetchedRead(offset, into) { return this.body === null ? 0 : this.body.Read(offset, into); }
    // The rest of the body is not wanted: its connection is let go, and what is held with it.
    Release() {
      if (this.body !== null) this.record.taken.push(this.body.received);
      this.body?.Cancel();
      this.body = null;
    }

    // The next program made ready from the fetched bytes: its loader evaluated, its wasm compiled
    // and instantiated, its constructors run, main not yet called. 0, or 206.
    async prepareNext(loaderAt, loaderSize, wasmAt, wasmSize) {
      try {
        const loader = this.body.View(loaderAt, loaderSize);
        const wasm = this.body.View(wasmAt, wasmSize);
        this.Release();
        const factory = FactoryOf(loader);
        if (factory === null) return kBadModule;
        const compiled = await WebAssembly.compile(wasm);
        this.next = await this.page.Instantiate(factory, compiled);
        return 0;
      } catch (failure) {
        console.warn('the next program could not be made ready:', failure);
        return kBadModule;
      }
    }
    // The program that calls this lets go: the prepared one starts with the state, once the
    // caller's stack is unwound.
    handOver(state) {
      const next = this.next;
      this.next = null;
      this.handedOver = state.length > 0 ? state : null;
      setTimeout(() => this.page.RunMain(next), 0);
      return NoAnswer();
    }
    end(status) {
      this.Release();
      this.page.Ended(status);
      return NoAnswer();
    }
  }

  class Page {
    constructor() {
      this.box = document.getElementById('box');
      this.bar = document.getElementById('bar');
      this.hint = document.getElementById('hint');
      this.breakButton = document.getElementById('break');
      this.status = document.getElementById('status');
      this.again = document.getElementById('again');
      this.term = new Terminal({
        cols: kColumns,
        rows: kRows,
        fontFamily: '"DejaVu Sans Mono"',
        fontSize: 16,
        lineHeight: 1,
        scrollback: 0,
        cursorBlink: false,
        drawBoldTextInBrightColors: false,
        // Attribute 7 exactly: light grey on black, whatever the palette's defaults are.
        theme: {
          background: '#000000', foreground: '#aaaaaa', black: '#000000', white: '#aaaaaa',
          cursor: '#aaaaaa', cursorAccent: '#000000', selectionBackground: '#555555',
        },
      });
      this.host = new Host(this.term, this);
      this.term.onData((data) => this.host.Typed(data));
      this.breakButton.addEventListener('click', () => {
        this.host.Break();
        this.term.focus();
      });
      this.again.addEventListener('click', () => {
        this.Start();
        this.term.focus();
      });
      window.addEventListener('resize', () => this.Fit());
      window.tokosPage = this;
    }

    async Open(early) {
      // The introduction is instantiated while the terminal opens; its main runs once it is open.
      const intro = this.Instantiated();
      await document.fonts.load('16px "DejaVu Sans Mono"');
      // Opened at the size that fits, so that the first frame is drawn once.
      this.term.options.fontSize = this.SizeToFit();
      this.term.open(this.box);
      this.Fit();
      this.term.focus();
      await this.Start(intro, early.Stop());
    }

    // The font size at which 80 x 25 cells of the font fill the window, measured before the
    // terminal is there.
    SizeToFit() {
      const probe = document.createElement('span');
      probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;line-height:normal;' +
        'font:16px "DejaVu Sans Mono"';
      probe.textContent = 'W'.repeat(kColumns);
      document.body.appendChild(probe);
      const { width, height } = probe.getBoundingClientRect();
      probe.remove();
      const scale = Math.min((window.innerWidth - 16) / width,
        (window.innerHeight - this.bar.offsetHeight - 16) / (height * kRows));
      return Math.max(6, Math.floor(16 * scale * 4) / 4);
    }

    // The box fills the window as far as it can, always 80 x 25 cells: the font grows or shrinks
    // with it. Cells grow with the font in whole pixels, so a second look may take a step back.
    Fit() {
      const screen = this.box.querySelector('.xterm-screen');
      if (screen === null) return;
      for (let round = 0; round < 2; ++round) {
        const width = window.innerWidth - 16;
        const height = window.innerHeight - this.bar.offsetHeight - 16;
        const scale = Math.min(width / screen.offsetWidth, height / screen.offsetHeight);
        if (round > 0 && scale >= 1) break;
        const size = Math.max(6, Math.floor(this.term.options.fontSize * scale * 4) / 4);
        if (size === this.term.options.fontSize) break;
        this.term.options.fontSize = size;
      }
    }

    Options(extra) {
      return Object.assign({
        tokosHost: this.host,
        noInitialRun: true,
        print: (text) => console.log(text),
        printErr: (text) => console.warn(text),
      }, extra);
    }

    // A next program's module: instantiated from what the host compiled, failing as a promise.
    Instantiate(factory, compiled) {
      return new Promise((resolve, reject) => {
        const options = this.Options({
          instantiateWasm: (imports, receive) => {
            WebAssembly.instantiate(compiled, ForThisBuild(imports, options))
              .then((instance) => receive(instance, compiled), reject);
            return {};
          },
          onAbort: (what) => reject(new Error(String(what))),
        });
        factory(options).then((module) => {
          module.onAbort = (what) => this.Failed(what);
          resolve(module);
        }, reject);
      });
    }

    // A fresh introduction, its main not yet called.
    Instantiated() {
      const options = this.Options({
        instantiateWasm: (imports, receive) => {
          kIntro.then((compiled) => WebAssembly.instantiate(compiled, ForThisBuild(imports, options))
            .then((instance) => receive(instance, compiled)))
            .catch((failure) => this.Failed(failure));
          return {};
        },
        onAbort: (what) => this.Failed(what),
      });
      return TokosProgram(options);
    }

    // `typed`: what was typed before the terminal was there, for the first run.
    async Start(instantiated = this.Instantiated(), typed = []) {
      this.Running();
      this.host.Release();
      Object.assign(this.host, { typed: [], breakMade: false, next: null, handedOver: null });
      for (const data of typed) this.host.Typed(data);
      let intro;
      try {
        intro = await instantiated;
      } catch (failure) {
        this.Failed(failure);
        return;
      }
      this.RunMain(intro);
    }

    RunMain(module) {
      this.host.record.programs.push(performance.now());
      MainForThisBuild(module);
      try {
        module.callMain([]);
      } catch (failure) {
        if (!(failure && failure.name === 'ExitStatus')) this.Failed(failure);
      }
    }

    Running() {
      this.hint.hidden = false;
      this.breakButton.hidden = false;
      this.status.textContent = '';
      this.again.hidden = true;
    }
    Ended(status) {
      this.hint.hidden = true;
      this.breakButton.hidden = true;
      this.status.textContent = 'The run has ended, exit status ' + status + '.';
      this.again.hidden = false;
    }
    Failed(what) {
      this.hint.hidden = true;
      this.breakButton.hidden = true;
      this.status.textContent = 'The program stopped: ' + String(what);
      this.again.hidden = false;
    }
  }

  // A build for JSPI in place of ASYNCIFY: each waiting import suspends the program, and main
  // runs as a promise. An ASYNCIFY build marks no import and has no such wrapping to do.
  const kJspi = typeof WebAssembly.Suspending === 'function';
  function ForThisBuild(imports, module) {
    if (!kJspi) return imports;
    // Every import module: their names are minified too.
    const wrapped = {};
    for (const [name, functions] of Object.entries(imports)) {
      wrapped[name] = {};
      for (const [field, f] of Object.entries(functions)) {
        const waits = typeof f === 'function' && f.tokosAsync === true;
        if (waits) module.tokosJspi = true;
        wrapped[name][field] = waits ? new WebAssembly.Suspending(f) : f;
      }
    }
    return wrapped;
  }

  // main, found by the body of the function that calls it: its export's name is minified.
  function MainForThisBuild(module) {
    if (!module.tokosJspi) return;
    const name = /\["asm"\]\["([^"]+)"\]/.exec(String(module._main));
    if (name) module._main = WebAssembly.promising(module.asm[name[1]]);
  }

  // What xterm.js sends for the keys that are no character.
  const kKeyBytes = {
    Enter: '\r', Backspace: '\x7f', Escape: '\x1b', Tab: '\t', ArrowUp: '\x1b[A', ArrowDown: '\x1b[B',
    ArrowRight: '\x1b[C', ArrowLeft: '\x1b[D', Home: '\x1b[H', End: '\x1b[F', Insert: '\x1b[2~',
    Delete: '\x1b[3~', PageUp: '\x1b[5~', PageDown: '\x1b[6~',
  };
  // The bytes a key sends, as the terminal would send them; null for a key this does not know.
  function KeyBytes(event) {
    const { key } = event;
    if (event.isComposing || event.metaKey || key === 'Dead') return null;
    const character = [...key].length === 1;
    if (event.ctrlKey && !event.altKey) {
      if (/^[a-z]$/i.test(key)) return String.fromCharCode(key.toUpperCase().charCodeAt(0) - 64);
      return { '\\': '\x1c', '[': '\x1b', ']': '\x1d' }[key] ?? null;
    }
    if (event.ctrlKey && event.altKey) return character ? key : null;  // AltGr
    if (key === 'Tab' && event.shiftKey) return '\x1b[Z';
    if (Object.hasOwn(kKeyBytes, key)) return kKeyBytes[key];
    return character ? (event.altKey ? '\x1b' : '') + key : null;
  }

  // Keys typed while the page loads, before its terminal is there to take them: kept, in order,
  // as the bytes the terminal would have sent, for the first program, as a terminal keeps keys
  // typed before a program reads them. A key typed at a button is the button's.
  class EarlyKeys {
    constructor() {
      this.typed = [];
      this.listener = (event) => {
        if (event.target !== document.body && event.target !== document.documentElement) return;
        const bytes = KeyBytes(event);
        if (bytes === null) return;
        event.preventDefault();
        this.typed.push(bytes);
      };
      document.addEventListener('keydown', this.listener);
    }
    // The terminal is there and takes the keys from now on: what was typed before it.
    Stop() {
      document.removeEventListener('keydown', this.listener);
      return this.typed.splice(0);
    }
  }
  const kEarly = new EarlyKeys();

  // The introduction compiles while the font loads and the terminal opens; Run again reuses it.
  // A server that does not send the wasm type gets the slower way.
  const kIntro = WebAssembly.compileStreaming(fetch('tokos-intro.wasm')).catch(() =>
    fetch('tokos-intro.wasm').then((response) => response.arrayBuffer()).then(WebAssembly.compile));
  kIntro.catch(() => {});  // a failure is reported when the run starts

  // The page itself, once the rest of it (xterm.js, the introduction's loader) is there.
  const Begin = () => new Page().Open(kEarly);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', Begin);
  else Begin();
})();
