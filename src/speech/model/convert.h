// Converting a whisper.cpp ggml model file into our GGUF speech model file: dimensions, mel
// filters, vocabulary and every tensor under its new name, data kept in its stored type,
// written through "<model>.gguf.part" and renamed into place only when complete. Every count and
// size read from the source is checked against the bytes it still holds. Blocking; touches no
// shared state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::speech::model {

// The new name of a whisper.cpp tensor, or none when the tensor is left out.
std::optional<std::string> whisper_tensor_name(std::string_view name);

Status model_convert(const std::filesystem::path& source, const std::filesystem::path& target);
// The same from bytes in memory to the target (the fuzz target's road).
Status model_convert_bytes(std::string_view source, const std::filesystem::path& target);

}  // namespace torvelle::speech::model
