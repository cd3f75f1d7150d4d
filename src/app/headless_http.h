// The test transport of torvelle-headless (`torvelle-headless --http`): the core with the same
// setup as the desktop program, reached by a browser over HTTP on 127.0.0.1 instead of a web
// view. Linked into torvelle-headless only; the desktop program never carries it.
//
// On a free port it serves the embedded front end (the desktop scheme's lookup, content types
// and policy header) and answers
//   POST /invoke   {"cmd": name, "args": {...}, "window": "main"|"panel"}
//                  → {"ok": true, "value": <result>} or {"ok": false, "value": <message>}
//   GET  /events?window=main&token=…   a text/event-stream of {"event", "payload"} messages
// Every call and the event stream need the token (the header "Authorization: Bearer <token>",
// or for the stream, which a browser opens without headers, the query's `token`). Any request
// whose Host is not the server's own address, or whose Origin is present and another, is refused
// with 403: pages of any web site can reach loopback, and this keeps them out.
//
// Standard output, one JSON object a line: first {"http": "http://127.0.0.1:<port>/", "token":
// "<64 hex digits>"}; then {"opened": url} for each address the page opens and
// {"notification": {...}} for desktop notifications. Standard input fills the dialog queue: each
// line {"dialog": answer} is the answer of the next file, save or message dialog (a path, a list
// of paths, a button label, or null for cancelled); a dialog with the queue empty is cancelled.
// The end of the input ends the program with 0.
#pragma once

namespace torvelle::app {

// Runs the whole program in this mode; returns the exit code (101 when the start fails).
int run_http_headless();

}  // namespace torvelle::app
