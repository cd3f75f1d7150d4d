#include "sync/batch_texts.h"

#include <charconv>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "attachment_text/extractor.h"
#include "sync/batch_pipeline.h"

namespace torvelle::sync {

namespace {

// The documents of the batches that wait for a core slot at the same time, for one child: a
// child's start (loading the document readers) costs more than most documents take to read, and
// with every slot busy the batches of a sync queue up anyway. The first batch to arrive runs the
// round once it has a slot; batches arriving meanwhile add their documents and wait for the
// round's texts. Each document goes in under its place in the round and its text comes back to
// the batch that brought it.
struct Round {
  std::vector<attachment_text::ExtractableAttachment> items;
  std::vector<attachment_text::AttachmentText> texts;  // named by place in the round
  std::size_t batches = 0;
  bool done = false;
};

// The children of finished rounds, kept for the next rounds while some fetch holds a
// KeptExtractionChildren: a sync of 20,000 messages started a child for nearly every batch, and
// those starts cost about two thirds of the extraction's CPU. A runner takes one while it holds
// its core slot, so there are never more than there are slots.
struct Rounds {
  std::mutex mutex;
  std::condition_variable finished;
  std::shared_ptr<Round> open;  // taking documents until its runner has a slot
  std::size_t keepers = 0;      // KeptExtractionChildren alive
  std::vector<std::unique_ptr<attachment_text::KeptExtractor>> idle;
};

Rounds& rounds() {
  static Rounds* r = new Rounds();  // never destroyed: batches may still finish at exit
  return *r;
}

// The texts of `items` (named by their place in the list), through a round shared with the other
// batches that wait at the same time.
std::vector<attachment_text::AttachmentText> extract_in_round(
    std::vector<attachment_text::ExtractableAttachment> items) {
  Rounds& r = rounds();
  std::unique_lock lock(r.mutex);
  const bool runner = !r.open;
  if (runner) r.open = std::make_shared<Round>();
  std::shared_ptr<Round> round = r.open;
  const std::size_t first = round->items.size();
  const std::size_t count = items.size();
  for (std::size_t k = 0; k < count; ++k) {
    items[k].name = std::to_string(first + k);
    round->items.push_back(std::move(items[k]));
  }
  ++round->batches;
  if (runner) {
    lock.unlock();
    auto texts = core_slot_run([&] {
      std::vector<attachment_text::ExtractableAttachment> taken;
      std::unique_ptr<attachment_text::KeptExtractor> extractor;
      {
        std::lock_guard closing(r.mutex);
        r.open.reset();  // later batches start a round of their own
        taken = std::move(round->items);
        if (!r.idle.empty()) {
          extractor = std::move(r.idle.back());
          r.idle.pop_back();
        }
      }
      if (!extractor) extractor = std::make_unique<attachment_text::KeptExtractor>();
      auto got = extractor->run(std::move(taken));
      {
        std::lock_guard keeping(r.mutex);
        if (r.keepers > 0) r.idle.push_back(std::move(extractor));
      }
      return got;  // a child nobody keeps ends here, with its extractor
    });
    lock.lock();
    round->texts = std::move(texts);
    round->done = true;
    r.finished.notify_all();
  } else {
    r.finished.wait(lock, [&] { return round->done; });
  }
  std::vector<attachment_text::AttachmentText> mine;
  for (auto& t : round->texts) {  // each text belongs to one batch: taken, not copied
    std::size_t k = 0;
    const auto [end, ec] = std::from_chars(t.name.data(), t.name.data() + t.name.size(), k);
    if (ec != std::errc() || end != t.name.data() + t.name.size() || k < first || k >= first + count) continue;
    mine.push_back({std::to_string(k - first), std::move(t.text)});
  }
  return mine;
}

}  // namespace

KeptExtractionChildren::KeptExtractionChildren() {
  Rounds& r = rounds();
  std::lock_guard lock(r.mutex);
  ++r.keepers;
}

KeptExtractionChildren::~KeptExtractionChildren() {
  Rounds& r = rounds();
  std::vector<std::unique_ptr<attachment_text::KeptExtractor>> ending;
  {
    std::lock_guard lock(r.mutex);
    if (--r.keepers == 0) ending.swap(r.idle);
  }
  // Ended outside the lock: each waits for its child to go.
}

std::size_t batch_texts_kept_children() {
  Rounds& r = rounds();
  std::lock_guard lock(r.mutex);
  return r.idle.size();
}

std::size_t batch_texts_waiting() {
  Rounds& r = rounds();
  std::lock_guard lock(r.mutex);
  return r.open ? r.open->batches : 0;
}

std::vector<std::vector<attachment_text::AttachmentText>> batch_attachment_texts(
    const std::vector<const std::string*>& sources, bool extraction) {
  if (!extraction) return std::vector<std::vector<attachment_text::AttachmentText>>(sources.size());
  // Finding the documents means parsing each message: done side by side, off the slot.
  std::vector<std::vector<attachment_text::ExtractableAttachment>> found(sources.size());
  parallel_for(sources.size(), [&](std::size_t i) {
    if (sources[i]) found[i] = attachment_text::extractable_attachments(*sources[i]);
  });
  return batch_attachment_texts(std::move(found), extraction);
}

std::vector<std::vector<attachment_text::AttachmentText>> batch_attachment_texts(
    std::vector<std::vector<attachment_text::ExtractableAttachment>> found, bool extraction) {
  std::vector<std::vector<attachment_text::AttachmentText>> out(found.size());
  if (!extraction) return out;
  // The extractor gives back only the documents that had text, under the name they went in with,
  // and two messages may well carry documents of the same name: each goes in under its place in
  // the batch, which finds its message and its own name again.
  std::vector<std::size_t> owner;
  std::vector<std::string> names;
  std::vector<attachment_text::ExtractableAttachment> items;
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (auto& item : found[i]) {
      owner.push_back(i);
      names.push_back(std::move(item.name));
      items.push_back(std::move(item));
    }
  }
  if (items.empty()) return out;
  found.clear();
  auto texts = extract_in_round(std::move(items));
  for (auto& t : texts) {
    std::size_t k = 0;
    const auto [end, ec] = std::from_chars(t.name.data(), t.name.data() + t.name.size(), k);
    if (ec != std::errc() || end != t.name.data() + t.name.size() || k >= owner.size()) continue;
    out[owner[k]].push_back({std::move(names[k]), std::move(t.text)});
  }
  return out;
}

}  // namespace torvelle::sync
