// Packing a Value and reading it back. The block is the node count (4 bytes), the nodes (12
// bytes each) and the texts. Node 0 is the value itself; an array's items are consecutive
// nodes, and so are an object's keys followed by its values (placed once the last of them is
// known, so before the container's own node).
#include "base/json_packed.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ks::json {

namespace {

// The low byte of a node's kind is its type and the next bit is a flag, so a kind is always masked
// before it is compared with a type. The flag means true on a Bool and a 64-bit integer on a
// Number.
constexpr uint32_t kTypeMask = 0xFF;
constexpr uint32_t kFlag = 0x100;
constexpr size_t kHeader = sizeof(uint32_t);
constexpr size_t kNode = 3 * sizeof(uint32_t);

// Node i of block.
inline Ref::Node load(const uint8_t* block, uint32_t i) {
  // Copied out rather than cast, as the block is plain bytes. Node 2 starts at byte 4 + 2 * 12 =
  // 28; i is not checked against the count, so callers must stay within a container's children.
  Ref::Node n;
  static_assert(sizeof n == kNode);
  std::memcpy(&n, block + kHeader + size_t{i} * kNode, kNode);
  return n;
}
inline const char* textsOf(const uint8_t* block) {
  uint32_t count;
  std::memcpy(&count, block, sizeof count);
  return reinterpret_cast<const char*>(block + kHeader + size_t{count} * kNode);
}

// Also called with the result dropped, purely as a check before something grows.
uint32_t narrow(size_t n) {
  if (n > std::numeric_limits<uint32_t>::max()) throw std::length_error("json: value too large");
  return static_cast<uint32_t>(n);
}

uint32_t kindOf(Value::Type t) { return static_cast<uint32_t>(t); }

// Depth first: a child's own children are already in the table when its node is returned, but the
// node itself gets a place only when its container, or Finish, stores it. The recursion goes as
// deep as the value is nested.
Packed::Builder::Node pack(Packed::Builder& b, const Value& v) {
  switch (v.type()) {
    case Value::Type::Bool:
      return b.Bool(v.AsBool());
    case Value::Type::Number:
      return v.IsInt() ? b.Int(v.AsInt()) : b.Number(v.AsNumber());
    case Value::Type::String:
      return b.String(v.AsString().view());
    case Value::Type::Array: {
      std::vector<Packed::Builder::Node> items;
      items.reserve(v.Items().size());
      for (const Value& item : v.Items()) items.push_back(pack(b, item));
      return b.Array(items);
    }
    case Value::Type::Object: {
      std::vector<std::pair<std::string_view, Packed::Builder::Node>> members;
      members.reserve(v.Members().size());
      for (const auto& [key, value] : v.Members()) members.emplace_back(key, pack(b, value));
      return b.Object(members);
    }
    case Value::Type::Null:
      break;
  }
  return b.Null();
}

}  // namespace

Packed::Packed(const Value& v) {
  Builder b;
  const Builder::Node root = pack(b, v);
  *this = b.Finish(root);
}

// Returns the offset where s begins, not a pointer, since growing may move the buffer. The end is
// checked before the resize, so offset plus length fits in 32 bits for every text. An empty s may
// have a null data pointer, which memcpy must not be given.
uint32_t Packed::Builder::append(std::vector<char, WipeAllocator<char>>& to, std::string_view s) {
  const uint32_t at = narrow(to.size());
  narrow(to.size() + s.size());
  to.resize(to.size() + s.size());
  if (!s.empty()) std::memcpy(to.data() + at, s.data(), s.size());
  return at;
}

Packed::Builder::Node Packed::Builder::Null() const { return {kindOf(Value::Type::Null), 0, 0}; }

Packed::Builder::Node Packed::Builder::Bool(bool b) const {
  return {kindOf(Value::Type::Bool) | (b ? kFlag : 0), 0, 0};
}

// The eight raw bytes go among the texts, because a node has only 32-bit fields. This keeps
// integers beyond 2^53 exact, which a double could not.
Packed::Builder::Node Packed::Builder::Int(int64_t i) {
  char bytes[sizeof i];
  std::memcpy(bytes, &i, sizeof i);
  return {kindOf(Value::Type::Number) | kFlag, 0, append(texts_, {bytes, sizeof bytes})};
}

Packed::Builder::Node Packed::Builder::Number(double d) {
  char bytes[sizeof d];
  std::memcpy(bytes, &d, sizeof d);
  return {kindOf(Value::Type::Number), 0, append(texts_, {bytes, sizeof bytes})};
}

Packed::Builder::Node Packed::Builder::String(std::string_view s) {
  return {kindOf(Value::Type::String), narrow(s.size()), append(texts_, s)};
}

// For [[1,2],3] the inner items take nodes 1 and 2, then the outer array puts the inner array's
// node at 3 and the number 3 at 4, so its first child is 3. An empty array may point just past the
// table; with a count of 0 it is never followed.
Packed::Builder::Node Packed::Builder::Array(std::span<const Node> items) {
  const uint32_t first = narrow(nodes_.size());
  narrow(nodes_.size() + items.size());
  nodes_.insert(nodes_.end(), items.begin(), items.end());
  return {kindOf(Value::Type::Array), narrow(items.size()), first};
}

Packed::Builder::Node Packed::Builder::Object(
    std::span<const std::pair<std::string_view, Node>> members) {
  const uint32_t first = narrow(nodes_.size());
  // Counts keys and values together, so first + count + i cannot wrap when a value is looked up.
  narrow(nodes_.size() + 2 * members.size());
  for (const auto& [key, value] : members) {
    nodes_.push_back({kindOf(Value::Type::String), narrow(key.size()), append(texts_, key)});
  }
  // A second pass, so that all keys lie together: with first = 1 and two members, keys are nodes 1
  // and 2, values 3 and 4.
  for (const auto& [key, value] : members) nodes_.push_back(value);
  return {kindOf(Value::Type::Object), narrow(members.size()), first};
}

