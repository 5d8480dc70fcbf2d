// How this process takes memory from the system.
#pragma once

#include <cstddef>

namespace ks::platform {

// Called once at start: keeps this process's memory, which holds keys and decrypted records,
// out of core dumps, and out of reach of other processes of the same user that are not
// allowed to trace any process (a debugger run by root still can). Programs it starts are
// not affected. Failures are ignored.
void KeepOutOfCoreDumps();

// The usable size of a block from malloc, or 0 where the system does not tell it.
size_t AllocatedSize(void* block);

// Overwrites the stack below the caller's frame, where calls that have returned left what
// they held: parsers and ciphers pass decrypted text through fixed buffers of their own.
// Called at the end of a command.
void WipeStack();

}  // namespace ks::platform
