/*
 * Reads an open Zeltra task and writes changes to it as one full form post. A read merges the
 * task's list row and its record into one field map, which feeds both the view for editing and the
 * form that is posted back. A change runs in a fixed order: read, refuse what cannot be changed,
 * build the new values, post, then ask for the task's status again. Only then is the store locked
 * to update the ticket's link and record events. A slot per ticket and connector turns away a
 * second change while one is running.
 */
#include "connectors/zeltra/task_edit.h"

#include <chrono>
#include <date/tz.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "lib/mail_changed.h"
#include "connectors/http.h"
#include "connectors/operations.h"
#include "connectors/zeltra/form.h"
#include "connectors/zeltra/lifecycle.h"
#include "connectors/zeltra/tasks.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "mime/html_to_text.h"
#include "runtime/clock.h"
#include "store/store.h"
#include "runtime/local_time.h"
#include "tickets/ticket_status.h"

namespace torvelle::connectors {

namespace {

// Fields whose all-zero date zeltra_task_field_value turns into an empty value.
bool is_date_field(std::string_view name) {
  return name == "termin" || name == "data_zak" || name == "data_rozp" || name == "data_wprow";
}

// Local time cut down to the minute, so 14:07:59 gives 14:07. It is put in front of an added
// comment.
std::string stamp_now() {
  const auto secs = std::chrono::floor<std::chrono::seconds>(runtime::clock().wall());
  return date::format("%d.%m.%Y %H:%M", runtime::local_zone()->to_local(std::chrono::floor<std::chrono::minutes>(secs)));
}

}  // namespace

// When a child name occurs twice the later text wins, because insert_or_assign overwrites.
ZeltraFields zeltra_item_fields(const pugi::xml_node& element) {
  ZeltraFields out;
  for (auto c = element.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) out.insert_or_assign(std::string(xml_local_name(c)), xml_leading_text(c));
  return out;
}

// Fails only when the row cannot be had or carries no usable number. The row may have been found
// by its `id` instead of its `id_bzad`, so further requests use the number taken from the row and
// not external_id.
Result<std::pair<std::string, ZeltraFields>> zeltra_task_read(const ZeltraClient& client, std::string_view external_id,
                                                              std::stop_token stop) {
  ZeltraFields data = TV_TRY(zeltra_task_row_get(client, external_id, stop));
  const std::string number = zeltra_field(data, "id_bzad");
  // The number goes unescaped into the request path below and later into the form's keys, so
  // nothing but digits may pass.
  if (!zeltra_digits_only(number)) return AppError::msg("Nie znam numeru zadania w Zeltra (odśwież stan zadania).");
  using Out = std::pair<std::string, ZeltraFields>;
  // The record only adds to the row: a record that cannot be had leaves the row's data, and the
  // change refuses to send while fields are missing.
  auto reply = zeltra_call(client, "GET", "php/task_data.php?id=" + number, "Pobranie zadania z Zeltra", std::nullopt,
                           stop);
  if (!reply.ok()) return Out{number, std::move(data)};
  pugi::xml_document doc;
  if (!zeltra_xml_load(*reply, doc)) return Out{number, std::move(data)};
  const pugi::xml_node root = doc.document_element();
  std::vector<pugi::xml_node> items;
  // The walk below starts at the root's children, so a root that is itself an item has to be added
  // here.
  if (xml_local_name(root) == "item") items.push_back(root);
  for (auto it = root.begin(); it != root.end(); ++it) {
    // begin()/end() of a node walk its children only; descend by hand.
    std::vector<pugi::xml_node> stack{*it};
    // Depth-first walk with its own stack. Children are pushed in reverse so that they are popped
    // in document order, which decides the item that matches first below.
    while (!stack.empty()) {
      const pugi::xml_node n = stack.back();
      stack.pop_back();
      if (n.type() != pugi::node_element) continue;
      if (xml_local_name(n) == "item") items.push_back(n);
      std::vector<pugi::xml_node> kids;
      for (auto k = n.first_child(); k; k = k.next_sibling()) kids.push_back(k);
      for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
    }
  }
  std::optional<pugi::xml_node> candidate;
  // With no item at all, the root itself is taken as the record. Otherwise an item matches by its
  // `id` attribute or its `id_bzad` child. A lone item is accepted without a match, for example
  // when it carries no number, and the `id_bzad` check further down still rejects it if it names
  // another task.
  if (items.empty()) {
    candidate = root;
  } else {
    for (const auto& item : items) {
      const pugi::xml_attribute id = item.attribute("id");
      if ((id && number == id.value()) || zeltra_field(zeltra_item_fields(item), "id_bzad") == number) {
        candidate = item;
        break;
      }
    }
    if (!candidate && items.size() == 1) candidate = items.front();
  }
  if (!candidate) return Out{number, std::move(data)};
  ZeltraFields record = zeltra_item_fields(*candidate);
  if (record.empty()) return Out{number, std::move(data)};
  // A record without `id_bzad` is accepted, but one that names another task is dropped whole, so
  // that its values do not get posted under this number.
  if (record.contains("id_bzad") && zeltra_field(record, "id_bzad") != number) return Out{number, std::move(data)};
  // The record wins wherever both have a field, even with an empty text; fields found only in the
  // row stay.
  for (auto& [k, v] : record) data.insert_or_assign(k, std::move(v));
  return Out{number, std::move(data)};
}

// Tells an empty value from an unknown one: an empty string can be posted, while nullopt means
// that Zeltra gave no value and makes zeltra_task_fields_missing report the field.
std::optional<std::string> zeltra_task_field_value(std::string_view name, const ZeltraFields& data) {
  if (auto it = data.find(name); it != data.end()) {
    // The two long texts are returned untrimmed, so a change that leaves them alone posts them
    // back exactly as they were read.
    if (name == "tresc" || name == "komentarz") return it->second;
    const std::string v(unicode::trim(it->second));
    // A value such as `0000-00-00 00:00:00` stands for no date and becomes empty, which still
    // counts as a known value.
    if (is_date_field(name) && v.size() >= 10 && v.starts_with("0000-00-00")) return std::string();
    return v;
  }
  // Reached only when the field is absent. The first three names have a default and so are never
  // missing; `public` is missing only when `publiczne` is absent too.
  if (name == "myFiles_count" || name == "szczegoly") return std::string("0");
  if (name == "konakt") return std::string();
  if (name == "public" && data.contains("publiczne")) return zeltra_field(data, "publiczne");
  return std::nullopt;
}

// Asks the same function that fills the form, so a field with a default is not reported and the
// check agrees with what would be posted.
std::vector<std::string> zeltra_task_fields_missing(const ZeltraFields& data) {
  std::vector<std::string> out;
  for (auto name : kTaskEditFields)
    if (!zeltra_task_field_value(name, data)) out.emplace_back(name);
  return out;
}

// The task as JSON for editing. A non-empty `missing` tells the caller in advance that a change
// would be refused for those fields.
Json zeltra_task_view(std::string_view number, const ZeltraFields& data) {
  auto raw = [&](std::string_view k) {
    auto it = data.find(k);
    return it == data.end() ? std::string() : it->second;
  };
  Json j = Json::object();
  j["number"] = std::string(number);
  j["status"] = zeltra_status_label(zeltra_field(data, "status"));
  j["subject"] = collapse_blanks(raw("nazwa"));
  std::string due = zeltra_field(data, "termin");
  if (due.starts_with("0000-00-00")) due.clear();
  // Sixteen characters hold `YYYY-MM-DD HH:MM`, so seconds are cut off.
  j["due"] = std::string(unicode::cut_chars(due, 16));
  j["taskType"] = zeltra_field(data, "typ");
  j["urgent"] = zeltra_field(data, "priorytet") == "1";
  j["body"] = std::string(unicode::trim(mime::html_to_text(raw("tresc"))));
  j["comment"] = std::string(unicode::trim(mime::html_to_text(raw("komentarz"))));
  j["missing"] = zeltra_task_fields_missing(data);
  // Pairs of code and label. The codes have to stay the same as those change_in_zeltra accepts for
  // the task type.
  j["types"] = Json::array({Json::array({"SER", "Serwis"}), Json::array({"ULE", "Ulepszenie"}),
                            Json::array({"BLA", "Błąd"})});
  return j;
}

// Turns the request into a ZeltraUpdate in which an unset member means "leave as it is". The first
// unknown key or value of the wrong type fails the whole request.
Result<ZeltraUpdate> zeltra_update_from_json(const Json& value) {
  if (!value.is_object()) return AppError::msg("invalid type: " + json_unexpected(value) + ", expected struct ZeltraUpdate");
  ZeltraUpdate u;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Json& v = it.value();
    const std::string& k = it.key();
    // Points at the member that a text key fills; it stays null for `urgent`, the one boolean, and
    // that selects the branch below.
    std::optional<std::string>* text = nullptr;
    if (k == "subject") text = &u.subject;
    else if (k == "due") text = &u.due;
    else if (k == "taskType") text = &u.task_type;
    else if (k == "body") text = &u.body;
    else if (k == "comment") text = &u.comment;
    else if (k == "commentAdd") text = &u.comment_add;
    else if (k != "urgent")
      return AppError::msg("unknown field `" + k +
                           "`, expected one of `subject`, `due`, `taskType`, `urgent`, `body`, `comment`, `commentAdd`");
    // Null means the same as an absent key. The test comes after the key lookup, so an unknown key
    // is an error even when its value is null.
    if (v.is_null()) continue;
    if (text) {
      std::string s;
      if (auto e = zeltra_read_string(v, s)) return AppError::msg(*e);
      *text = std::move(s);
    } else {
      bool b = false;
      if (auto e = zeltra_read_bool(v, b)) return AppError::msg(*e);
      u.urgent = b;
    }
  }
  return u;
}

