// The heap set-up changes only how memory is taken from the system: allocations of every
// size still work and keep their bytes, also when it runs twice.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace ks::platform {
namespace {

TEST(MemoryTest, AllocationsWorkAfterPrepareHeap) {
  PrepareHeap();
  PrepareHeap();
  std::vector<std::unique_ptr<char[]>> blocks;
  for (size_t size :
       {size_t{16}, size_t{4096}, size_t{1} << 20, size_t{40} << 20, size_t{100} << 20}) {
    auto block = std::make_unique<char[]>(size);
    std::memset(block.get(), static_cast<int>(size & 0xff), size);
    EXPECT_EQ(block[size - 1], static_cast<char>(size & 0xff));
    blocks.push_back(std::move(block));
  }
  blocks.clear();
  auto again = std::make_unique<char[]>(size_t{8} << 20);
  again[0] = 'x';
  EXPECT_EQ(again[0], 'x');
}

}  // namespace
}  // namespace ks::platform
