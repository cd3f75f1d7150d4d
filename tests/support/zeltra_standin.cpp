/*
 * Answers HTTP requests from a small in-memory model of employees, customers and tasks. The server
 * hands a request to `answer`, which first looks for a scripted reply, then checks the sign-in,
 * then picks the endpoint by path and method. Tests fill and read the same model from their own
 * threads, so one mutex guards the model and the scripts. `tasks_list` and `task_save` do not lock
 * it themselves: they run while `answer` holds it.
 */
#include "support/zeltra_standin.h"

#include <algorithm>

#include "lib/base64.h"

namespace torvelle::test {

namespace {

// Has to match the suffix that `base_url` appends, or no request path would be recognised.
constexpr std::string_view kBase = "/zeltra/";

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "%41" into 4 * 16 + 1 = 65, the letter A. An escape that is cut short or has a non-hex
// digit, such as "%4" or "%zz", is copied literally.
std::string percent_decode(std::string_view s, bool plus_blank) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plus_blank) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The status is 200 even for replies that report an error inside the XML. The body is inserted
// unchanged, so callers escape their values first.
StandInReply xml(std::string body) {
  StandInReply r;
  r.status = 200;
  r.content_type = "text/xml";
  r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body;
  return r;
}

std::string el(const std::string& name, const std::string& value) {
  return "<" + name + ">" + xml_escape_text(value) + "</" + name + ">";
}

}  // namespace

// Works on one input character at a time, so the ampersand of an entity just written is not
// escaped again. Double quotes are covered because the result also goes into double-quoted
// attributes.
std::string xml_escape_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// "/zeltra/php/tasks_data.php?status=AKT" becomes "php/tasks_data.php". A target outside the base
// keeps its full path.
std::string zeltra_path_of(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  if (path.starts_with(kBase)) path = path.substr(kBase.size());
  return path;
}

// Splits at "&" and "=" before decoding, so an encoded "%26" stays part of its value. The last
// duplicate wins and a key without "=" gets an empty value: "a=1&b&a=2" gives a = "2" and b = "".
std::map<std::string, std::string> zeltra_form_decode(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      const std::string key = percent_decode(piece.substr(0, eq), true);
      // Without the npos check, `eq + 1` would wrap to 0 and the key would be returned as its own
      // value.
      out[key] = eq == std::string::npos ? std::string() : percent_decode(piece.substr(eq + 1), true);
    }
    start = end + 1;
  }
  return out;
}

ZeltraStandIn::ZeltraStandIn(std::string login, std::string password, bool tls)
    : server_(tls), login_(std::move(login)), password_(std::move(password)) {
  // Installed in the constructor body, when the members that `answer` reads are already built.
  server_.fallback([this](const StandInRequest& req) { return answer(req); });
}

void ZeltraStandIn::add_employee(std::int64_t id, const std::string& login, const std::string& surname,
                                 const std::string& first) {
  std::lock_guard lock(mutex_);
  employees_.push_back({id, login, surname, first});
}

void ZeltraStandIn::add_customer(std::int64_t id, const std::string& symbol, const std::string& phone) {
  std::lock_guard lock(mutex_);
  customers_.push_back({id, symbol, phone});
}

void ZeltraStandIn::add_contact(std::int64_t customer, std::int64_t id, const std::string& label) {
  std::lock_guard lock(mutex_);
  contacts_[customer].emplace_back(id, label);
}

std::string ZeltraStandIn::add_task(ZeltraTaskModel task) {
  std::lock_guard lock(mutex_);
  // Generated numbers start at 1001; a number given by the caller does not advance the counter.
  // Lookups stop at the first match, so callers keep their own numbers distinct.
  if (task.number.empty()) task.number = std::to_string(next_number_++);
  // An id of 0 means unset; the first task in an empty model gets 50000.
  if (task.id == 0) task.id = 50000 + static_cast<std::int64_t>(tasks_.size());
  tasks_.push_back(task);
  return task.number;
}

ZeltraTaskModel ZeltraStandIn::task(const std::string& number) const {
  std::lock_guard lock(mutex_);
  for (const auto& t : tasks_)
    if (t.number == number) return t;
  // An unknown number yields a default model, recognisable by its empty `number`; its status still
  // reads "WPR".
  return {};
}

