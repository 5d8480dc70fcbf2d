// Memory for keys, passwords, tokens and decrypted records: wiped (WipeMemory)
// whenever it is released (also when a vector or string grows and moves its contents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ks {

void WipeMemory(void* p, size_t n);

template <class T>
struct WipeAllocator {
  using value_type = T;
  WipeAllocator() = default;
  template <class U>
  WipeAllocator(const WipeAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) {
    WipeMemory(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipeAllocator<U>&) const {
    return true;
  }
};

using Bytes = std::vector<uint8_t>;
// Key material: a byte vector whose storage is wiped when freed.
using SecretBytes = std::vector<uint8_t, WipeAllocator<uint8_t>>;

// A string whose heap storage is wiped when it is released.
using WipeString = std::basic_string<char, std::char_traits<char>, WipeAllocator<char>>;

// Secret text: passwords, tokens, decrypted records and the values taken from them. The
// allocator wipes heap storage; a short text lives in the string object itself, so that
// inline buffer is wiped here whenever the object dies, is moved from or is assigned over.
// There is no conversion to std::string: text leaves only as a view, to be written out.
class SecretString : public WipeString {
 public:
  SecretString() noexcept = default;
  SecretString(std::string_view s) : WipeString(s.data(), s.size()) {}  // NOLINT: implicit
  SecretString(const char* s) : WipeString(s) {}                        // NOLINT: implicit
  // A std::string cannot hand its buffer over: it would be copied and left unwiped.
  SecretString(std::string&&) = delete;
  SecretString(size_t n, char c) : WipeString(n, c) {}
  SecretString(WipeString&& s) noexcept : WipeString(std::move(s)) { WipeInline(s); }
  SecretString(const SecretString& o) : WipeString(o) {}
  SecretString(SecretString&& o) noexcept : WipeString(std::move(o)) { o.Wipe(); }
  SecretString& operator=(const SecretString& o) {
    if (this != &o) {
      Wipe();
      WipeString::operator=(o);
    }
    return *this;
  }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      Wipe();
      WipeString::operator=(std::move(o));
      o.Wipe();
    }
    return *this;
  }
  SecretString& operator=(std::string_view s) {
    Wipe();
    assign(s.data(), s.size());
    return *this;
  }
  SecretString& operator=(const char* s) { return *this = std::string_view(s); }
  ~SecretString() { Wipe(); }

  // Comparisons with other text (found only for a SecretString operand).
  friend bool operator==(const SecretString& a, const SecretString& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const SecretString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SecretString& a, const char* b) { return a.view() == b; }

  std::string_view view() const noexcept { return {data(), size()}; }
  // Empties the text and wipes every byte it held, the inline buffer included.
  void Wipe() noexcept { WipeInline(*this); }

 private:
  // Empties s, releases its heap storage (wiped by the allocator) so that it is back on its
  // inline buffer, and wipes that buffer whole (bytes left there by earlier growth too).
  static void WipeInline(WipeString& s) noexcept {
    s.clear();
    s.shrink_to_fit();
    WipeMemory(s.data(), (s.capacity() + 1) * sizeof(char));
  }
};

inline std::string_view AsText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace ks
