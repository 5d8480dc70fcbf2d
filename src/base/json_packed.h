// A JSON value packed for reading: every value of it in one table and every text after the
// table, in one wiped block. A decrypted state holds one record per item, and as a tree of
// Values each would cost a dozen allocations and about four times its text; packed, it costs
// one allocation and about twice its text, is freed in one step, and its members sit side by
// side for the lookups a search makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/secret.h"

namespace ks::json {

class Packed;

// One value inside a Packed, valid while the Packed lives and is not changed. A Ref made
// without one, or for a key that is not there, is absent and reads as null.
class Ref {
 public:
  // One value in the table (see Packed::Builder): 12 bytes.
  struct Node {
    uint32_t kind;  // the type, and a flag for a true boolean or an integer number
    uint32_t n;     // a string's length; an array's items; an object's members
    uint32_t at;    // a string's or a number's place among the texts; a container's first child
  };

  Ref() = default;

  Value::Type type() const;
  bool IsNull() const { return type() == Value::Type::Null; }
  bool IsBool() const { return type() == Value::Type::Bool; }
  bool IsNumber() const { return type() == Value::Type::Number; }
  bool IsString() const { return type() == Value::Type::String; }
  bool IsArray() const { return type() == Value::Type::Array; }
  bool IsObject() const { return type() == Value::Type::Object; }

  bool AsBool() const;
  double AsNumber() const;
  bool IsInt() const;  // as Value::IsInt
  int64_t AsInt() const;
  // The text of a string; empty for any other kind.
  std::string_view AsString() const;

  // The items of an array or the members of an object; 0 for any other kind.
  size_t size() const;
  // Item i of an array (i < size()).
  Ref At(size_t i) const;
  // The key and the value of member i of an object (i < size()), in the order they came in.
  std::string_view KeyAt(size_t i) const;
  Ref ValueAt(size_t i) const;
  // The member named key of an object (absent also for other kinds).
  Ref Find(std::string_view key) const;

  // The items of an array, for a range-for (none for any other kind).
  class Items;
  Items Each() const;

  // The value as a Value tree of its own.
  Value Unpack() const;

 private:
  friend class Packed;
  Ref(const uint8_t* block, uint32_t node) : block_(block), node_(node) {}
  Node node() const;
  std::string_view text(const Node& n) const;

  const uint8_t* block_ = nullptr;  // the Packed's block, which does not move with it
  uint32_t node_ = 0;
};

// The items of an array: consecutive nodes, so an iterator is a Ref that moves on.
class Ref::Items {
 public:
  class iterator {
   public:
    using value_type = Ref;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(Ref at) : at_(at) {}
    Ref operator*() const { return at_; }
    iterator& operator++() {
      ++at_.node_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at_.node_;
      return before;
    }
    bool operator==(const iterator& o) const { return at_.node_ == o.at_.node_; }

   private:
    Ref at_;
  };
  Items(Ref first, size_t n) : first_(first), n_(n) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const {
    Ref past = first_;
    past.node_ += static_cast<uint32_t>(n_);
    return iterator(past);
  }

 private:
  Ref first_;
  size_t n_;
};

class Packed {
 public:
  Packed() = default;  // null
  // Packs a copy of v. A value too large to count its parts in 32 bits throws
  // std::length_error (as a string too long to hold would).
  explicit Packed(const Value& v);

  Ref Root() const { return block_.empty() ? Ref() : Ref(block_.data(), 0); }
  // The bytes held, the table and the texts together.
  size_t Bytes() const { return block_.size(); }

  // Builds a Packed from the leaves up: each call gives the node of one value, which goes
  // into the array or object that holds it, or to Finish. Its room is wiped memory.
  class Builder {
   public:
    using Node = Ref::Node;
    Node Null() const;
    Node Bool(bool b) const;
    Node Int(int64_t i);
    Node Number(double d);
    Node String(std::string_view s);
    Node Array(std::span<const Node> items);
    // Members in their order; keys must be distinct.
    Node Object(std::span<const std::pair<std::string_view, Node>> members);
    // The Packed of root.
    Packed Finish(const Node& root);

   private:
    static uint32_t append(std::vector<char, WipeAllocator<char>>& to, std::string_view s);
    std::vector<Node, WipeAllocator<Node>> nodes_ = std::vector<Node, WipeAllocator<Node>>(1);
    std::vector<char, WipeAllocator<char>> texts_;
  };

 private:
  friend class Ref;
  SecretBytes block_;  // the node count, the nodes, then the texts
};

// Reads an item record: as Parse (base/json.h) reads it, except that a member of the
// top-level object whose value alone does not fit in what is left of the budget is left out
// (it reads as absent): a record may carry a value of no use to this program. Straight into a
// Packed, without a Value tree on the way.
Result<Packed> ParsePackedRecord(std::string_view text, size_t maxValues);

}  // namespace ks::json
