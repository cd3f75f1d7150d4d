// Linked into every test program: a test program cannot act as the extraction child itself, so
// every extraction started from a test runs the built extractor.
#include "attachment_text/extractor.h"

namespace {

const bool kExtractorSet = [] {
  torvelle::attachment_text::set_default_extractor_executable(TORVELLE_BINARY_DIR "/torvelle-extract");
  return true;
}();

}  // namespace
