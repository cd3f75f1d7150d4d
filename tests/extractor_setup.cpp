// Linked into every test and benchmark program: such a program cannot act as the extraction child
// itself, so every extraction it starts runs the built extractor.
#include "attachment_text/extractor.h"

namespace {

const bool kExtractorSet = [] {
  torvelle::attachment_text::set_default_extractor_executable(TORVELLE_BINARY_DIR "/torvelle-extract");
  return true;
}();

}  // namespace
