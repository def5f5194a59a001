#pragma once

namespace morvelle::platform {

// Requests to end the program that come from outside its window: SIGTERM, SIGINT and SIGHUP on
// Linux; on Windows Ctrl-C, Ctrl-Break and closing the console, when the process has a console
// (logoff and shutdown reach a windowed program through its window only). A handler only notes
// the request; the program asks for it and ends the way it ends by itself.
// Installs the handlers; once, before the program's loop runs.
void watch_end_requests();

// Whether a request came since the last call. A kind that was seen is handed back to the system's
// default, so a second request of the same kind while the program finishes ends it at once.
bool take_end_request();

// The program has saved what it had to and is about to end. Closing a Windows console ends the
// process as soon as its handler returns, so the handler waits for this (a few seconds at most).
void end_requests_done();

} // namespace morvelle::platform
