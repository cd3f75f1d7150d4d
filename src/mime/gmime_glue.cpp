// GMime set-up: process-wide initialisation and the shared options.
#include "mime/gmime_glue.h"

#include <mutex>

#include "lib/unicode.h"

namespace torvelle::mime::detail {
namespace {

struct Globals {
  GMimeParserOptions* parser = nullptr;
  GMimeFormatOptions* unix_format = nullptr;
  GMimeFormatOptions* dos_format = nullptr;
};

Globals& globals() {
  static std::once_flag once;
  static Globals g;
  std::call_once(once, [] {
    g_mime_init();
    g.parser = g_mime_parser_options_new();
    g_mime_parser_options_set_address_compliance_mode(g.parser, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(g.parser, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_rfc2047_compliance_mode(g.parser, GMIME_RFC_COMPLIANCE_LOOSE);
    // Unlabelled 8-bit header text: UTF-8 when it decodes, else the Western legacy charset that
    // most such senders use. GMime copies the list.
    const char* fallback[] = {"utf-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(g.parser, fallback);
    g.unix_format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(g.unix_format, GMIME_NEWLINE_FORMAT_UNIX);
    g.dos_format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(g.dos_format, GMIME_NEWLINE_FORMAT_DOS);
  });
  return g;
}

}  // namespace

GMimeParserOptions* parser_options() { return globals().parser; }

GMimeFormatOptions* format_options(bool crlf) {
  return crlf ? globals().dos_format : globals().unix_format;
}

GMimeMessage* parse_gmime_message(std::string_view raw) {
  GMimeParserOptions* options = parser_options();
  // The memory stream copies the bytes; the parsed objects never point into `raw`.
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  return g_mime_parser_construct_message(parser.get(), options);
}

void append_addresses(InternetAddressList* list, std::vector<Address>& out, int depth) {
  if (list == nullptr) return;
  const int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
      Address a;
      a.name = std::string(unicode::trim(utf8(internet_address_get_name(ia))));
      a.addr = utf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
      out.push_back(std::move(a));
    } else if (INTERNET_ADDRESS_IS_GROUP(ia) && depth < 4) {
      append_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out, depth + 1);
    }
  }
}

std::string utf8(const char* s) {
  if (s == nullptr) return {};
  std::string_view v(s);
  if (unicode::is_valid_utf8(v)) return std::string(v);
  return unicode::to_valid_utf8(v);
}

}  // namespace torvelle::mime::detail
