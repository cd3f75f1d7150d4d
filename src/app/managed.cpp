/*
 * Keeps the single process-wide object table behind one accessor.
 */
#include "app/managed.h"

namespace torvelle::app {

// Constructed on first call, exactly once even with concurrent callers.
Managed& managed() {
  static Managed m;
  return m;
}

}  // namespace torvelle::app
