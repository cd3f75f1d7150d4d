// UpdateState: the self-updater's managed object; the desktop services subsystem fills in the
// phases, the found version and the download. What exists already: the running version and
// whether this installation may update itself (not while QUILLMAR_DATA_DIR is set). Immutable
// after registration.
#pragma once

#include <string>

namespace torvelle {

struct UpdateState {
  std::string current_version;
  bool supported = false;
};

}  // namespace torvelle
