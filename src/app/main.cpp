// The desktop program's entry.
#include <cstdio>

int main(int, char**) {
  std::fprintf(stderr, "torvelle: the desktop shell is not part of this build yet\n");
  return 0;
}
