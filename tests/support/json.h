// JSON texts written inline in tests.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace ks::test {

// The parsed text; a text that does not parse is a fault of the test itself.
inline json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) throw std::runtime_error("bad JSON in test: " + std::string(text));
  return std::move(*v);
}

}  // namespace ks::test
