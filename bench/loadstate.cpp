// bench-loadstate: the common preamble of every secret-reading command (loadState: the
// logged-in client, the session's user key, the sync and the decryption of the cache), run
// exactly as a command runs it, and nothing else. It reads KESTROVA_HOME, KESTROVA_SESSION
// and SSL_CERT_FILE like kestrova itself.
//
//   bench-loadstate                    load the state and exit (0 on success)
#include <cstdio>

#include "cli/io.h"
#include "cli/state_loader.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  (void)argv;
  if (argc != 1) {
    std::fprintf(stderr, "usage: bench-loadstate\n");
    return 2;
  }
  ks::cli::LineReader stdinLines(ks::platform::ReadStdin);
  auto loaded = ks::cli::loadState(ks::cli::ProcessIO(stdinLines));
  if (!loaded) {
    std::fprintf(stderr, "bench-loadstate: %s\n", loaded.error().Text().c_str());
    return 1;
  }
  return 0;
}