std::vector<ZeltraTaskModel> ZeltraStandIn::tasks() const {
  std::lock_guard lock(mutex_);
  return tasks_;
}

// Changes the status alone; unlike the status endpoint it leaves `started` untouched. An unknown
// number changes nothing.
void ZeltraStandIn::set_status(const std::string& number, const std::string& status) {
  std::lock_guard lock(mutex_);
  for (auto& t : tasks_)
    if (t.number == number) t.status = status;
}

void ZeltraStandIn::script(const std::string& path, StandInReply reply, const std::string& method) {
  std::lock_guard lock(mutex_);
  scripted_[path].emplace_back(method, std::move(reply));
}

std::size_t ZeltraStandIn::count(const std::string& path) const {
  std::size_t n = 0;
  for (const auto& r : server_.requests())
    if (zeltra_path_of(r.target) == path) ++n;
  return n;
}

StandInReply ZeltraStandIn::answer(const StandInRequest& req) {
  const std::string path = zeltra_path_of(req.target);
  {
    // The inner block releases the mutex before it is locked again further down; std::mutex is not
    // recursive.
    std::lock_guard lock(mutex_);
    auto it = scripted_.find(path);
    // Only the front of the queue is considered. If it waits for a POST, a GET on that path goes
    // on to the model and the script stays queued. Scripted replies come before the sign-in check,
    // so they need no credentials.
    if (it != scripted_.end() && !it->second.empty() &&
        (it->second.front().first.empty() || it->second.front().first == req.method)) {
      StandInReply r = std::move(it->second.front().second);
      it->second.pop_front();
      return r;
    }
  }
  if (req.header("authorization") != "Basic " + base64_encode(login_ + ":" + password_)) {
    StandInReply r;
    r.status = 401;
    r.content_type = "text/html";
    r.body = "<html><body>Unauthorized</body></html>";
    return r;
  }
  const auto q = req.target.find('?');
  const auto query = zeltra_form_decode(q == std::string::npos ? std::string() : req.target.substr(q + 1));
  // Held until the reply is built, because the lookups below return pointers into `tasks_`.
  std::lock_guard lock(mutex_);
  if (path == "php/employees_data.php" && req.method == "GET") {
    std::string body = "<rows>";
    for (const auto& e : employees_)
      body += "<item id=\"" + std::to_string(e.id) + "\">" + el("id_bpra", std::to_string(e.id)) + el("login", e.login) +
              el("nazwisko", e.surname) + el("imie", e.first) + "</item>";
    return xml(body + "</rows>");
  }
  if (path == "php/customers_data.php" && req.method == "GET") {
    std::string body = "<rows>";
    for (const auto& c : customers_) {
      // Counts the customer's tasks in any state but ZAK: one each in WPR, AKT and ZAK gives 2.
      std::int64_t open = 0;
      for (const auto& t : tasks_)
        if (t.customer == c.id && t.status != "ZAK") ++open;
      body += "<item id=\"" + std::to_string(c.id) + "\">" + el("id_bkth", std::to_string(c.id)) +
              el("symbol", c.symbol) + el("telefon", c.phone) + el("licznik_zad_bkth", std::to_string(open)) +
              "</item>";
    }
    return xml(body + "</rows>");
  }
  if (path == "php/customer_contacts_data.php" && req.method == "GET") {
    std::string body = "<complete>";
    auto it = query.find("id_bkth");
    if (it != query.end()) {
      const auto found = contacts_.find(std::atoll(it->second.c_str()));
      if (found != contacts_.end())
        for (const auto& [id, label] : found->second)
          body += "<item value=\"" + std::to_string(id) + "\" label=\"" + xml_escape_text(label) + "\"/>";
    }
    return xml(body + "</complete>");
  }
  auto get = [&](const std::string& k) {
    auto it = query.find(k);
    return it == query.end() ? std::string() : it->second;
  };
  // Returns a pointer to the stored task, not a copy, so the endpoints can change the model
  // through it; null when no number matches.
  auto find_number = [&](const std::string& number) -> ZeltraTaskModel* {
    for (auto& t : tasks_)
      if (t.number == number) return &t;
    return nullptr;
  };
  auto find_id = [&](const std::string& id) -> ZeltraTaskModel* {
    for (auto& t : tasks_)
      if (std::to_string(t.id) == id) return &t;
    return nullptr;
  };
  if (path == "php/tasks_data.php" && req.method == "GET") return tasks_list(query);
  if (path == "php/task_data.php" && req.method == "POST" && query.count("editing")) return task_save(req.body);
  // `id` carries the task number here, while `tasks_list` uses the internal id as the item id.
  if (path == "php/task_data.php" && req.method == "GET") {
    ZeltraTaskModel* t = find_number(get("id"));
    if (!t) return xml("<data/>");
    std::string body = "<data><item id=\"" + t->number + "\">" + el("id_bzad", t->number) + el("status", t->status) +
                       el("nazwa", t->title) + el("data_wprow", t->entered);
    // Skips the keys written from the model just above, so a saved copy cannot appear twice, and
    // the edit marker, whose "!" is not allowed in an XML element name.
    for (const auto& [k, v] : t->fields)
      if (k != "id_bzad" && k != "status" && k != "nazwa" && k != "data_wprow" && k != "!nativeeditor_status")
        body += el(k, v);
    return xml(body + "</item></data>");
  }
  if (path == "php/change_task_status.php" && req.method == "GET") {
    ZeltraTaskModel* t = find_number(get("id_bzad"));
    if (!t) return xml("<rows/>");
    t->status = get("status");
    // Only the first move to AKT sets the start; a later one keeps it. The fixed time makes
    // replies predictable.
    if (t->status == "AKT" && t->started.empty()) t->started = "2026-05-28 09:00:00";
    return xml("<rows><item id=\"" + t->number + "\"><status>" + t->status + "</status></item></rows>");
  }
  if (path == "php/update_finished_task.php" && req.method == "POST") {
    const auto form = zeltra_form_decode(req.body);
    ZeltraTaskModel* t = find_number(form.count("id_bzad") ? form.at("id_bzad") : "");
    if (t)
      for (const auto& [k, v] : form) t->fields[k] = v;
    // The answer is the same for an unknown task; a test has to look at the stored fields to see
    // whether the save took effect.
    return xml("<data>ok</data>");
  }
  if (path == "php/get_current_timestamp.php" && req.method == "GET")
    return xml("<rows><item><czas>2026-05-28 16:00:00</czas></item></rows>");
  if (path == "php/get_date_range_to_work_hours.php" && req.method == "GET")
    return xml("<rows><item><czas>" + std::string(get("data_od").empty() ? "00:00:00" : "07:00:00") +
               "</czas></item></rows>");
  if (path == "php/get_attachments.php" && req.method == "GET") {
    const std::string ids = get("id");
    ZeltraTaskModel* t = find_number(ids.substr(0, ids.find(',')));
    // `id` is a pair of number and internal id, such as "1001,50000", and both halves must belong
    // to the same task.
    if (!t || ids.substr(ids.find(',') + 1) != std::to_string(t->id)) return xml("<rows/>");
    std::string body = "<rows>";
    // Each cell joins name, path and byte size with "^": a five-byte a.txt of task 50000 gives
    // "a.txt^uploaded/50000/a.txt^5".
    for (const auto& [name, content] : t->files)
      body += "<row id=\"" + xml_escape_text(name) + "\"><cell>" + xml_escape_text(name) + "^uploaded/" +
              std::to_string(t->id) + "/" + xml_escape_text(name) + "^" + std::to_string(content.size()) +
              "</cell></row>";
    return xml(body + "</rows>");
  }
  if (path == "php/unlink_attachments.php" && req.method == "GET") {
    // Unlike the listing and upload endpoints, this one takes the internal id alone.
    ZeltraTaskModel* t = find_id(get("id"));
    if (t)
      std::erase_if(t->files, [&](const auto& f) { return f.first == get("file"); });
    return xml("<data/>");
  }
  if (path == "php/dhtmlxform_item_upload.php" && req.method == "POST") {
    const std::string ids = get("id");
    ZeltraTaskModel* t = find_number(ids.substr(0, ids.find(',')));
    // A refused upload still has HTTP status 200; the failure shows only in `state`.
    if (!t || req.files.size() != 1 || req.files[0].name != "file")
      return StandInReply::json(200, R"({"state":false,"extra":"no task or no file"})");
    const std::string name = req.files[0].filename;
    const std::string content = req.files[0].content;
    // Removing the old entry first makes a second upload under the same name replace the file.
    std::erase_if(t->files, [&](const auto& f) { return f.first == name; });
    t->files.emplace_back(name, content);
    return StandInReply::json(200, R"({"state":true,"name":")" + name + R"("})");
  }
  return StandInReply::json(404, "");
}

