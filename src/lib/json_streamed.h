// Strict JSON for documents too large to hold as values all at once: json_parse_strict, except
// that the elements of one array go to the caller one at a time, each as soon as it is complete,
// instead of into the result, where that array stays empty.
#pragma once

#include <functional>
#include <string_view>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle {

// `array` is a JSON pointer ("/records"); an array found elsewhere, or a value there that is not
// an array, is kept as json_parse_strict keeps it. Every check of json_parse_strict applies, so a
// document that fails it may have handed some elements to `each` already.
Result<Json> json_parse_strict_streamed(std::string_view text, std::string_view array,
                                        const std::function<void(Json&)>& each,
                                        const JsonStrictOptions& options = {});

}  // namespace torvelle
