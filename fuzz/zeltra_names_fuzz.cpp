// Date-times, upload names, file name keys and the deletion path on arbitrary text: none crashes;
// a date that reads is written in the one form and reads back unchanged; an upload name is never
// empty, at most 150 characters and free of path separators and the dropped characters; the
// deletion's file parameter never carries "&", "#", "/" or a blank, so it cannot add a parameter,
// cut the query or name another file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connectors/zeltra/files.h"
#include "connectors/zeltra/form.h"
#include "lib/unicode.h"

using namespace torvelle;
using namespace torvelle::connectors;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = unicode::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));

  if (auto d = zeltra_datetime_parse(text); d.ok() && !d->empty()) {
    if (d->size() != 19) std::abort();
    auto again = zeltra_datetime_parse(*d);
    if (!again.ok() || *again != *d) std::abort();
  }

  if (auto name = zeltra_upload_name(text); name.ok()) {
    if (name->empty() || unicode::char_count(*name) > 150) std::abort();
    if (name->find_first_of("/\\\"*:<>?^|") != std::string::npos) std::abort();
  }

  (void)zeltra_file_name_key(text);

  const auto half = text.size() / 2;
  ZeltraTaskFile file{text.substr(0, half), text.substr(half), {}};
  if (auto path = zeltra_unlink_path("12", file); path.ok()) {
    const std::string_view prefix = "php/unlink_attachments.php?id=12&file=";
    if (!path->starts_with(prefix)) std::abort();
    const std::string_view param = std::string_view(*path).substr(prefix.size());
    if (param.empty() || param.find_first_of("&#/ \t\r\n") != std::string_view::npos) std::abort();
  }
  return 0;
}
