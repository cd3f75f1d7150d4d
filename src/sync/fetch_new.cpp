#include "sync/fetch_new.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

#include "runtime/task.h"
#include "services/sync_attachment_text.h"
#include "store/settings.h"
#include "sync/message_store.h"

namespace torvelle::sync {

namespace {

using imap::BodyPart;
using imap::FetchedSummary;

const BodyPart* first_part(const std::vector<BodyPart>& parts, std::string_view mime) {
  for (const auto& p : parts) {
    if (!p.is_attachment && p.mime == mime) return &p;
  }
  return nullptr;
}

// Runs fn(0) .. fn(n - 1), spread over helper tasks and the calling thread. The caller takes
// items itself and never waits for a helper that has not started, so it cannot stall behind
// busy workers even when it runs on one of them.
template <class F>
void parallel_for(std::size_t n, F fn) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>({n > 0 ? n - 1 : 0, cores - 1, 7});
  std::vector<runtime::TaskHandle> tasks;
  tasks.reserve(helpers);
  for (std::size_t k = 0; k < helpers; ++k) tasks.push_back(runtime::spawn_blocking(work));
  work();
  for (auto& t : tasks) t.abort();  // one that has not started yet never runs
  for (auto& t : tasks) t.join();
}

void take_flags(SyncedMessage& m, const FetchedSummary& s) {
  m.internal_date = s.internal_date;
  m.uid = s.uid;
  m.size = s.size;
  m.seen = s.flags.seen;
  m.answered = s.flags.answered;
  m.flagged = s.flags.flagged;
  m.forwarded = s.flags.forwarded;
  m.receipt_sent = s.flags.mdn_sent;
  m.label = s.flags.label;
  m.keywords = s.flags.keywords;
}

SyncedMessage incomplete_from(const FetchedSummary& s) {
  SyncedMessage m = incomplete_message(s.uid, s.size, s.internal_date);
  take_flags(m, s);
  m.has_body = false;
  m.partial = true;
  return m;
}

// The UIDs of the batch that no header answer covered, as incomplete records.
void add_unanswered(std::vector<SyncedMessage>& out, const std::vector<std::uint32_t>& batch,
                    const std::vector<FetchedSummary>& answered) {
  std::set<std::uint32_t> seen;
  for (const auto& s : answered) seen.insert(s.uid);
  for (std::uint32_t uid : batch) {
    if (seen.insert(uid).second) out.push_back(incomplete_message(uid, 0, std::nullopt));
  }
}

Result<std::vector<SyncedMessage>> download_headers_mode(imap::ImapSession& session,
                                                         const std::vector<std::uint32_t>& batch) {
  auto fetched = TV_TRY(imap::imap_fetch_headers(session, batch, true));
  std::map<std::string, std::vector<std::uint32_t>> by_section;
  for (const auto& s : fetched) {
    if (const BodyPart* p = preview_part(s.parts)) by_section[p->section].push_back(s.uid);
  }
  std::unordered_map<std::uint32_t, std::string> previews;
  for (const auto& [section, uids] : by_section) {
    auto got = TV_TRY(imap::imap_fetch_items(session, uids, section, kPreviewBytes));
    for (auto& [uid, bytes] : got) previews[uid] = std::move(bytes);
  }

  std::vector<SyncedMessage> out;
  out.reserve(batch.size());
  for (const auto& s : fetched) {
    std::optional<imap::FetchedPart> text, html;
    const BodyPart* p = preview_part(s.parts);
    auto bytes = p ? previews.find(s.uid) : previews.end();
    if (p && bytes != previews.end()) {
      (p->mime == "text/plain" ? text : html) = imap::FetchedPart{*p, bytes->second};
    }
    auto parsed = imap::header_summary_parse(s.header, s.parts, text, html, true);
    if (!parsed) {
      out.push_back(incomplete_from(s));
      continue;
    }
    SyncedMessage m;
    take_flags(m, s);
    m.parsed = std::move(*parsed);
    m.parsed.body_text.clear();
    m.parsed.body_html.clear();
    m.has_body = false;
    m.partial = false;
    out.push_back(std::move(m));
  }
  add_unanswered(out, batch, fetched);
  return out;
}

Result<bool> attachment_extraction_on(const SyncStore& store) {
  auto g = TV_TRY(store.lock());
  auto v = store::settings_get(g.conn(), "search.attachments");
  return !(v.ok() && *v && **v == "0");
}

Result<std::vector<SyncedMessage>> download_full_mode(imap::ImapSession& session, const SyncStore& store,
                                                      const std::vector<std::uint32_t>& batch) {
  auto fetched = TV_TRY(imap::imap_fetch_headers(session, batch, false));
  std::vector<const FetchedSummary*> small, large;
  for (const auto& s : fetched) (s.size <= kWholeMessageLimit ? small : large).push_back(&s);

  std::vector<std::uint32_t> small_uids;
  for (const auto* s : small) small_uids.push_back(s->uid);
  std::unordered_map<std::uint32_t, std::string> raw;
  if (!small_uids.empty()) {
    auto bodies = TV_TRY(imap::imap_fetch_bodies(session, small_uids));
    for (auto& [uid, bytes] : bodies) raw[uid] = std::move(bytes);
  }
  const bool extraction = TV_TRY(attachment_extraction_on(store));

  // Parsing and attachment text extraction (one child process per document) are the heavy part
  // of a batch; the messages are read side by side, so at most one child runs per core.
  std::vector<const std::string*> bodies(small.size(), nullptr);
  for (std::size_t i = 0; i < small.size(); ++i) {
    if (auto it = raw.find(small[i]->uid); it != raw.end()) bodies[i] = &it->second;
  }
  std::vector<std::optional<mime::ParsedMessage>> parsed(small.size());
  std::vector<std::vector<services::AttachmentText>> texts(small.size());
  parallel_for(small.size(), [&](std::size_t i) {
    if (bodies[i]) parsed[i] = mime::parse_message(*bodies[i]);
    if (parsed[i] && !parsed[i]->attachments.empty()) texts[i] = services::index_attachment_texts(*bodies[i], extraction);
  });

  std::vector<SyncedMessage> out;
  out.reserve(batch.size());
  for (std::size_t i = 0; i < small.size(); ++i) {
    if (!parsed[i]) {
      out.push_back(incomplete_from(*small[i]));
      continue;
    }
    SyncedMessage m;
    take_flags(m, *small[i]);
    m.parsed = std::move(*parsed[i]);
    m.attachment_texts = std::move(texts[i]);
    m.has_body = true;
    m.partial = false;
    out.push_back(std::move(m));
  }
  raw.clear();

  if (!large.empty()) {
    std::vector<std::uint32_t> large_uids;
    for (const auto* s : large) large_uids.push_back(s->uid);
    auto summaries = TV_TRY(fetch_message_summaries(session, large_uids));
    std::set<std::uint32_t> done;
    for (auto& [summary, parsed] : summaries) {
      if (!done.insert(summary.uid).second) continue;
      if (!parsed) {
        out.push_back(incomplete_from(summary));
        continue;
      }
      SyncedMessage m;
      take_flags(m, summary);
      m.parsed = std::move(*parsed);
      m.has_body = true;
      m.partial = true;
      out.push_back(std::move(m));
    }
    for (const auto* s : large) {
      if (!done.contains(s->uid)) out.push_back(incomplete_from(*s));
    }
  }
  add_unanswered(out, batch, fetched);
  return out;
}

}  // namespace

