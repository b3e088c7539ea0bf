/*
 * Prints the program name and version and exits with 0 if an argument is --version; otherwise
 * writes one line to stderr and exits with 2.
 */
#include <cstdio>
#include <cstring>

#include "platform/ProgramVersion.h"
#include "platform/Version.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", TESK_PROGRAM_NAME, tesk::VersionText().c_str());
      return 0;
    }
  }
  std::fprintf(stderr, "%s: not yet able to run\n", TESK_PROGRAM_NAME);
  return 2;
}
