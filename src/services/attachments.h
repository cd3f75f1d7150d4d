// What the core reads through the attachments subsystem before that subsystem is built: a
// message's recorded size and whether only part of it is stored. Reads only; runs on a
// connection the caller holds through the Store lock.
#pragma once

#include <cstdint>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::services {

struct MessageSize {
  std::int64_t size = 0;
  bool partial = false;  // only part of the message is stored
};

// "no such message" (Msg, in the UI language) when there is no message with that id; the
// database error otherwise.
Result<MessageSize> message_size_partial(store::Connection& conn, std::int64_t message_id);

}  // namespace torvelle::services
