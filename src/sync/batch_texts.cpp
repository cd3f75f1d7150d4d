#include "sync/batch_texts.h"

#include <charconv>
#include <cstddef>
#include <utility>

#include "sync/batch_pipeline.h"

namespace torvelle::sync {

std::vector<std::vector<services::AttachmentText>> batch_attachment_texts(const std::vector<const std::string*>& sources,
                                                                          bool extraction) {
  std::vector<std::vector<services::AttachmentText>> out(sources.size());
  if (!extraction) return out;
  // Finding the documents means parsing each message again: done side by side, off the slot.
  std::vector<std::vector<services::ExtractableAttachment>> found(sources.size());
  parallel_for(sources.size(), [&](std::size_t i) {
    if (sources[i]) found[i] = services::extractable_attachments(*sources[i]);
  });
  // The extractor gives back only the documents that had text, under the name they went in with,
  // and two messages may well carry documents of the same name: each goes in under its place in
  // the batch, which finds its message and its own name again.
  std::vector<std::size_t> owner;
  std::vector<std::string> names;
  std::vector<services::ExtractableAttachment> items;
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (auto& item : found[i]) {
      owner.push_back(i);
      names.push_back(std::exchange(item.name, std::to_string(items.size())));
      items.push_back(std::move(item));
    }
  }
  if (items.empty()) return out;
  found.clear();
  auto texts = core_slot_run([&] { return attachment_text::run_text_extractor(std::move(items)); });
  for (auto& t : texts) {
    std::size_t k = 0;
    const auto [end, ec] = std::from_chars(t.name.data(), t.name.data() + t.name.size(), k);
    if (ec != std::errc() || end != t.name.data() + t.name.size() || k >= owner.size()) continue;
    out[owner[k]].push_back({std::move(names[k]), std::move(t.text)});
  }
  return out;
}

}  // namespace torvelle::sync
