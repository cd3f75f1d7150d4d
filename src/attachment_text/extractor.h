// run_text_extractor: the parent side of text extraction. Plain text is converted in this
// process; the PDF, DOCX and ODT documents of one call are handed to one child process (the
// extractor executable with "--quillmar-extract-text batch"), one after another in framed
// requests on its standard input, their answers read back from its standard output
// (attachment_text/frames.h). The child's standard error goes to the null device and it inherits
// no other descriptor of this process (no database, socket or listener). Each document has the
// time limit to itself; a child that overruns it, dies or breaks the framing is killed, that
// document gives no text and the call's later documents go to a fresh child. Failures are
// silent: an item without text is dropped.
// Blocks for up to the time limit per document: call it from a thread that may block (a blocking
// worker), never from an asynchronous worker or the UI thread. Separate calls may run at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "attachment_text/extract.h"

namespace torvelle::attachment_text {

// One document to convert: its name is carried through unchanged.
struct ExtractItem {
  std::string name;
  std::string data;
  DocumentKind kind = DocumentKind::Text;
};

struct AttachmentText {
  std::string name;
  std::string text;
  bool operator==(const AttachmentText&) const = default;
};

inline constexpr std::chrono::milliseconds kChildTimeLimit{20'000};
inline constexpr std::size_t kMaxChildOutput = 800'016;

struct ExtractorOptions {
  // The executable started for the documents of a call; none means default_extractor_executable().
  std::optional<std::filesystem::path> executable;
  std::chrono::milliseconds time_limit = kChildTimeLimit;
};

// The small extraction program installed beside the running executable ("torvelle-extract"),
// which starts in a few milliseconds; without it, the running executable itself, which enters
// the child mode too. None when neither can be found.
std::optional<std::filesystem::path> default_extractor_executable();

// Points every later default lookup of the process at this executable (test programs, which
// cannot act as the child themselves, use the built extractor).
void set_default_extractor_executable(std::filesystem::path path);

// The pairs of the items that gave text, in item order. Takes the items over and releases each
// one's bytes when it is done.
std::vector<AttachmentText> run_text_extractor(std::vector<ExtractItem> items, const ExtractorOptions& options = {});

}  // namespace torvelle::attachment_text
