// The rest of the program as a module that the front end (front_main.cpp) loads: everything
// but the answers the command table gives alone. Its one exported function runs the program.
#include "cli/dispatcher.h"

extern "C" __attribute__((visibility("default"))) int kestrova_main(int argc, char** argv) {
  return ks::cli::Main(argc, argv);
}