StandInReply ZeltraStandIn::tasks_list(const std::map<std::string, std::string>& query) {
  auto get = [&](const std::string& k) {
    auto it = query.find(k);
    return it == query.end() ? std::string() : it->second;
  };
  const std::string status = get("status");
  const std::int64_t customer = std::atoll(get("id_bkth").c_str());
  const std::int64_t employee = std::atoll(get("id_bpra").c_str());
  std::string body = "<rows>";
  for (const auto& t : tasks_) {
    if (t.status != status || t.employee != employee) continue;
    // A customer of -1 selects all customers. A missing parameter converts to 0 and so matches
    // only tasks whose customer is 0.
    if (customer != -1 && t.customer != customer) continue;
    std::string symbol;
    for (const auto& c : customers_)
      if (c.id == t.customer) symbol = c.symbol;
    body += "<item id=\"" + std::to_string(t.id) + "\">" + el("id", std::to_string(t.id)) + el("id_bzad", t.number) +
            el("status", t.status) + el("id_bkth", std::to_string(t.customer)) + el("symbol", symbol) +
            el("nazwa", t.title) + el("data_wprow", t.entered) +
            el("data_rozp", t.started.empty() ? "0000-00-00 00:00:00" : t.started) + "</item>";
  }
  return xml(body + "</rows>");
}

