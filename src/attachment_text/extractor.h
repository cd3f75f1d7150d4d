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
#include <memory>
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

// The documents a child reads before a kept extractor replaces it, so that what a reader keeps
// between documents ends with its child as it did when a child lived for one call.
inline constexpr std::size_t kKeptChildDocuments = 256;

// run_text_extractor whose child outlives the call: the next call hands its documents to the
// same child, so a run of many small calls (a sync's batches) pays one start instead of one per
// call, and a start (loading the readers' libraries) costs more than most documents take to read.
// Everything else is as for run_text_extractor; a child found ended or answering unasked when a
// call begins is replaced before it gets a document, and one that has read kKeptChildDocuments
// documents is replaced too. The executable is looked up once, at the first document. One call at
// a time; the destructor ends the child as the end of a run_text_extractor call does.
class KeptExtractor {
 public:
  explicit KeptExtractor(ExtractorOptions options = {});
  ~KeptExtractor();
  KeptExtractor(const KeptExtractor&) = delete;
  KeptExtractor& operator=(const KeptExtractor&) = delete;

  std::vector<AttachmentText> run(std::vector<ExtractItem> items);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace torvelle::attachment_text
