// The imports a program of the set takes from the page's host (web/host.js), which every program
// built for the page shares: each is a call on Module.tokosHost. The waits return promises; with
// ASYNCIFY the stack unwinds into them, and a build for JSPI instead has the host wrap each import
// marked tokosAsync in WebAssembly.Suspending.
mergeInto(LibraryManager.library, {
  $tokosSuspend: function(start) {
#if ASYNCIFY
    return Asyncify.handleAsync(start);
#else
    return start();
#endif
  },

  tokos_host_write: function(bytes, count) {
    // xterm.js keeps the array until it has parsed it: a copy, never a view of the memory.
    Module['tokosHost'].write(HEAPU8.slice(bytes, bytes + count));
  },
  tokos_host_take_byte: function() { return Module['tokosHost'].takeByte(); },
  tokos_host_take_break: function() { return Module['tokosHost'].takeBreak(); },
  tokos_host_discard_typed: function() { Module['tokosHost'].discardTyped(); },
  tokos_host_tone: function(hertz, milliseconds) { Module['tokosHost'].tone(hertz, milliseconds); },
  tokos_host_silence: function() { Module['tokosHost'].silence(); },

  tokos_host_wait__deps: ['$tokosSuspend'],
  tokos_host_wait__postset: ASYNCIFY ? '' : '_tokos_host_wait.tokosAsync = true;',
  tokos_host_wait: function(milliseconds) {
    return tokosSuspend(function() { return Module['tokosHost'].wait(milliseconds); });
  },
  tokos_host_sleep__deps: ['$tokosSuspend'],
  tokos_host_sleep__postset: ASYNCIFY ? '' : '_tokos_host_sleep.tokosAsync = true;',
  tokos_host_sleep: function(milliseconds) {
    return tokosSuspend(function() { return Module['tokosHost'].sleep(milliseconds); });
  },

  // The setting of the page's address that says whether a coprocessor counts as present.
  tokos_host_setting_87: function(into, room) {
    var value = Module['tokosHost'].setting87();
    if (value === null) return -1;
    return stringToUTF8(value, into, room);
  },

  // The next program's file, fetched from the page's folder and held only as far as the checks
  // ask: 0, or the error number.
  tokos_host_fetch__deps: ['$tokosSuspend'],
  tokos_host_fetch__postset: ASYNCIFY ? '' : '_tokos_host_fetch.tokosAsync = true;',
  tokos_host_fetch: function(name, length) {
    var bytes = HEAPU8.slice(name, name + length);
    return tokosSuspend(function() { return Module['tokosHost'].fetchModule(bytes); });
  },
  tokos_host_fetch_hold__deps: ['$tokosSuspend'],
  tokos_host_fetch_hold__postset: ASYNCIFY ? '' : '_tokos_host_fetch_hold.tokosAsync = true;',
  tokos_host_fetch_hold: function(count) {
    return tokosSuspend(function() { return Module['tokosHost'].fetchHold(count); });
  },
  tokos_host_fetch_to_end__deps: ['$tokosSuspend'],
  tokos_host_fetch_to_end__postset: ASYNCIFY ? '' : '_tokos_host_fetch_to_end.tokosAsync = true;',
  tokos_host_fetch_to_end: function(keep, most) {
    return tokosSuspend(function() { return Module['tokosHost'].fetchToEnd(keep, most); });
  },
  tokos_host_fetched_size: function() { return Module['tokosHost'].fetchedSize(); },
  tokos_host_fetched_read: function(offset, into, count) {
    return Module['tokosHost'].fetchedRead(offset, HEAPU8.subarray(into, into + count));
  },

  // Compiles and instantiates the next program, its constructors run, main not yet: 0, or 206.
  tokos_host_prepare_next__deps: ['$tokosSuspend'],
  tokos_host_prepare_next__postset: ASYNCIFY ? '' : '_tokos_host_prepare_next.tokosAsync = true;',
  tokos_host_prepare_next: function(loader_at, loader_size, wasm_at, wasm_size) {
    return tokosSuspend(function() {
      return Module['tokosHost'].prepareNext(loader_at, loader_size, wasm_at, wasm_size);
    });
  },
  // Lets the prepared program go on with the state: this one never goes on.
  tokos_host_hand_over__deps: ['$tokosSuspend'],
  tokos_host_hand_over__postset: ASYNCIFY ? '' : '_tokos_host_hand_over.tokosAsync = true;',
  tokos_host_hand_over: function(state, size) {
    var bytes = HEAPU8.slice(state, state + size);
    return tokosSuspend(function() { return Module['tokosHost'].handOver(bytes); });
  },
  // The state the previous program left: its size, and once there is room for it, copied into
  // `into` and taken.
  tokos_host_take_hand_off: function(into, room) {
    var host = Module['tokosHost'];
    var state = host.handedOver;
    if (state === null) return -1;
    if (state.length <= room) {
      HEAPU8.set(state, into);
      host.handedOver = null;
    }
    return state.length;
  },
  // The run is over: the host says so beside the box; the program never goes on.
  tokos_host_end__deps: ['$tokosSuspend'],
  tokos_host_end__postset: ASYNCIFY ? '' : '_tokos_host_end.tokosAsync = true;',
  tokos_host_end: function(status) {
    return tokosSuspend(function() { return Module['tokosHost'].end(status); });
  },
});
