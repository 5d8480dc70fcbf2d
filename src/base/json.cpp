// The JSON reader (simdjson's DOM parser, converted into Value) and the writer.
#include "base/json.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "base/json_packed.h"
#include "base/secret.h"
#include "base/strings.h"
#include "base/text.h"

namespace ks::json {

// ---------------------------------------------------------------------------------------
// Value

Value Value::Bool(bool b) {
  Value v;
  v.type_ = Type::Bool;
  v.b_ = b;
  return v;
}

Value Value::Number(double d) {
  Value v;
  v.type_ = Type::Number;
  v.num_ = d;
  return v;
}

Value Value::Int(int64_t i) {
  Value v;
  v.type_ = Type::Number;
  v.isInt_ = true;
  v.int_ = i;
  return v;
}

Value Value::String(std::string_view s) {
  Value v;
  new (&v.str_) SecretString(s);
  v.type_ = Type::String;
  return v;
}

Value Value::String(SecretString s) {
  Value v;
  new (&v.str_) SecretString(std::move(s));
  v.type_ = Type::String;
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  new (&v.items_) std::vector<Value>(std::move(items));
  v.type_ = Type::Array;
  return v;
}

Value Value::Object(std::vector<Member> members) {
  Value v;
  new (&v.members_) std::vector<Member>(std::move(members));
  v.type_ = Type::Object;
  return v;
}

void Value::reset() noexcept {
  switch (type_) {
    case Type::String:
      str_.~SecretString();
      break;
    case Type::Array:
      items_.~vector();
      break;
    case Type::Object:
      members_.~vector();
      break;
    default:
      break;
  }
  type_ = Type::Null;
  b_ = false;
  isInt_ = false;
  num_ = 0;
}

void Value::take(Value& o) noexcept {
  switch (o.type_) {
    case Type::String:
      new (&str_) SecretString(std::move(o.str_));
      break;
    case Type::Array:
      new (&items_) std::vector<Value>(std::move(o.items_));
      break;
    case Type::Object:
      new (&members_) std::vector<Member>(std::move(o.members_));
      break;
    default:
      break;
  }
  type_ = o.type_;
  b_ = o.b_;
  isInt_ = o.isInt_;
  int_ = o.int_;
  o.reset();
}

Value::Value(Value&& o) noexcept : num_(0) { take(o); }

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    // o may live inside this value (a member's value moved over its container): take it first.
    Value held(std::move(o));
    reset();
    take(held);
  }
  return *this;
}

Value::~Value() { reset(); }

Value::Value(const Value& o) : type_(Type::Null), b_(o.b_), isInt_(o.isInt_), int_(o.int_) {
  switch (o.type_) {
    case Type::String:
      new (&str_) SecretString(o.str_);
      break;
    case Type::Array:
      new (&items_) std::vector<Value>(o.items_);
      break;
    case Type::Object:
      new (&members_) std::vector<Member>(o.members_);
      break;
    default:
      break;
  }
  type_ = o.type_;
}

Value& Value::operator=(const Value& o) {
  if (this != &o) *this = Value(o);
  return *this;
}

namespace {
const SecretString kNoText;
const std::vector<Value> kNoItems;
const std::vector<Value::Member> kNoMembers;
// What a value of another kind hands out for its text, items or members: emptied at every
// call, so nothing added to it is seen again.
thread_local SecretString spareText;
thread_local std::vector<Value> spareItems;
thread_local std::vector<Value::Member> spareMembers;
}  // namespace

const SecretString& Value::AsString() const { return type_ == Type::String ? str_ : kNoText; }
SecretString& Value::AsString() {
  if (type_ == Type::String) return str_;
  spareText.Wipe();
  return spareText;
}
const std::vector<Value>& Value::Items() const { return type_ == Type::Array ? items_ : kNoItems; }
std::vector<Value>& Value::Items() {
  if (type_ == Type::Array) return items_;
  spareItems.clear();
  return spareItems;
}
const std::vector<Value::Member>& Value::Members() const {
  return type_ == Type::Object ? members_ : kNoMembers;
}
std::vector<Value::Member>& Value::Members() {
  if (type_ == Type::Object) return members_;
  spareMembers.clear();
  return spareMembers;
}

