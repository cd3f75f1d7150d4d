#include "sync/fetch_new.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>

#include "attachment_text/indexing.h"
#include "mime/mime_message.h"
#include "mime/parse_message.h"
#include "store/log_sync.h"
#include "store/settings.h"
#include "sync/batch_pipeline.h"
#include "sync/batch_texts.h"
#include "sync/message_store.h"

namespace torvelle::sync {

namespace {

constexpr std::chrono::milliseconds kFetchStoreStepBudget{20};

using imap::BodyPart;
using imap::FetchedSummary;

const BodyPart* first_part(const std::vector<BodyPart>& parts, std::string_view mime) {
  for (const auto& p : parts) {
    if (!p.is_attachment && p.mime == mime) return &p;
  }
  return nullptr;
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

// What the network brings for one batch, before it is read.
struct HeadersBatch {
  std::vector<std::uint32_t> uids;
  std::vector<FetchedSummary> fetched;
  std::unordered_map<std::uint32_t, std::string> previews;
};

struct FullBatch {
  std::vector<std::uint32_t> uids;
  std::vector<FetchedSummary> fetched;
  std::unordered_map<std::uint32_t, std::string> raw;  // whole messages up to the limit
  std::vector<std::pair<FetchedSummary, std::optional<mime::ParsedMessage>>> large;
};

Result<HeadersBatch> fetch_headers_batch(imap::ImapSession& session, std::vector<std::uint32_t> batch) {
  HeadersBatch out;
  out.uids = std::move(batch);
  out.fetched = TV_TRY(imap::imap_fetch_headers(session, out.uids, true));
  std::map<std::string, std::vector<std::uint32_t>> by_section;
  for (const auto& s : out.fetched) {
    if (const BodyPart* p = preview_part(s.parts)) by_section[p->section].push_back(s.uid);
  }
  for (const auto& [section, uids] : by_section) {
    auto got = TV_TRY(imap::imap_fetch_items(session, uids, section, kPreviewBytes));
    for (auto& [uid, bytes] : got) out.previews[uid] = std::move(bytes);
  }
  return out;
}

std::vector<SyncedMessage> read_headers_batch(HeadersBatch&& in) {
  std::vector<SyncedMessage> out;
  out.reserve(in.uids.size());
  for (const auto& s : in.fetched) {
    std::optional<imap::FetchedPart> text, html;
    const BodyPart* p = preview_part(s.parts);
    auto bytes = p ? in.previews.find(s.uid) : in.previews.end();
    if (p && bytes != in.previews.end()) {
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
  add_unanswered(out, in.uids, in.fetched);
  return out;
}

Result<bool> attachment_extraction_on(const SyncStore& store) {
  auto g = TV_TRY(store.lock());
  auto v = store::settings_get(g.conn(), "search.attachments");
  return !(v.ok() && *v && **v == "0");
}

Result<FullBatch> fetch_full_batch(imap::ImapSession& session, std::vector<std::uint32_t> batch) {
  FullBatch out;
  out.uids = std::move(batch);
  out.fetched = TV_TRY(imap::imap_fetch_headers(session, out.uids, false));
  std::vector<std::uint32_t> small_uids, large_uids;
  for (const auto& s : out.fetched) (s.size <= kWholeMessageLimit ? small_uids : large_uids).push_back(s.uid);
  if (!small_uids.empty()) {
    auto bodies = TV_TRY(imap::imap_fetch_bodies(session, small_uids));
    for (auto& [uid, bytes] : bodies) out.raw[uid] = std::move(bytes);
  }
  if (!large_uids.empty()) out.large = TV_TRY(fetch_message_summaries(session, large_uids));
  return out;
}

std::vector<SyncedMessage> read_full_batch(bool extraction, FullBatch&& in) {
  std::vector<const FetchedSummary*> small, large;
  for (const auto& s : in.fetched) (s.size <= kWholeMessageLimit ? small : large).push_back(&s);

  // Parsing and attachment text extraction are the heavy part of a batch. The messages are
  // parsed side by side; then the documents of all of them go to one extraction child, whose
  // start would otherwise be paid per message (at most one child runs per core in the process).
  std::vector<const std::string*> bodies(small.size(), nullptr);
  for (std::size_t i = 0; i < small.size(); ++i) {
    if (auto it = in.raw.find(small[i]->uid); it != in.raw.end()) bodies[i] = &it->second;
  }
  // Each message is parsed once: its documents come from the same parse as its record.
  std::vector<std::optional<mime::ParsedMessage>> parsed(small.size());
  std::vector<std::vector<attachment_text::ExtractableAttachment>> documents(small.size());
  parallel_for(small.size(), [&](std::size_t i) {
    if (!bodies[i]) return;
    const auto mime = mime::MimeMessage::parse(*bodies[i]);
    if (!mime) return;
    parsed[i] = mime::parse_message(*mime, *bodies[i]);
    if (extraction && !parsed[i]->attachments.empty()) documents[i] = attachment_text::extractable_attachments(*mime);
  });
  auto texts = batch_attachment_texts(std::move(documents), extraction);

  std::vector<SyncedMessage> out;
  out.reserve(in.uids.size());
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
  in.raw.clear();

  if (!large.empty()) {
    std::set<std::uint32_t> done;
    for (auto& [summary, parsed] : in.large) {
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
  add_unanswered(out, in.uids, in.fetched);
  // The texts the store step writes beside the parsed fields (the lists as JSON, the folded index
  // columns, HTML turned into text) are made here, beside the parsing: the step runs on the one
  // thread that holds the Store lock, and every message it need not build texts for is time the
  // lock is free.
  parallel_for(out.size(), [&](std::size_t i) {
    if (!out[i].incomplete) synced_message_texts_prepare(out[i]);
  });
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
  const std::size_t batches = (uids.size() + step - 1) / step;
  auto batch_uids = [&](std::size_t k) {
    const std::size_t from = k * step;
    const std::size_t to = std::min(uids.size(), from + step);
    return std::vector<std::uint32_t>(uids.begin() + static_cast<std::ptrdiff_t>(from),
                                      uids.begin() + static_cast<std::ptrdiff_t>(to));
  };
  auto cancelled = [&] { return from_history && progress && progress->cancelled && progress->cancelled(); };

  // Stored in fetch order; the progress moves once a batch is stored. A batch goes in in steps of
  // about 20 ms, each its own transaction under its own hold: a hundred header records with
  // their index rows in one transaction held the Store for over a hundred milliseconds.
  std::size_t stored = 0;
  std::function<Status(std::size_t, std::vector<SyncedMessage>&)> commit =
      [&](std::size_t k, std::vector<SyncedMessage>& records) -> Status {
    for (std::size_t next = 0; next < records.size();) {
      auto g = TV_TRY(store.lock_after_waiters());
      // Records lost with the log's unsynced tail are fetched again by the next run.
      auto deferred = TV_TRY(store::LogSyncDeferred::begin(g.conn()));
      const StoreStep step = TV_TRY(synced_messages_store_step(g.conn(), folder.id, records, next, window,
                                                               from_history, kFetchStoreStepBudget));
      TV_TRY(deferred.end());
      next = step.next;
      stored += step.added;
    }
    if (progress && progress->advance) progress->advance(std::min(uids.size(), (k + 1) * step));
    return {};
  };

  if (headers) {
    std::function<Result<std::optional<HeadersBatch>>(std::size_t)> fetch =
        [&](std::size_t k) -> Result<std::optional<HeadersBatch>> {
      if (cancelled()) return std::optional<HeadersBatch>();
      return std::optional<HeadersBatch>(TV_TRY(fetch_headers_batch(session, batch_uids(k))));
    };
    std::function<Result<std::vector<SyncedMessage>>(std::size_t, HeadersBatch&&)> prepare =
        [](std::size_t, HeadersBatch&& raw) -> Result<std::vector<SyncedMessage>> {
      return read_headers_batch(std::move(raw));
    };
    TV_TRY(batch_pipeline_run(batches, fetch, prepare, commit));
  } else {
    // Read once for the whole fetch: a read per batch would wait for the Store lock behind the
    // commit of the batch before.
    const bool extraction = TV_TRY(attachment_extraction_on(store));
    std::function<Result<std::optional<FullBatch>>(std::size_t)> fetch =
        [&](std::size_t k) -> Result<std::optional<FullBatch>> {
      if (cancelled()) return std::optional<FullBatch>();
      return std::optional<FullBatch>(TV_TRY(fetch_full_batch(session, batch_uids(k))));
    };
    std::function<Result<std::vector<SyncedMessage>>(std::size_t, FullBatch&&)> prepare =
        [&](std::size_t, FullBatch&& raw) -> Result<std::vector<SyncedMessage>> {
      return read_full_batch(extraction, std::move(raw));
    };
    std::function<std::size_t(const FullBatch&)> weigh = [](const FullBatch& raw) {
      std::size_t bytes = 0;
      for (const auto& [uid, message] : raw.raw) bytes += message.size();
      return bytes;
    };
    // One extraction child serves many batches instead of one each.
    const KeptExtractionChildren kept;
    TV_TRY(batch_pipeline_run(batches, fetch, prepare, commit, weigh));
  }
  return stored;
}

}  // namespace torvelle::sync
