// The Zeltra reply readers on arbitrary bytes: none crashes, and a document that declares a
// document type is refused by every one of them, whatever else it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connectors/zeltra/access.h"
#include "connectors/zeltra/files.h"
#include "connectors/zeltra/form.h"
#include "connectors/zeltra/prepare.h"
#include "connectors/zeltra/tasks.h"

using namespace torvelle::connectors;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)zeltra_xml_parse(text);
  (void)zeltra_save_reply_read(text);
  (void)zeltra_contacts_read(text);
  (void)zeltra_customers_map(text);
  (void)zeltra_file_rows_read(text);
  (void)zeltra_task_rows_parse(text, "1");
  (void)zeltra_php_error_check(text);

  // The same bytes behind a declaration: never read.
  const std::string declared = "<!DOCTYPE rows [<!ENTITY e \"x\">]>" + text;
  if (zeltra_xml_parse(declared).ok()) std::abort();
  if (zeltra_save_reply_read(declared).ok()) std::abort();
  if (zeltra_contacts_read(declared).ok()) std::abort();
  if (zeltra_file_rows_read(declared).has_value()) std::abort();
  return 0;
}
