// Fuzzes the agent's side of a connection: the bytes a client sends, taken message by message
// through the framing and the request reader, and answered by an agent that holds one
// Ed25519 key (made from a fixed seed, so seeds can carry sign requests for it).
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vaultclient/agent.h"

namespace va = ks::vaultclient::agent;

namespace {

va::Agent& fuzzAgent() {
  static va::Agent* agent = [] {
    auto* a = new va::Agent();
    uint8_t seed[32];
    for (size_t i = 0; i < sizeof seed; ++i) seed[i] = uint8_t(i + 1);
    va::Key k = *va::KeyOf(ks::vaultclient::EVPKey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed)));
    k.Comment = "fuzz";
    a->keys.Keys.push_back(std::move(k));
    return a;
  }();
  return *agent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  va::Agent& agent = fuzzAgent();
  va::Span rest(data, size);
  while (!rest.empty()) {
    const va::Frame f = va::NextFrame(rest);
    if (f.state != va::Frame::State::Ready) break;  // the connection would wait or close here
    if (f.bodySize > va::kMaxMessage) std::abort();
    const ks::Bytes reply = agent.Answer(rest.subspan(4, f.bodySize));
    // Every answer is one whole message: a length, then that many bytes.
    if (reply.size() < 5 || va::NextFrame(reply).state != va::Frame::State::Ready ||
        va::NextFrame(reply).bodySize != reply.size() - 4) {
      std::abort();
    }
    rest = rest.subspan(4 + f.bodySize);
  }
  return 0;
}
