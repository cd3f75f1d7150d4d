#include "sync/later_steps.h"

namespace torvelle::sync {



}  // namespace torvelle::sync