// Builds the entries in the order of kTaskEditFields, taking a requested value first and the
// task's current one otherwise. For number 123 and a new subject `A b`, one entry is `123_nazwa=`
// followed by the encoded subject. A field with no known value is written empty, which would blank
// it in Zeltra, so callers must check zeltra_task_fields_missing first.
std::string zeltra_update_form_fields(std::string_view number, ZeltraChangeMap& changes, const ZeltraFields& data) {
  std::string out;
  for (auto name : kTaskEditFields) {
    std::string value;
    auto it = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.first == name; });
    if (it != changes.end()) {
      value = std::move(it->second);
      changes.erase(it);
    } else {
      value = zeltra_task_field_value(name, data).value_or("");
    }
    if (!out.empty()) out += '&';
    out += number;
    out += '_';
    out += url_encode_component(name);
    out += '=';
    out += url_encode_component(value);
  }
  return out;
}

namespace {

struct Changed {
  std::string number;
  ZeltraTaskRow row;
};

// Does the whole exchange with Zeltra and does not touch the store. Everything that can be refused
// is checked before the post, so a refused change leaves the task as it was.
Result<Changed> change_in_zeltra(const ZeltraClient& client, const TicketLink& link, const ZeltraUpdate& u,
                                 std::stop_token stop) {
  auto [number, data] = TV_TRY(zeltra_task_read(client, link.external_id, stop));
  const std::string stamp = stamp_now();
  if (!zeltra_digits_only(number)) return AppError::msg("Nie znam numeru zadania w Zeltra (odśwież stan zadania).");
  if (data.contains("id_bzad") && zeltra_field(data, "id_bzad") != number)
    return AppError::msg("Zeltra zwrócił dane innego zadania niż " + number + ".");
  // The row comes from the open lists, but the record laid over it can carry another status, so a
  // task finished in the meantime is caught here.
  const std::string status = zeltra_field(data, "status");
  if (status == "ZAK")
    return AppError::msg("Zadanie " + number + " jest już zakończone; zakończonego zadania nie zmienia się z Torvelle.");
  if (status != "WPR" && status != "AKT") return AppError::msg("Zeltra nie podał stanu zadania " + number + ".");
  // Tests whether a value is present, not what it is: `urgent` set to false is a real change.
  if (!u.subject && !u.due && !u.task_type && !u.urgent && !u.body && !u.comment && !u.comment_add)
    return AppError::msg("Nic nie zmieniono.");
  if (const auto missing = zeltra_task_fields_missing(data); !missing.empty()) {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    return AppError::msg("Zeltra nie podał wszystkich pól zadania " + number + " (brak: " + names +
                         "). Zmiana nadpisałaby je pustymi wartościami, więc nie została wysłana; zmień zadanie "
                         "bezpośrednio w Zeltra.");
  }
  ZeltraChangeMap changes;
  // Keeps one entry per field. The form builder takes only the first entry of a name, so a second
  // one would be left unsent.
  auto put = [&](std::string_view k, std::string v) {
    for (auto& c : changes)
      if (c.first == k) {
        c.second = std::move(v);
        return;
      }
    changes.emplace_back(std::string(k), std::move(v));
  };
  if (u.subject) {
    // Blanks are collapsed before the cut, so they do not use up the 250 characters, and a subject
    // of white space alone ends up empty and is refused.
    std::string s(unicode::cut_chars(collapse_blanks(*u.subject), 250));
    if (s.empty()) return AppError::msg("Podaj temat zadania.");
    put("nazwa", std::move(s));
  }
  if (u.due) put("termin", TV_TRY(zeltra_datetime_parse(*u.due)));
  if (u.task_type) {
    if (*u.task_type != "SER" && *u.task_type != "ULE" && *u.task_type != "BLA")
      return AppError::msg("Wybierz typ zadania (Serwis, Ulepszenie, Błąd).");
    put("typ", *u.task_type);
  }
  if (u.urgent) put("priorytet", *u.urgent ? "1" : "0");
  if (u.body) {
    std::string html = zeltra_description_html(*u.body);
    if (html.empty()) return AppError::msg("Podaj treść zadania.");
    put("tresc", std::move(html));
  }
  // Unlike the description, an empty result is not refused here, so the comment may be replaced by
  // an empty one.
  if (u.comment) put("komentarz", zeltra_description_html(*u.comment));
  if (u.comment_add) {
    const std::string_view added = unicode::trim(*u.comment_add);
    if (added.empty()) return AppError::msg("Wpisz komentarz.");
    std::string base;
    auto it = std::find_if(changes.begin(), changes.end(), [](const auto& c) { return c.first == "komentarz"; });
    // When the request both replaces the comment and adds to it, the addition goes after the new
    // text; otherwise it goes after the comment that Zeltra holds.
    if (it != changes.end()) {
      base = std::move(it->second);
      changes.erase(it);
    } else {
      base = zeltra_task_field_value("komentarz", data).value_or("");
    }
    // Only trailing white space goes: the HTML that Zeltra holds is kept as it is.
    while (!base.empty() && (base.back() == ' ' || base.back() == '\n' || base.back() == '\r' || base.back() == '\t'))
      base.pop_back();
    // Markup without visible text counts as no comment, so the addition does not follow an empty
    // block.
    if (unicode::trim(mime::html_to_text(base)).empty()) base.clear();
    put("komentarz", base + zeltra_description_html(stamp + ": " + std::string(added)));
  }
  std::string body = zeltra_update_form_fields(number, changes, data);
  // These entries complete the form: the row's own number, the editor's mark that the row was
  // updated, and the list of rows sent, here just one.
  body += "&" + number + "_id_bzad=" + number;
  body += "&" + number + "_" + url_encode_component("!nativeeditor_status") + "=updated";
  body += "&ids=" + number;
  const std::string reply =
      TV_TRY(zeltra_call(client, "POST", "php/task_data.php?editing=true", "Zmiana zadania w Zeltra", body, stop));
  const auto [type, text] = TV_TRY(zeltra_save_reply_read(reply));
  // A reply that was read without error can still be a refusal; only the type `updated` counts as
  // saved.
  if (type != "updated") {
    std::string detail;
    if (!text.empty()) detail = ": " + std::string(unicode::cut_chars(text, 200));
    return AppError::msg(i18n::end_sentence("Zeltra nie zapisał zmiany zadania (odpowiedź „" + type + "”)" + detail));
  }
  Changed out;
  out.number = number;
  auto fresh = zeltra_task_status(client, number, stop);
  // The change is already saved, so a failed or empty status request must not turn it into an
  // error. The data read before the post serves instead: the row holds the number, status,
  // customer and two dates, and none of these is among the fields a change replaces.
  out.row = fresh.ok() && *fresh ? **fresh : zeltra_task_row_read(data);
  return out;
}

}  // namespace

