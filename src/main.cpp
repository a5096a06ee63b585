#include "cmd/cli/entry.h"

int main(int argc, char** argv) {
  return quarn::cmd::Main(argc, argv);
}