// The form names its row in `ids` and prefixes that row's fields with it: ids=1001 and
// 1001_nazwa=Test give the field nazwa = "Test". Keys without the prefix are dropped.
StandInReply ZeltraStandIn::task_save(const std::string& body) {
  const auto form = zeltra_form_decode(body);
  auto ids = form.find("ids");
  if (ids == form.end()) return StandInReply::json(400, "no ids");
  const std::string prefix = ids->second + "_";
  std::map<std::string, std::string> fields;
  for (const auto& [k, v] : form)
    if (k.starts_with(prefix)) fields[k.substr(prefix.size())] = v;
  if (fields["!nativeeditor_status"] == "updated") {
    for (auto& t : tasks_)
      if (t.number == ids->second) {
        // Merges into the stored fields, so those not sent keep their values. The title is set
        // from `nazwa` each time, so an update has to include it.
        for (const auto& [k, v] : fields)
          if (k != "!nativeeditor_status") t.fields[k] = v;
        t.title = fields["nazwa"];
        return xml("<data><action type=\"updated\" sid=\"" + ids->second + "\" tid=\"" + ids->second +
                   "\"></action></data>");
      }
    return xml("<data><action type=\"error\" sid=\"" + ids->second + "\">no such task</action></data>");
  }
  // The internal id comes from the form, but the number comes from the counter. The reply echoes
  // the client's row id as `sid` and gives the internal id as `tid`: ids=77 with 77_id=60001
  // returns sid 77 and tid 60001.
  if (fields["!nativeeditor_status"] == "inserted") {
    ZeltraTaskModel t;
    t.id = std::atoll(fields["id"].c_str());
    t.number = std::to_string(next_number_++);
    t.status = fields["status"];
    t.customer = std::atoll(fields["id_bkth"].c_str());
    t.employee = std::atoll(fields["id_bpra"].c_str());
    t.title = fields["nazwa"];
    t.entered = fields["data_wprow"];
    t.fields = fields;
    tasks_.push_back(t);
    return xml("<data><action type=\"inserted\" sid=\"" + ids->second + "\" tid=\"" + std::to_string(t.id) +
               "\"></action></data>");
  }
  // A missing edit state also ends here, since looking it up yields an empty string.
  return xml("<data><action type=\"error\" sid=\"" + ids->second + "\">unknown edit state</action></data>");
}

}  // namespace torvelle::test
