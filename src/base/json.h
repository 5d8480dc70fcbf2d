// JSON: a reader on simdjson into a small value tree, and one writer of our own that
// reproduces the formats byte for byte (two-space indentation or compact, "<", ">", "&",
// U+2028 and U+2029 escaped, shortest round-trip numbers).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "base/time.h"

namespace ks::json {

// Nesting deeper than this is refused by the reader, so hostile input cannot exhaust the stack.
inline constexpr size_t kMaxDepth = 512;

// Values (every scalar, array and object, keys not counted) that one Parse builds at most,
// unless told otherwise: a tree node costs about a hundred bytes, so a hostile text of
// "[0,0,…]" would otherwise cost fifty times its size. About 110 MB of nodes at most, room
// for a sync answer of some hundred thousand items.
inline constexpr size_t kMaxValues = size_t{1} << 20;

class Value {
 public:
  enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };
  using Member = std::pair<std::string, Value>;

  Value() noexcept : num_(0) {}  // null
  Value(const Value& o);
  Value& operator=(const Value& o);
  Value(Value&& o) noexcept;
  Value& operator=(Value&& o) noexcept;
  ~Value();
  static Value Bool(bool b);
  static Value Number(double d);
  static Value Int(int64_t i);  // an integer number, kept exactly
  // Text is kept in wiped memory: parsed records and state files hold secrets.
  static Value String(std::string_view s);
  static Value String(const std::string& s) { return String(std::string_view(s)); }
  static Value String(SecretString s);
  static Value String(const char* s) { return String(std::string_view(s)); }
  static Value Array(std::vector<Value> items = {});
  static Value Object(std::vector<Member> members = {});

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }
  bool IsBool() const { return type_ == Type::Bool; }
  bool IsNumber() const { return type_ == Type::Number; }
  bool IsString() const { return type_ == Type::String; }
  bool IsArray() const { return type_ == Type::Array; }
  bool IsObject() const { return type_ == Type::Object; }

  bool AsBool() const { return b_; }
  double AsNumber() const { return isInt_ ? static_cast<double>(int_) : num_; }
  // True when the number was written (or made) as an integer that fits in int64.
  bool IsInt() const { return isInt_; }
  int64_t AsInt() const { return isInt_ ? int_ : 0; }
  // The text of a string; empty for any other kind.
  const SecretString& AsString() const;
  SecretString& AsString();
  // An array's items and an object's members; none for any other kind (what is added to those
  // of another kind is not kept).
  const std::vector<Value>& Items() const;
  std::vector<Value>& Items();
  // Object members in input order; each key appears once (the reader keeps the last value).
  const std::vector<Member>& Members() const;
  std::vector<Member>& Members();

  // The member named key of an object, or nullptr (also for non-objects).
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Sets key to v in an object, replacing an existing member in place or appending.
  void Set(std::string key, Value v);
  // Removes key from an object; true when it was there.
  bool Erase(std::string_view key);

 private:
  // Ends the payload the type says is there and leaves a null.
  void reset() noexcept;
  // Takes o's payload (o is left null).
  void take(Value& o) noexcept;

  // A decrypted state holds many values, so a value is as small as its largest payload: the
  // text, the items or the members share one place, chosen by type_.
  Type type_ = Type::Null;
  bool b_ = false;
  bool isInt_ = false;
  union {
    double num_;
    int64_t int_;
  };
  union {
    SecretString str_;
    std::vector<Value> items_;
    std::vector<Member> members_;
  };
};

// Parses one JSON text (RFC 8259; surrounding white space allowed, nothing else after it).
// Invalid UTF-8 is read as U+FFFD; of two equal keys in one object the last wins; nesting
// beyond kMaxDepth is an error, and so is a text of more than kMaxValues values ("json: more
// than N values"). Errors carry the parser's message.
Result<Value> Parse(std::string_view text);
// The same with another budget of values. (The reader of item records, which leaves out a
// member too large for the budget, is ParsePackedRecord in base/json_packed.h.)
Result<Value> Parse(std::string_view text, size_t maxValues);

// Writes JSON texts. Indented output follows the common MarshalIndent layout:
// "{\n  \"a\": 1\n}", empty containers as {} and [].
// Out is std::string, or SecretString for a text that holds secrets.
template <class Out>
class BasicWriter {
 public:
  BasicWriter(Out& out, bool indent) : out_(out), indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void Number(double v);
  void Bool(bool v);
  void Null();
  void Time(const ks::Time& t);  // as an RFC 3339 string
  // A whole value; object keys in byte order when sortKeys, else in member order.
  void Write(const Value& v, bool sortKeys = true);

 private:
  void beforeValue();
  void newline();
  Out& out_;
  bool indent_;
  int depth_ = 0;
  bool first_ = true;      // no element yet in the current container
  bool afterKey_ = false;  // a key was just written
};

using Writer = BasicWriter<std::string>;
// A writer whose text (and every buffer it grows through) is wiped memory.
using SecretWriter = BasicWriter<SecretString>;
extern template class BasicWriter<std::string>;
extern template class BasicWriter<SecretString>;

// The JSON string literal of s, escaped as the writer does (invalid UTF-8 becomes U+FFFD).
std::string Quote(std::string_view s);
// The shortest text that reads back as v: plain from 1e-6 to below 1e21, exponent form
// (1e+21, 1e-07 written as 1e-7) outside; NaN and infinities are not JSON (the writer
// writes null for them).
std::string FormatNumber(double v);
// v encoded whole; compact or indented; object keys in byte order.
std::string Encode(const Value& v, bool indent = false);

// Typed field readers for records. A missing key or a null value leaves `out` unchanged
// and succeeds; a value of another kind, or a number that is fractional or out of range for
// an integer field, is a decoding error naming the key.
Status GetString(const Value& obj, std::string_view key, std::string& out);
Status GetString(const Value& obj, std::string_view key, SecretString& out);
Status GetInt(const Value& obj, std::string_view key, int64_t& out);
Status GetBool(const Value& obj, std::string_view key, bool& out);
Status GetTime(const Value& obj, std::string_view key, ks::Time& out);
// The member as a string, object or array (nullptr when missing or null); another kind is an
// error, the same as GetString's for a string.
Result<const Value*> GetStringValue(const Value& obj, std::string_view key);
Result<const Value*> GetObject(const Value& obj, std::string_view key);
Result<const Value*> GetArray(const Value& obj, std::string_view key);
// A top-level value that must be an object (a record); null counts as an empty record.
Status RequireObject(const Value& v);

}  // namespace ks::json
