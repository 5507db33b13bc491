#pragma once

#include <cstddef>

// What the page's host (web/host.js, through host_imports.js) does for a program of the set.
// The waits may suspend the program: ASYNCIFY unwinds its stack into them and back.
// The names are the imports' own, in the C style of emscripten's libraries.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
void tokos_host_write(const char* bytes, std::size_t count);
// A byte typed and not yet taken, or -1.
int tokos_host_take_byte();
// 1 when the break (Ctrl-\ or the Break button) was made since the last look.
int tokos_host_take_break();
void tokos_host_discard_typed();
void tokos_host_tone(int hertz, int milliseconds);
void tokos_host_silence();
// Until a byte is typed or a break made, or `milliseconds` pass (negative: no limit).
void tokos_host_wait(double milliseconds);
void tokos_host_sleep(double milliseconds);
// The value of 87 in the page's address, written into `into`; its length, or -1 without one.
int tokos_host_setting_87(char* into, int room);
// The file of that name from the page's folder, asked for: 0 once the answer has begun, or the
// error number of the failure. Nothing of its body is held yet.
int tokos_host_fetch(const char* name, std::size_t length);
// The first `count` bytes of the body held, or as many as there are: 0, or the number of the
// failure (a body that breaks off, or no memory for it).
int tokos_host_fetch_hold(double count);
// The body read to its end, of which the last `keep` bytes are held beside the first ones: 0,
// or the number of the failure (258 once it is longer than `most`).
int tokos_host_fetch_to_end(double keep, double most);
// The file's size, once the body has ended or the answer says it: -1 before.
double tokos_host_fetched_size();
// Up to `count` bytes from `offset` of the fetched file, of what is held: how many.
int tokos_host_fetched_read(double offset, void* into, std::size_t count);
// The next program made ready from the fetched file's bytes at these places: 0, or 206.
int tokos_host_prepare_next(double loader_at, double loader_size, double wasm_at, double wasm_size);
void tokos_host_hand_over(const void* state, std::size_t size);
int tokos_host_take_hand_off(void* into, std::size_t room);
void tokos_host_end(int status);
}
// NOLINTEND(readability-identifier-naming)
