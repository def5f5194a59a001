#pragma once

namespace morvelle::platform {

// Requests to end the program that come from outside its window: SIGTERM, SIGINT and SIGHUP on
// Linux; the console's Ctrl-C, Ctrl-Break, close, logoff and shutdown events on Windows. A handler
// only notes the request; the event loop asks for it and ends the program like Esc does.
// Installs the handlers; once, before the event loop runs.
void watch_end_requests();

// Whether a request came since the last call. A kind that was seen is handed back to the system's
// default, so a second request of the same kind while the program finishes ends it at once.
bool take_end_request();

// The program has saved what it had to and is about to end. A Windows console close, logoff or
// shutdown ends the process as soon as its handler returns, so the handler waits for this.
void end_requests_done();

} // namespace morvelle::platform
