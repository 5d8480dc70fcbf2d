// bench-loadstate: the common preamble of every secret-reading command (loadState: the
// logged-in client, the session's user key, the sync and the decryption of the cache), run
// exactly as a command runs it, and nothing else. It reads KESTROVA_HOME, KESTROVA_SESSION
// and SSL_CERT_FILE like kestrova itself.
//
//   bench-loadstate                    load the state and exit (0 on success)
//   bench-loadstate --vault-keys FILE  also write the unwrapped vault keys to FILE (mode 600),
//                                      one line per vault: "<vault ID> <key in Base64>", for
//                                      the floor program of the secret-reading benchmark
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/strings.h"
#include "cli/io.h"
#include "cli/state_loader.h"
#include "platform/console.h"
#include "vaultcrypto/envelope.h"

int main(int argc, char** argv) {
  const char* keysPath = nullptr;
  if (argc == 3 && std::strcmp(argv[1], "--vault-keys") == 0) {
    keysPath = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bench-loadstate [--vault-keys FILE]\n");
    return 2;
  }
  ks::cli::LineReader stdinLines(ks::platform::ReadStdin);
  auto loaded = ks::cli::loadState(ks::cli::ProcessIO(stdinLines));
  if (!loaded) {
    std::fprintf(stderr, "bench-loadstate: %s\n", loaded.error().Text().c_str());
    return 1;
  }
  if (keysPath == nullptr) return 0;

  ks::SecretString text;
  text.reserve(4096);  // the whole list at once, so no copy of a key is left behind
  for (const auto& v : loaded->state.Vaults) {
    text.append(ks::Cat(v.ID, " ", ks::vaultcrypto::B64(v.Key), "\n"));
  }
  int fd = ::open(keysPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(keysPath);
    return 1;
  }
  std::string_view rest = text.view();
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) {
      std::perror(keysPath);
      ::close(fd);
      return 1;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
  std::fprintf(stderr, "bench-loadstate: %zu vaults, %zu entries\n", loaded->state.Vaults.size(),
               loaded->state.Entries.size());
  return 0;
}
