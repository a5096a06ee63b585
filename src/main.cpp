#include <cstdio>
#include <cstring>

#include "constants/constants.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0) {
    std::printf("Morvane CLI - quarn\n%s\n", quarn::constants::ProgramVersion);
    return 0;
  }
  std::fprintf(stderr, "usage: quarn version\n");
  return 1;
}
