// Access to a Zeltra system: the connector loaded for one operation (configuration, password and
// the remembered task customers, read anew every time; nothing of Zeltra's data is kept between
// operations), the requests below its base address, the reader of its XML replies and the lookup
// of the configured employee.
// The XML reader never reads a document type declaration: a reply that holds one is refused
// whole, so no entity of a reply can name a file or another server.
// Stateless; any thread. Requests block their caller until the reply, a failure or `stop`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/records.h"
#include "lib/error.h"

namespace pugi {
class xml_node;
class xml_document;
}  // namespace pugi
namespace torvelle::store {
class Store;
}

namespace torvelle::connectors {

// The loaded connection of one operation.
using ZeltraClient = ZeltraConnector;

// Field name (an element's local name) to its text, untrimmed.
using ZeltraFields = std::map<std::string, std::string, std::less<>>;

struct ZeltraItem {
  std::string id;
  ZeltraFields fields;
};

struct ZeltraEmployee {
  std::int64_t number = 0;
  std::string name;
};

struct ZeltraLoaded {
  ConnectorRow row;
  ZeltraClient client;
};

// Blocking: takes the Store lock twice, each time for one read, never across a request.
Result<ZeltraLoaded> zeltra_connector_load(store::Store& store, std::int64_t connector_id);

// ---- requests -----------------------------------------------------------------------------

// The reply body, or the request's message naming the step by `label`.
Result<std::string> zeltra_call(const ZeltraClient& client, std::string_view method, std::string_view path,
                                std::string_view label, const std::optional<std::string>& form = std::nullopt,
                                std::stop_token stop = {});

// ---- XML replies --------------------------------------------------------------------------

// Leading byte-order marks skipped, white space trimmed, parsed; a document type declaration or
// any parse failure is none.
std::optional<std::string> zeltra_xml_load(std::string_view text, pugi::xml_document& doc);
// The element's name without its namespace prefix.
std::string_view xml_local_name(const pugi::xml_node& node);
// The content of the element's first child when that is text or CDATA, else empty.
std::string xml_first_text(const pugi::xml_node& node);
// The run of text and CDATA children at the start of the element, joined.
std::string xml_leading_text(const pugi::xml_node& node);
// Every piece of text below the element, in document order.
std::string xml_all_text(const pugi::xml_node& node);

// The `item` children of the root, in order.
Result<std::vector<ZeltraItem>> zeltra_xml_parse(std::string_view text);
AppError zeltra_not_xml_error();

// Trimmed text of a field; empty when missing.
std::string zeltra_field(const ZeltraFields& fields, std::string_view name);
// Decimal with an optional sign; none for anything else or an overflow.
std::optional<std::int64_t> zeltra_int_strict(std::string_view text);
// The strict reading of the trimmed text, 0 when it fails.
std::int64_t zeltra_int_lenient(std::string_view text);

// ---- employees ----------------------------------------------------------------------------

Result<ZeltraEmployee> zeltra_employees_get(const ZeltraClient& client, std::stop_token stop = {});
// The configured number, or the one found by the login (asked again on every call).
Result<std::int64_t> zeltra_employee_id(const ZeltraClient& client, std::stop_token stop = {});

}  // namespace torvelle::connectors
