// batch_attachment_texts: the attachment texts of a whole batch of messages from one extraction
// call, so the batch's documents go to a single child process instead of one child per message
// (starting a child costs far more than most documents take to read). Batches that wait for a
// core slot at the same time share that child.
#pragma once

#include <string>
#include <vector>

#include "attachment_text/indexing.h"

namespace torvelle::sync {

// For each message source (none: a message that did not parse or has no attachment), the texts
// of its extractable attachments, in the same order as a call per message would give them. All
// empty at once with extraction off. The extraction takes one of the process's core slots
// (core_slot_run) for the batch and the batches that joined it while it waited for the slot.
// Blocks for up to 20 s per document of those batches: sync threads only.
std::vector<std::vector<attachment_text::AttachmentText>> batch_attachment_texts(
    const std::vector<const std::string*>& sources, bool extraction);
// The same for each message's extractable attachments found already (a reader that parsed the
// messages takes them from its own parse): the texts of found[i] come back in place i.
std::vector<std::vector<attachment_text::AttachmentText>> batch_attachment_texts(
    std::vector<std::vector<attachment_text::ExtractableAttachment>> found, bool extraction);

// While one of these is alive anywhere in the process, the child of a finished round stays
// running and takes the documents of a later round; once the last one ends, so do the children
// it kept. A fetch holds one for its batches. Without one, every round's child ends with it.
class KeptExtractionChildren {
 public:
  KeptExtractionChildren();
  ~KeptExtractionChildren();
  KeptExtractionChildren(const KeptExtractionChildren&) = delete;
  KeptExtractionChildren& operator=(const KeptExtractionChildren&) = delete;
};

// The batches whose documents wait for a core slot in the round now forming, and the children
// kept between rounds (tests).
std::size_t batch_texts_waiting();
std::size_t batch_texts_kept_children();

}  // namespace torvelle::sync
