// The text-extraction child mode: the process reads one document of the kind named on its command
// line from standard input and writes the document's text to standard output. Every failure
// (no or unknown kind, a read error, no text, a write error) just ends with no further output;
// the exit code is always 0. With the word "batch" instead of a kind it reads framed requests
// until its input ends and answers each in turn (attachment_text/frames.h); a request that breaks
// the framing ends it. Every entry point checks for it first thing in main(), before any
// other start-up, so a child costs no more than loading the executable. Main thread only;
// nothing of the desktop shell is created, no data directory, database or setting is touched.
#pragma once

#include <string_view>

namespace torvelle::app {

inline constexpr std::string_view kExtractSwitch = "--quillmar-extract-text";

// True when argument 1 selects the child mode.
bool is_child_mode(int argc, char** argv);

// Caps the process's address space at 2 GiB beyond what it has mapped on entry (not under
// sanitizers, which reserve far more) and turns core files off, so a runaway parser ends only
// this process and leaves nothing behind.
void limit_child_resources();

// Runs the child mode over the given descriptors; returns the exit code (0). The resource limits
// are the caller's (limit_child_resources), so tests can run it in-process.
int run_child_mode(int argc, char** argv, int in_fd = 0, int out_fd = 1);

}  // namespace torvelle::app
