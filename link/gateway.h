// The built-in text web gateway: what the modem reaches when it dials "builtin". Each call is one
// gateway_session with a worker thread of its own that plays a line-oriented terminal service (banner, menu,
// line editor with echo, pager with numbered links and a back history) and fetches web pages, encyclopedia
// articles, a web search and the local Hall of Fame page as plain ASCII text.
//
// The modem side (gateway_open, gateway_put_input, gateway_take_output, gateway_finished, gateway_close) runs
// on the main thread and never waits for the worker. A session has two references, the modem's and the
// worker's; whichever side drops the last one frees the session, so after gateway_close the modem must not
// touch the session again.
#pragma once

#include <cstddef>
#include <cstdint>

struct gateway_session;

// Sets the path of hall_of_fame.txt that the "Handheld High Scores" page shows. Null, or a path of more than
// 1,099 characters (cut, it would name another file), gives "": the page then shows the built-in text. Called
// once at start-up on the main thread, before any session exists.
void gateway_set_hof_file(const char *path);

// Sets the folder whose regular files a typed "file://" address may open (the program's own data folder); any
// other file, also one reached through ".." or a link, is refused with a message on the terminal. Null, "", or
// a path of 4,096 characters or more gives none: every typed file address is refused. The Hall of Fame page is
// read whatever this says. Called once at start-up on the main thread, before any session exists.
void gateway_set_local_folder(const char *folder);

// Opens a session of `cols` x `rows` characters (a column count below 9 becomes 31, a row count below 3 becomes
// 9) and starts its worker, which at once writes the banner and the menu to the output. Returns null when the
// worker cannot be started. Main thread only.
gateway_session *gateway_open(int cols, int rows);

// Hands `count` bytes typed on the console to the worker (kept until the worker takes them).
void gateway_put_input(gateway_session *session, const uint8_t *bytes, size_t count);

// Moves up to `size` bytes of the worker's output into `buffer`, oldest first; returns how many.
size_t gateway_take_output(gateway_session *session, uint8_t *buffer, size_t size);

// 1 once the user has said goodbye and every byte of output has been taken, else 0. The modem then closes its
// side.
int gateway_finished(gateway_session *session);

// The modem's side hangs up: asks the worker to stop (it notices within 10 ms when idle, or after the fetch under
// way) and drops the modem's reference. Never waits. A null session does nothing. The session may be freed by
// this call or later by the worker; the caller forgets it.
void gateway_close(gateway_session *session);

// Drops one reference; the call that drops the last one frees the session. gateway_close calls it for the
// modem's reference and the worker for its own; the modem itself never needs it.
void gateway_release(gateway_session *session);
