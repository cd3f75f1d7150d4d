// Preparing the task form of a ticket: the employee's Zeltra customers, the customer proposed for
// the ticket's company, and the form filled from the ticket and the choices remembered for its
// company or client.
// The list readers and the proposal are pure; the command asks Zeltra before it takes the Store
// lock and holds the lock only for its reads.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/config.h"
#include "connectors/template/template.h"
#include "connectors/zeltra/access.h"
#include "connectors/zeltra/form.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::connectors {

struct ZeltraCustomer {
  std::int64_t id = 0;
  std::string name;
  std::string phone;
  std::int64_t open_tasks = 0;
};

// Items without a readable number left out; sorted by lower-cased name, ties in reply order.
Result<std::vector<ZeltraCustomer>> zeltra_customers_map(std::string_view reply);
// GET of the employee's customer list.
Result<std::string> zeltra_customers_get(const ZeltraClient& client, std::int64_t employee, std::stop_token stop = {});

// The ticket's default form from the customer and contact remembered for its company or client;
// fails when no customer is remembered. Reads under the caller's Store lock.
Result<ZeltraForm> zeltra_form_from_ticket(store::Connection& conn, std::int64_t connector_id,
                                           const ZeltraConfig& config, const TaskSource& source);
// An RFC 3339 due time as local "%Y-%m-%d %H:%M"; empty when it does not read.
std::string zeltra_due_local(const std::optional<std::string>& due_text);
// The one customer whose name key scores highest against the company name or a mail domain.
std::optional<std::pair<std::int64_t, std::string>> zeltra_customer_suggest(const std::vector<ZeltraCustomer>& customers,
                                                                            std::string_view name,
                                                                            const std::vector<std::string>& domains);

struct ZeltraContact {
  std::int64_t id = 0;
  std::string label;
};
// The contact list reply: items of the root with "value" and "label" attributes.
Result<std::vector<ZeltraContact>> zeltra_contacts_read(std::string_view reply);
// The one contact whose label holds the client's name, else whose first word is a word of the
// address's local part.
std::optional<std::int64_t> zeltra_contact_suggest(const std::vector<ZeltraContact>& contacts,
                                                   std::string_view client_name, std::string_view client_email);

// ---- commands -----------------------------------------------------------------------------

Result<Json> zeltra_prepare(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id);
Result<Json> zeltra_contacts(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                             std::int64_t customer_id);
Result<Json> ticket_send_to_zeltra(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                   ZeltraForm form);

// Unix seconds as local "%Y-%m-%d %H:%M"; empty when no calendar date.
std::string format_local_datetime(std::int64_t unix_seconds);

}  // namespace torvelle::connectors
