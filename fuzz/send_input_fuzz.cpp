// libFuzzer target: the outbox's stored send input (the JSON text of outbox.input) on arbitrary
// bytes. Whatever the reader accepts must be written back (the queue rewrites rows it keeps),
// as the twelve keys in their order, and read again into the same value.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>

#include "outbox/send_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::outbox;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto input = send_input_from_json(text);
  if (!input) return 0;
  auto written = send_input_to_json(*input);
  if (!written) __builtin_trap();
  static constexpr std::string_view kKeys[] = {
      "accountId", "to", "cc", "bcc", "subject", "html",
      "attachments", "replyToMessageId", "ticketId", "forwardedMessageId", "replacesDraft", "requestReceipt"};
  const auto value = nlohmann::ordered_json::parse(*written, nullptr, false);
  if (!value.is_object() || value.size() != std::size(kKeys)) __builtin_trap();
  std::size_t i = 0;
  for (const auto& item : value.items())
    if (item.key() != kKeys[i++]) __builtin_trap();
  auto again = send_input_from_json(*written);
  if (!again || !(*again == *input)) __builtin_trap();
  return 0;
}
