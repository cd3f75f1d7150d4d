// The dispatcher's own failure texts, in the UI language current when they are made. Each names
// the command (and the key where there is one), so a front-end developer sees at once which call
// was refused. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace torvelle {

// A name that belongs to no command (the shells answer this themselves).
std::string dispatch_not_found(std::string_view command);
// A command whose body is not part of this build.
std::string dispatch_not_built(std::string_view command);
// A required key absent from the arguments, or arguments that are not an object.
std::string dispatch_missing_key(std::string_view command, std::string_view key);
// A value the argument reader refused; `reason` is the reader's description.
std::string dispatch_invalid_arg(std::string_view command, std::string_view key, std::string_view reason);
// A managed object the body takes that nobody registered.
std::string dispatch_not_managed(std::string_view command, std::string_view object);
// A body that ended by an exception instead of a failure value.
std::string dispatch_body_crashed(std::string_view command, std::string_view what);

}  // namespace torvelle
