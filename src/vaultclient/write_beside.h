// The cache write of a reading command beside its decryption: the write waits on the disk
// (the flush and the rename) for as long as the decryption takes, so the two together take
// little more than the longer of them. The cache holds only ciphertext, so no secret
// crosses to the writing thread.
#pragma once

#include <functional>

#include "base/error.h"

namespace ks::vaultclient {

// Runs write on a thread of its own while work runs on this one, and returns write's result
// once both are done. When no thread can be had, write runs first and then work, which is
// the plain order and gives the same outcome.
Status WriteBeside(const std::function<Status()>& write, const std::function<void()>& work);

}  // namespace ks::vaultclient