// Takes no operation slot, since it changes nothing. The link is read under a lock that is
// released before the requests start.
Result<Json> zeltra_task_get(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const TicketLink link = TV_TRY(zeltra_link_read(store, ticket_id, connector_id));
  const auto [number, data] = TV_TRY(zeltra_task_read(z.client, link.external_id));
  return zeltra_task_view(number, data);
}

namespace {

Result<Json> task_update_run(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                             const ZeltraUpdate& u) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const TicketLink link = TV_TRY(zeltra_link_read(store, ticket_id, connector_id));
  // Tried, not waited for: if another operation holds this ticket and connector, the caller gets
  // the busy error at once. The slot lives until the function returns, so it covers the link
  // update as well as the requests.
  auto slot = task_op_try_lock(ticket_id, connector_id);
  if (!slot) return task_op_busy_error();
  auto changed = change_in_zeltra(z.client, link, u, {});
  // Locked only now, after the last request, so that a slow Zeltra does not block other users of
  // the store.
  auto g = TV_TRY(store::store_lock(store));
  if (!changed.ok())
    return AppError::msg(std::string(unicode::cut_chars(error_display(changed.error()), kFailureTextChars)));
  TV_TRY(ticket_link_update(g.conn(), ticket_id, connector_id, z.client.config.base_url, changed->row, false));
  // The ticket's own external id stands in when the row came back without a number.
  const std::string number = changed->row.id_bzad.empty() ? link.external_id : changed->row.id_bzad;
  std::vector<std::string> words;
  // The event names the changed fields, not their values; a new subject and due date give
  // "subject, due date". Urgency is the exception, shown by its new state.
  if (u.urgent) words.push_back(*u.urgent ? i18n::tr("pilne", "urgent") : i18n::tr("zwykłe", "normal"));
  if (u.subject) words.push_back(i18n::tr("temat", "subject"));
  if (u.due) words.push_back(i18n::tr("termin", "due date"));
  if (u.task_type) words.push_back(i18n::tr("typ", "type"));
  if (u.body) words.push_back(i18n::tr("treść", "description"));
  if (u.comment) words.push_back(i18n::tr("komentarz", "comment"));
  if (!words.empty()) {
    std::string list;
    for (const auto& w : words) list += (list.empty() ? "" : ", ") + w;
    TV_TRY(tickets::record_ticket_event(
        g.conn(), ticket_id, "user",
        i18n::trf("Zmieniono zadanie {} w „{}”: {}", "Changed task {} in “{}”: {}", {number, z.row.name, list})));
  }
  // An added comment gets an event of its own with up to 200 characters of its text, so one
  // request can record two events.
  if (u.comment_add) {
    const std::string added(unicode::cut_chars(collapse_blanks(*u.comment_add), 200));
    TV_TRY(tickets::record_ticket_event(g.conn(), ticket_id, "user",
                                        i18n::trf("Dodano komentarz do zadania {} w „{}”: „{}”",
                                                  "Added a comment to task {} in “{}”: “{}”",
                                                  {number, z.row.name, added})));
  }
  return ticket_link_json(TV_TRY(ticket_link_get(g.conn(), ticket_id, connector_id)));
}

}  // namespace

// The signal goes out after a failed update too, so listeners must not take it as proof of a
// change.
Result<Json> zeltra_task_update(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                ZeltraUpdate change) {
  auto out = task_update_run(store, ticket_id, connector_id, change);
  emit_mail_changed(app);
  return out;
}

}  // namespace torvelle::connectors
