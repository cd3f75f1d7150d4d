// torvelle-extract: the text-extraction child alone. It holds only the document readers, so a
// child starts in a few milliseconds instead of loading the desktop libraries of the full program
// for every attachment. The command line and the protocol are those of the child mode
// (app/child_mode.h); without the switch it does nothing and ends with code 2.
#include <cstdlib>

#include "app/child_mode.h"

int main(int argc, char** argv) {
  using namespace torvelle;
  if (!app::is_child_mode(argc, argv)) return 2;
  app::limit_child_resources();
  std::_Exit(app::run_child_mode(argc, argv));
}
