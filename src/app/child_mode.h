// The text-extraction child mode: the process reads one document of the kind named on its command
// line from standard input and writes the document's text to standard output. Every failure
// (no or unknown kind, a read error, no text, a write error) just ends with no further output;
// the exit code is always 0. Main thread only; nothing of the desktop shell is created.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "attachment_text/extract.h"

namespace torvelle::app {

inline constexpr std::string_view kExtractSwitch = "--quillmar-extract-text";

// The kind for its exact lower-case name ("pdf", "docx", "odt", "text").
std::optional<attachment_text::DocumentKind> document_kind_from_name(std::string_view name);

// True when argument 1 selects the child mode.
bool is_child_mode(int argc, char** argv);

// Runs the child mode over the given descriptors; returns the exit code (0).
int run_child_mode(int argc, char** argv, int in_fd = 0, int out_fd = 1);

}  // namespace torvelle::app
