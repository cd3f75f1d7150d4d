// A small hand-made report for the export tests: March 2025 against February, with a formula-like
// topic, a client named like a number, a subject with a separator, quotes and a line break, and
// a reason with a carriage return. `days` days of the current period carry bars.
#pragma once

#include "reports/report.h"

namespace torvelle::reports::test {

Report sample_report();
// The same record with `upset` tickets whose names and subjects are too long for their column.
Report crowded_report(int upset);

}  // namespace torvelle::reports::test