const Value* Value::Find(std::string_view key) const {
  if (type_ != Type::Object) return nullptr;
  for (const Member& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

void Value::Set(std::string key, Value v) {
  if (Value* existing = Find(key)) {
    *existing = std::move(v);
    return;
  }
  Members().emplace_back(std::move(key), std::move(v));
}

bool Value::Erase(std::string_view key) {
  if (type_ != Type::Object) return false;
  std::vector<Member>& members = members_;
  auto it =
      std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.first == key; });
  if (it == members.end()) return false;
  members.erase(it);
  return true;
}

// ---------------------------------------------------------------------------------------
// UTF-8

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there starts none.
size_t sequenceLength(std::string_view s, size_t i) {
  const text::Decoded d = text::DecodeAt(s, i);
  return d.valid ? d.width : 0;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Size of s once every byte that starts no well-formed sequence is replaced by U+FFFD.
size_t repairedSize(std::string_view s) {
  size_t size = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t len = sequenceLength(s, i);
    if (len == 0) {
      size += 3;
      ++i;
    } else {
      size += len;
      i += len;
    }
  }
  return size;
}

// Writes the repaired form of s to out (repairedSize(s) bytes).
void repairInto(std::string_view s, char* out) {
  for (size_t i = 0; i < s.size();) {
    const size_t len = sequenceLength(s, i);
    if (len == 0) {
      std::memcpy(out, kReplacement, 3);
      out += 3;
      ++i;
    } else {
      std::memcpy(out, s.data() + i, len);
      out += len;
      i += len;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Reader

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hex4(const char* p, size_t pos, size_t n) {
  if (pos > n || n - pos < 4) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    const int d = HexDigit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A plain integer token too large for int64 and uint64, rewritten in place as digits and a
// decimal exponent of the nearest double ("18446744073709551616" -> "18446744073709552e3",
// padded with spaces), which reads back as that double. False when the token is anything
// else or does not fit.
bool rewriteBigInteger(char* p, size_t len) {
  const size_t neg = p[0] == '-' ? 1 : 0;
  const size_t ndigits = len - neg;
  if (ndigits < 19 || p[neg] == '0') return false;
  int64_t i64 = 0;
  if (auto r = std::from_chars(p, p + len, i64); r.ec == std::errc() && r.ptr == p + len)
    return false;
  uint64_t u64 = 0;
  if (auto r = std::from_chars(p, p + len, u64); r.ec == std::errc() && r.ptr == p + len)
    return false;
  double d = 0;
  if (auto r = std::from_chars(p, p + len, d); r.ec != std::errc() || r.ptr != p + len)
    return false;

  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string_view text(sci, static_cast<size_t>(r.ptr - sci));  // -d.ddde+XX
  const size_t e = text.find('e');
  if (e == std::string_view::npos) return false;
  std::string mantissa;
  for (char c : text.substr(0, e)) {
    if (isDigit(c)) mantissa.push_back(c);
  }
  const std::optional<int64_t> exp10 = ParseInt(text.substr(e + 1), /*allowPlus=*/true);
  if (!exp10 || mantissa.empty()) return false;
  const int64_t shift = *exp10 - static_cast<int64_t>(mantissa.size() - 1);
  if (shift < 0) return false;
  const std::string out = Cat(neg ? "-" : "", mantissa, "e", shift);
  if (out.size() > len) return false;
  std::memcpy(p, out.data(), out.size());
  std::memset(p + out.size(), ' ', len - out.size());
  return true;
}

// Rewrites, in place and without changing the length, what the parser refuses but the
// format's other readers accept: a \u escape of a surrogate that is not part of a valid pair
// becomes \ufffd, and an integer beyond 64 bits becomes the nearest double. True when
// anything changed.
bool rewriteForReader(char* p, size_t n) {
  bool changed = false;
  size_t i = 0;
  while (i < n) {
    const char c = p[i];
    if (c == '"') {
      ++i;
      while (i < n && p[i] != '"') {
        if (p[i] != '\\') {
          ++i;
          continue;
        }
        if (i + 1 < n && p[i + 1] == 'u') {
          const int cp = hex4(p, i + 2, n);
          if (cp >= 0xD800 && cp <= 0xDBFF && i + 12 <= n && p[i + 6] == '\\' && p[i + 7] == 'u') {
            const int low = hex4(p, i + 8, n);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              i += 12;
              continue;
            }
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            std::memcpy(p + i, "\\ufffd", 6);
            changed = true;
          }
        }
        i += 2;  // the backslash and the escaped character; hex digits are ordinary bytes
      }
      ++i;
      continue;
    }
    if (c == '-' || isDigit(c)) {
      const size_t start = i;
      bool integer = true;
      while (i < n && (isDigit(p[i]) || p[i] == '-' || p[i] == '+' || p[i] == '.' || p[i] == 'e' ||
                       p[i] == 'E')) {
        if (!isDigit(p[i]) && i != start) integer = false;
        ++i;
      }
      if (integer && i - start > 1 && rewriteBigInteger(p + start, i - start)) changed = true;
      continue;
    }
    ++i;
  }
  return changed;
}

// The parser and a padded copy of the input, kept for the thread so that a run of parses
// reuses their memory.
struct ParseState {
  simdjson::dom::parser parser;
  std::vector<char, WipeAllocator<char>> input;
  bool ready = false;
};

ParseState& parseState() {
  thread_local ParseState state;
  return state;
}

// Parser memory is kept between parses only for documents smaller than this.
constexpr size_t kKeepBuffersBelow = 1 << 20;

constexpr size_t roundUp64(size_t n) { return (n + 63) & ~size_t{63}; }

// What a parse writes into the document: the tape (one or two 64-bit words per element; a
// number's value sits in the word after its tag) and the unescaped strings. Both hold pieces
// of the text read, which is often a decrypted record, so they are wiped after every parse.
constexpr uint64_t kTapePayload = 0x00FFFFFFFFFFFFFF;  // the low 56 bits of a tape word
constexpr size_t kUnknown = SIZE_MAX;

// Allocated sizes, as the parser computes them for its capacity (words and bytes).
size_t tapeCapacity(const simdjson::dom::document& doc) { return roundUp64(doc.capacity() + 3); }
size_t stringCapacity(const simdjson::dom::document& doc) {
  return roundUp64(5 * doc.capacity() / 3 + simdjson::SIMDJSON_PADDING);
}

// After a successful parse: the tape words in use (the first word, the root, holds the index
// just past the last element), or kUnknown when that word is not a root.
size_t tapeUsed(const simdjson::dom::document& doc) {
  const uint64_t root = doc.tape[0];
  if ((root >> 56) != 'r') return kUnknown;
  const size_t words = static_cast<size_t>(root & kTapePayload);
  return words <= tapeCapacity(doc) ? words : kUnknown;
}

// Wipes what parsing a text of len bytes wrote into the document. tapeWords and stringBytes
// are the parts a successful parse filled, or kUnknown: then as much as a text of len bytes
// can fill (the parser sizes its buffers by that bound). The string copy stores whole blocks
// of input, so up to one block (less than the padding) beyond the last string holds input
// bytes too.
void wipeDocument(simdjson::dom::document& doc, size_t len, size_t tapeWords, size_t stringBytes) {
  if (!doc.tape || !doc.string_buf) return;
  if (tapeWords == kUnknown) tapeWords = roundUp64(len + 3);
  stringBytes = stringBytes == kUnknown ? roundUp64(5 * len / 3 + simdjson::SIMDJSON_PADDING)
                                        : stringBytes + simdjson::SIMDJSON_PADDING;
  WipeMemory(doc.tape.get(), std::min(tapeWords, tapeCapacity(doc)) * sizeof(uint64_t));
  WipeMemory(doc.string_buf.get(), std::min(stringBytes, stringCapacity(doc)));
}

// Clears the input copy and the document after a parse: the texts read are often decrypted
// records.
class WipeAfterParse {
 public:
  WipeAfterParse(ParseState& st, size_t len) : st_(st), len_(len) {}
  WipeAfterParse(const WipeAfterParse&) = delete;
  WipeAfterParse& operator=(const WipeAfterParse&) = delete;
  // After one successful parse whose document was read whole: the end of the last string the
  // document holds; the wipe then covers exactly what was written.
  void stringsEnd(const char* end) { stringsEnd_ = end; }
  ~WipeAfterParse() {
    WipeMemory(st_.input.data(), std::min(len_, st_.input.size()));
    simdjson::dom::document& doc = st_.parser.doc;
    if (!doc.string_buf) return;
    size_t tapeWords = kUnknown;
    size_t stringBytes = kUnknown;
    const auto* base = reinterpret_cast<const char*>(doc.string_buf.get());
    if (stringsEnd_ != nullptr && stringsEnd_ >= base) {
      tapeWords = tapeUsed(doc);
      stringBytes = static_cast<size_t>(stringsEnd_ - base) + 1;  // and the terminating NUL
    }
    wipeDocument(doc, len_, tapeWords, stringBytes);
  }

 private:
  ParseState& st_;
  size_t len_;
  const char* stringsEnd_ = nullptr;
};

// Objects with more members than this find repeated keys through a hash index.
constexpr size_t kLinearKeys = 16;

// What a conversion builds: a Value tree.
class TreeOut {
 public:
  using Node = Value;
  using Member = Value::Member;
  Node Null() { return Value(); }
  Node Bool(bool b) { return Value::Bool(b); }
  Node Int(int64_t i) { return Value::Int(i); }
  Node Number(double d) { return Value::Number(d); }
  Node String(std::string_view s) { return Value::String(s); }
  Member MakeMember(std::string_view key, Node v) { return {std::string(key), std::move(v)}; }
  Node Array(std::vector<Node> items) { return Value::Array(std::move(items)); }
  Node Object(std::vector<Member> members) { return Value::Object(std::move(members)); }
};

// What a conversion builds: a Packed value. A value replaced by a later one of the same key, or
// left out for the budget, has already been built and stays in the block unread: its texts
// are bytes of the text read, and its nodes are bounded by the budget.
class PackedOut {
 public:
  explicit PackedOut(Packed::Builder& b) : b_(b) {}
  using Node = Packed::Builder::Node;
  using Member = std::pair<std::string_view, Node>;  // keys in the parser's buffer
  Node Null() { return b_.Null(); }
  Node Bool(bool v) { return b_.Bool(v); }
  Node Int(int64_t i) { return b_.Int(i); }
  Node Number(double d) { return b_.Number(d); }
  Node String(std::string_view s) { return b_.String(s); }
  Member MakeMember(std::string_view key, Node v) { return {key, v}; }
  Node Array(const std::vector<Node>& items) { return b_.Array(items); }
  Node Object(const std::vector<Member>& members) { return b_.Object(members); }
  Packed Finish(const Node& root) { return b_.Finish(root); }

 private:
  Packed::Builder& b_;
};

// Converts the parsed document into what Out builds. The parser stops at one level beyond
// kMaxDepth (it counts a value inside the innermost container as a level of its own), which
// bounds the recursion; the converter counts containers only and refuses more than kMaxDepth
// of them.
template <class Out>
class Converter {
 public:
  using Node = typename Out::Node;
  using Member = typename Out::Member;

  // With skipLarge, a member of the top-level object whose value does not fit in what is
  // left of the budget is left out instead of stopping the conversion.
  Converter(Out& out, size_t maxValues, bool skipLarge)
      : out_(out), left_(maxValues), skipLarge_(skipLarge) {}
  bool tooDeep() const { return tooDeep_; }
  // Some member was left out, so not every string was visited.
  bool skipped() const { return skipped_; }
  // More values than the budget allowed: the conversion stopped.
  bool tooMany() const { return tooMany_; }
  // The end of the last string or key read (all of them lie in the parser's buffer, in order).
  const char* stringsEnd() const { return stringsEnd_; }

  Node convert(simdjson::dom::element el) {
    using simdjson::dom::element_type;
    if (!take(1)) return out_.Null();
    switch (el.type()) {
      case element_type::ARRAY:
        return array(el.get_array().value_unsafe());
      case element_type::OBJECT:
        return object(el.get_object().value_unsafe());
      case element_type::INT64:
        return out_.Int(el.get_int64().value_unsafe());
      case element_type::UINT64:
        return out_.Number(static_cast<double>(el.get_uint64().value_unsafe()));
      case element_type::DOUBLE:
        return out_.Number(el.get_double().value_unsafe());
      case element_type::STRING:
        return out_.String(seen(el.get_string().value_unsafe()));
      case element_type::BOOL:
        return out_.Bool(el.get_bool().value_unsafe());
      case element_type::NULL_VALUE:
        break;
    }
    return out_.Null();
  }

 private:
  std::string_view seen(std::string_view s) {
    stringsEnd_ = std::max(stringsEnd_, s.data() + s.size());
    return s;
  }

  bool enter() {
    if (++depth_ > kMaxDepth) tooDeep_ = true;
    return !tooDeep_;
  }

  // Takes n values from the budget; false (and nothing taken) when fewer are left. A
  // container's children are counted before anything is reserved for them.
  bool take(size_t n) {
    if (tooMany_ || n > left_) {
      tooMany_ = true;
      return false;
    }
    left_ -= n;
    return true;
  }

  Node array(simdjson::dom::array arr) {
    if (!enter()) return out_.Null();
    // Each child takes one value when converted; it must fit before room is made for it.
    if (arr.size() > left_) {
      tooMany_ = true;
      --depth_;
      return out_.Null();
    }
    std::vector<Node> items;
    items.reserve(arr.size());
    for (simdjson::dom::element child : arr) items.push_back(convert(child));
    --depth_;
    return out_.Array(std::move(items));
  }

  static std::string_view keyOf(const Member& m) { return m.first; }

  Node object(simdjson::dom::object obj) {
    if (!enter()) return out_.Null();
    const size_t count = obj.size();
    if (count > left_) {
      tooMany_ = true;
      --depth_;
      return out_.Null();
    }
    std::vector<Member> members;
    members.reserve(count);
    if (skipLarge_ && depth_ == 1) {
      for (simdjson::dom::key_value_pair kv : obj) {
        const std::string_view key = seen(kv.key);
        auto it = std::find_if(members.begin(), members.end(),
                               [&](const Member& m) { return keyOf(m) == key; });
        const size_t before = left_;
        Node v = convert(kv.value);
        if (tooMany_) {
          // What the value built is dropped, and so is an earlier value of the key: the last
          // one counts, and it reads as absent.
          tooMany_ = false;
          skipped_ = true;
          left_ = before;
          if (it != members.end()) members.erase(it);
          continue;
        }
        if (it != members.end()) {
          it->second = std::move(v);
        } else {
          members.push_back(out_.MakeMember(key, std::move(v)));
        }
      }
    } else if (count <= kLinearKeys) {
      for (simdjson::dom::key_value_pair kv : obj) {
        const std::string_view key = seen(kv.key);
        auto it = std::find_if(members.begin(), members.end(),
                               [&](const Member& m) { return keyOf(m) == key; });
        if (it != members.end()) {
          it->second = convert(kv.value);
        } else {
          members.push_back(out_.MakeMember(key, convert(kv.value)));
        }
      }
    } else {
      // Keys as views into the parser's buffer, which outlives the conversion.
      std::unordered_map<std::string_view, size_t> index;
      index.reserve(count);
      for (simdjson::dom::key_value_pair kv : obj) {
        const std::string_view key = seen(kv.key);
        auto [it, inserted] = index.try_emplace(key, members.size());
        if (inserted) {
          members.push_back(out_.MakeMember(key, convert(kv.value)));
        } else {
          members[it->second].second = convert(kv.value);
        }
      }
    }
    --depth_;
    return out_.Object(std::move(members));
  }

  Out& out_;
  size_t depth_ = 0;
  bool tooDeep_ = false;
  size_t left_;
  bool tooMany_ = false;
  bool skipLarge_ = false;
  bool skipped_ = false;
  const char* stringsEnd_ = nullptr;
};

template <class Out>
Result<typename Out::Node> parse(Out& out, std::string_view text, size_t maxValues, bool skipLarge);

}  // namespace

Result<Value> Parse(std::string_view text) { return Parse(text, kMaxValues); }

Result<Value> Parse(std::string_view text, size_t maxValues) {
  TreeOut out;
  return parse(out, text, maxValues, false);
}

Result<Packed> ParsePackedRecord(std::string_view text, size_t maxValues) {
  Packed::Builder builder;
  PackedOut out(builder);
  KS_TRY(root, parse(out, text, maxValues, true));
  return out.Finish(root);
}

namespace {

template <class Out>
Result<typename Out::Node> parse(Out& out, std::string_view text, size_t maxValues,
                                 bool skipLarge) {
  ParseState& st = parseState();
  if (!st.ready) {
    if (simdjson::error_code err = st.parser.allocate(4096, kMaxDepth + 1); err) {
      return Fail(std::string(simdjson::error_message(err)));
    }
    st.ready = true;
  }

  const bool valid = simdjson::validate_utf8(text.data(), text.size());
  const size_t len = valid ? text.size() : repairedSize(text);
  if (st.input.size() < len + simdjson::SIMDJSON_PADDING) {
    st.input.resize(len + simdjson::SIMDJSON_PADDING);
  }
  // A large document (the cache) leaves buffers several times its size behind; give them
  // back after it rather than keeping them for the small parses that follow. Declared
  // before `wipe`, so the buffers are wiped before they are freed.
  struct ReleaseLarge {
    ParseState& st;
    size_t len;
    ~ReleaseLarge() {
      if (len < kKeepBuffersBelow) return;
      st.parser = simdjson::dom::parser{};
      st.ready = false;
      std::vector<char, WipeAllocator<char>>().swap(st.input);
    }
  } release{st, len};
  WipeAfterParse wipe(st, len);
  if (valid) {
    if (len > 0) std::memcpy(st.input.data(), text.data(), len);
  } else {
    repairInto(text, st.input.data());
  }

  simdjson::dom::element root;
  simdjson::error_code err = st.parser.parse(st.input.data(), len, false).get(root);
  bool reparsed = false;
  if ((err == simdjson::NUMBER_ERROR || err == simdjson::STRING_ERROR) &&
      rewriteForReader(st.input.data(), len)) {
    err = st.parser.parse(st.input.data(), len, false).get(root);
    reparsed = true;
  }
  if (err) return Fail(std::string(simdjson::error_message(err)));
  Converter<Out> conv(out, maxValues, skipLarge);
  typename Out::Node v = conv.convert(root);
  if (conv.tooDeep()) return Fail(std::string(simdjson::error_message(simdjson::DEPTH_ERROR)));
  if (conv.tooMany()) return Fail(Cat("json: more than ", maxValues, " values"));
  // Every string was visited, so the last one seen ends the written part of the buffer. After
  // a second parse the first one's writes are not known exactly, and the whole bound is wiped.
  if (!reparsed && !conv.skipped()) {
    const auto* base = reinterpret_cast<const char*>(st.parser.doc.string_buf.get());
    wipe.stringsEnd(conv.stringsEnd() != nullptr ? conv.stringsEnd() : base);
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Writer

namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes written as they are: everything from the space up, except ", \, <, > and &.
constexpr std::array<bool, 128> kPlain = [] {
  std::array<bool, 128> t{};
  for (size_t c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

template <class Out>
void appendQuoted(Out& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  size_t start = 0;
  size_t i = 0;
  auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (kPlain[c]) {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:  // other control bytes and < > &
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    const size_t len = sequenceLength(s, i);
    if (len == 0) {
      flush();
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
      flush();
      out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  flush();
  out.push_back('"');
}

void appendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  const double a = std::fabs(v);
  if (a == 0) {
    out += std::signbit(v) ? "-0" : "0";
    return;
  }
  if (a >= 1e-6 && a < 1e21) {
    AppendFixed(out, v);
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  size_t n = static_cast<size_t>(r.ptr - buf);
  // A single-digit negative exponent loses its leading zero: e-07 -> e-7.
  if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

// Numbers are never secret: built in a plain string, then appended.
template <class Out>
void appendNumber(Out& out, double v) {
  std::string text;
  appendNumber(text, v);
  out.append(text);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

std::string FormatNumber(double v) {
  std::string out;
  appendNumber(out, v);
  return out;
}

template <class Out>
void BasicWriter<Out>::newline() {
  if (!indent_) return;
  out_.push_back('\n');
  out_.append(static_cast<size_t>(depth_) * 2, ' ');
}

template <class Out>
void BasicWriter<Out>::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ > 0) {
    if (!first_) out_.push_back(',');
    newline();
  }
  first_ = false;
}

template <class Out>
void BasicWriter<Out>::BeginObject() {
  beforeValue();
  out_.push_back('{');
  ++depth_;
  first_ = true;
}

template <class Out>
void BasicWriter<Out>::EndObject() {
  --depth_;
  if (!first_) newline();
  out_.push_back('}');
  first_ = false;
}

template <class Out>
void BasicWriter<Out>::BeginArray() {
  beforeValue();
  out_.push_back('[');
  ++depth_;
  first_ = true;
}

template <class Out>
void BasicWriter<Out>::EndArray() {
  --depth_;
  if (!first_) newline();
  out_.push_back(']');
  first_ = false;
}

template <class Out>
void BasicWriter<Out>::Key(std::string_view key) {
  beforeValue();
  appendQuoted(out_, key);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
}

template <class Out>
void BasicWriter<Out>::String(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
}

template <class Out>
void BasicWriter<Out>::Int(int64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

template <class Out>
void BasicWriter<Out>::Number(double v) {
  beforeValue();
  appendNumber(out_, v);
}

template <class Out>
void BasicWriter<Out>::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

template <class Out>
void BasicWriter<Out>::Null() {
  beforeValue();
  out_ += "null";
}

template <class Out>
void BasicWriter<Out>::Time(const ks::Time& t) {
  String(FormatRFC3339(t));
}

template <class Out>
void BasicWriter<Out>::Write(const Value& v, bool sortKeys) {
  switch (v.type()) {
    case Value::Type::Null:
      Null();
      return;
    case Value::Type::Bool:
      Bool(v.AsBool());
      return;
    case Value::Type::Number:
      if (v.IsInt()) {
        Int(v.AsInt());
      } else {
        Number(v.AsNumber());
      }
      return;
    case Value::Type::String:
      String(v.AsString());
      return;
    case Value::Type::Array:
      BeginArray();
      for (const Value& item : v.Items()) Write(item, sortKeys);
      EndArray();
      return;
    case Value::Type::Object: {
      BeginObject();
      const std::vector<Value::Member>& members = v.Members();
      if (sortKeys) {
        std::vector<const Value::Member*> order;
        order.reserve(members.size());
        for (const Value::Member& m : members) order.push_back(&m);
        std::sort(order.begin(), order.end(), [](const Value::Member* a, const Value::Member* b) {
          return a->first < b->first;
        });
        for (const Value::Member* m : order) {
          Key(m->first);
          Write(m->second, sortKeys);
        }
      } else {
        for (const Value::Member& m : members) {
          Key(m.first);
          Write(m.second, sortKeys);
        }
      }
      EndObject();
      return;
    }
  }
}

template class BasicWriter<std::string>;
template class BasicWriter<SecretString>;

std::string Encode(const Value& v, bool indent) {
  std::string out;
  Writer w(out, indent);
  w.Write(v, /*sortKeys=*/true);
  return out;
}

// ---------------------------------------------------------------------------------------
// Typed field readers

namespace {

const char* kindName(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return "bool";
    case Value::Type::Number:
      return "number";
    case Value::Type::String:
      return "string";
    case Value::Type::Array:
      return "array";
    case Value::Type::Object:
      return "object";
  }
  return "value";
}

std::unexpected<Error> typeError(const Value& v, std::string_view key, std::string_view type) {
  return Fail(
      Cat("json: cannot unmarshal ", kindName(v), " into field \"", key, "\" of type ", type));
}

// The member named key, or nullptr when it is missing or null.
const Value* present(const Value& obj, std::string_view key) {
  const Value* v = obj.Find(key);
  return v == nullptr || v->IsNull() ? nullptr : v;
}

}  // namespace

Result<const Value*> GetStringValue(const Value& obj, std::string_view key) {
  const Value* v = present(obj, key);
  if (v != nullptr && !v->IsString()) return typeError(*v, key, "string");
  return v;
}

Status GetString(const Value& obj, std::string_view key, std::string& out) {
  KS_TRY(v, GetStringValue(obj, key));
  if (v != nullptr) out.assign(v->AsString().view());
  return Ok();
}

Status GetString(const Value& obj, std::string_view key, SecretString& out) {
  KS_TRY(v, GetStringValue(obj, key));
  if (v != nullptr) out = v->AsString();
  return Ok();
}

Status GetInt(const Value& obj, std::string_view key, int64_t& out) {
  const Value* v = present(obj, key);
  if (v == nullptr) return Ok();
  if (!v->IsNumber()) return typeError(*v, key, "int64");
  if (!v->IsInt()) {
    return Fail(Cat("json: cannot unmarshal number ", FormatNumber(v->AsNumber()), " into field \"",
                    key, "\" of type int64"));
  }
  out = v->AsInt();
  return Ok();
}

Status GetBool(const Value& obj, std::string_view key, bool& out) {
  const Value* v = present(obj, key);
  if (v == nullptr) return Ok();
  if (!v->IsBool()) return typeError(*v, key, "bool");
  out = v->AsBool();
  return Ok();
}

Status GetTime(const Value& obj, std::string_view key, ks::Time& out) {
  const Value* v = present(obj, key);
  if (v == nullptr) return Ok();
  if (!v->IsString()) return typeError(*v, key, "time");
  KS_TRY(t, ParseRFC3339(v->AsString()));
  out = t;
  return Ok();
}

Result<const Value*> GetObject(const Value& obj, std::string_view key) {
  const Value* v = present(obj, key);
  if (v != nullptr && !v->IsObject()) return typeError(*v, key, "object");
  return v;
}

Result<const Value*> GetArray(const Value& obj, std::string_view key) {
  const Value* v = present(obj, key);
  if (v != nullptr && !v->IsArray()) return typeError(*v, key, "array");
  return v;
}

Status RequireObject(const Value& v) {
  if (v.IsNull() || v.IsObject()) return Ok();
  return Fail(Cat("json: cannot unmarshal ", kindName(v), " into value of type object"));
}

}  // namespace ks::json