const BodyPart* preview_part(const std::vector<BodyPart>& parts) {
  if (const BodyPart* p = first_part(parts, "text/plain")) return p;
  return first_part(parts, "text/html");
}

Result<std::vector<std::pair<FetchedSummary, std::optional<mime::ParsedMessage>>>> fetch_message_summaries(
    imap::ImapSession& session, const std::vector<std::uint32_t>& uids) {
  std::vector<std::pair<FetchedSummary, std::optional<mime::ParsedMessage>>> out;
  if (uids.empty()) return out;
  auto fetched = TV_TRY(imap::imap_fetch_headers(session, uids, true));
  for (auto& s : fetched) {
    const BodyPart* text_part = first_part(s.parts, "text/plain");
    const BodyPart* html_part = first_part(s.parts, "text/html");
    std::string text_bytes, html_bytes;
    if (text_part) {
      auto got = TV_TRY(imap::imap_fetch_items(session, {s.uid}, text_part->section, std::nullopt));
      if (auto it = got.find(s.uid); it != got.end()) text_bytes = std::move(it->second);
    }
    if (html_part) {
      auto got = TV_TRY(imap::imap_fetch_items(session, {s.uid}, html_part->section, std::nullopt));
      if (auto it = got.find(s.uid); it != got.end()) html_bytes = std::move(it->second);
    }
    std::optional<imap::FetchedPart> text, html;
    if (text_part) text = imap::FetchedPart{*text_part, text_bytes};
    if (html_part) html = imap::FetchedPart{*html_part, html_bytes};
    auto parsed = imap::header_summary_parse(s.header, s.parts, text, html, false);
    out.emplace_back(std::move(s), std::move(parsed));
  }
  return out;
}

Result<std::size_t> fetch_new_messages(imap::ImapSession& session, const SyncStore& store, const FolderSyncRow& folder,
                                       const std::vector<std::uint32_t>& uids, const SyncWindow& window,
                                       bool from_history, const FetchProgress* progress) {
  const bool headers = folder.mode == "headers";
  const std::size_t step = headers ? kHeadersBatch : kFullBatch;
  std::size_t stored = 0;
  for (std::size_t from = 0; from < uids.size(); from += step) {
    if (from_history && progress && progress->cancelled && progress->cancelled()) return stored;
    const std::size_t to = std::min(uids.size(), from + step);
    const std::vector<std::uint32_t> batch(uids.begin() + static_cast<std::ptrdiff_t>(from),
                                           uids.begin() + static_cast<std::ptrdiff_t>(to));
    std::vector<SyncedMessage> records =
        headers ? TV_TRY(download_headers_mode(session, batch)) : TV_TRY(download_full_mode(session, store, batch));
    {
      auto g = TV_TRY(store.lock());
      stored += TV_TRY(synced_messages_store(g.conn(), folder.id, records, window, from_history));
    }
    if (progress && progress->advance) progress->advance(to);
  }
  return stored;
}

}  // namespace torvelle::sync