Packed Packed::Builder::Finish(const Node& root) {
  // Slot 0 was reserved when the builder was made, so children are numbered from 1 and the root
  // can be filled in last.
  nodes_[0] = root;
  const uint32_t count = narrow(nodes_.size());
  Packed out;
  out.block_.resize(kHeader + nodes_.size() * kNode + texts_.size());
  uint8_t* at = out.block_.data();
  std::memcpy(at, &count, sizeof count);
  at += kHeader;
  static_assert(sizeof(Node) == kNode);
  std::memcpy(at, nodes_.data(), nodes_.size() * kNode);
  at += nodes_.size() * kNode;
  if (!texts_.empty()) std::memcpy(at, texts_.data(), texts_.size());
  return out;
}

// An absent Ref yields a Null node here, so accessors that test the type first need no null check
// of their own.
Ref::Node Ref::node() const {
  if (block_ == nullptr) return {static_cast<uint32_t>(Value::Type::Null), 0, 0};
  return load(block_, node_);
}

// Needs a block: callers get here only after a type test that an absent Ref fails.
std::string_view Ref::text(const Node& n) const { return {textsOf(block_) + n.at, n.n}; }

Value::Type Ref::type() const { return static_cast<Value::Type>(node().kind & kTypeMask); }

bool Ref::AsBool() const {
  const Node n = node();
  return (n.kind & kTypeMask) == static_cast<uint32_t>(Value::Type::Bool) && (n.kind & kFlag);
}

bool Ref::IsInt() const {
  const Node n = node();
  return (n.kind & kTypeMask) == static_cast<uint32_t>(Value::Type::Number) && (n.kind & kFlag);
}

int64_t Ref::AsInt() const {
  if (!IsInt()) return 0;
  int64_t i;
  // A number's node has length 0, so a node with the real width is made up for text(). The offset
  // follows whatever texts came before and may be unaligned, hence memcpy.
  std::memcpy(&i, text(Node{0, sizeof i, node().at}).data(), sizeof i);
  return i;
}

double Ref::AsNumber() const {
  const Node n = node();
  if ((n.kind & kTypeMask) != static_cast<uint32_t>(Value::Type::Number)) return 0;
  if (n.kind & kFlag) return static_cast<double>(AsInt());
  double d;
  std::memcpy(&d, text(Node{0, sizeof d, n.at}).data(), sizeof d);
  return d;
}

std::string_view Ref::AsString() const {
  const Node n = node();
  if ((n.kind & kTypeMask) != static_cast<uint32_t>(Value::Type::String)) return {};
  return text(n);
}

size_t Ref::size() const {
  const Node n = node();
  const auto type = static_cast<Value::Type>(n.kind & kTypeMask);
  // The type test matters because n is a string's byte length: "abc" has size 0, not 3.
  return type == Value::Type::Array || type == Value::Type::Object ? n.n : 0;
}

Ref::Items Ref::Each() const {
  if (!IsArray()) return Items(Ref(), 0);
  return Items(Ref(block_, node().at), size());
}

Ref Ref::At(size_t i) const {
  if (!IsArray() || i >= size()) return {};
  return {block_, node().at + static_cast<uint32_t>(i)};
}

std::string_view Ref::KeyAt(size_t i) const {
  if (!IsObject() || i >= size()) return {};
  return Ref(block_, node().at + static_cast<uint32_t>(i)).AsString();
}

Ref Ref::ValueAt(size_t i) const {
  if (!IsObject() || i >= size()) return {};
  const Node n = node();
  // Skips the keys: with the first child at 5 and two members, value 1 is node 5 + 2 + 1 = 8.
  return {block_, n.at + n.n + static_cast<uint32_t>(i)};
}

// A linear scan of the keys that returns the first match. Its own node and the start of the texts
// are read once, and lengths are compared first, so most mismatches never touch the texts.
Ref Ref::Find(std::string_view key) const {
  if (block_ == nullptr) return {};
  const Node n = load(block_, node_);
  if ((n.kind & kTypeMask) != static_cast<uint32_t>(Value::Type::Object)) return {};
  const char* texts = textsOf(block_);
  for (uint32_t k = 0; k < n.n; ++k) {
    const Node name = load(block_, n.at + k);
    if (name.n != key.size()) continue;
    if (!key.empty() && std::memcmp(texts + name.at, key.data(), key.size()) != 0) continue;
    return {block_, n.at + n.n + k};
  }
  return {};
}

Value Ref::Unpack() const {
  switch (type()) {
    case Value::Type::Bool:
      return Value::Bool(AsBool());
    case Value::Type::Number:
      return IsInt() ? Value::Int(AsInt()) : Value::Number(AsNumber());
    case Value::Type::String:
      return Value::String(AsString());
    case Value::Type::Array: {
      std::vector<Value> items;
      items.reserve(size());
      for (Ref item : Each()) items.push_back(item.Unpack());
      return Value::Array(std::move(items));
    }
    case Value::Type::Object: {
      std::vector<Value::Member> members;
      members.reserve(size());
      for (size_t k = 0; k < size(); ++k) members.emplace_back(KeyAt(k), ValueAt(k).Unpack());
      return Value::Object(std::move(members));
    }
    case Value::Type::Null:
      break;
  }
  return Value();
}

}  // namespace ks::json
