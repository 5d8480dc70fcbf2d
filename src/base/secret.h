// Memory for keys, passwords and decrypted key material: wiped with OPENSSL_cleanse
// whenever it is released (also when a vector grows and moves its contents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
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
  bool operator==(const WipeAllocator<U>&) const { return true; }
};

using Bytes = std::vector<uint8_t>;
// Key material: a byte vector whose storage is wiped when freed.
using SecretBytes = std::vector<uint8_t, WipeAllocator<uint8_t>>;

// A text secret (a typed password): its storage, the inline buffer included, is wiped
// when it dies or is reassigned.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string s) : s_(std::move(s)) {}
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe();
      s_ = std::move(o.s_);
      o.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  std::string_view view() const { return s_; }
  std::string& str() { return s_; }
  const std::string& str() const { return s_; }
  bool empty() const { return s_.empty(); }
  size_t size() const { return s_.size(); }

 private:
  void wipe() {
    WipeMemory(s_.data(), s_.capacity());
    s_.clear();
  }
  std::string s_;
};

inline std::string_view AsText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace ks
