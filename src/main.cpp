// The kestrova program: everything lives in the libraries so that tests can run the same code.
#include "cli/dispatcher.h"

int main(int argc, char** argv) { return ks::cli::Main(argc, argv); }
