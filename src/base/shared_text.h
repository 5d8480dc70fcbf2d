// A read-only text that either owns its bytes or points into a buffer shared by many texts,
// kept alive by whoever shares it. The sealed items of a cache file all point into the one
// copy of that file in memory instead of each holding a copy of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ks {

class SharedText {
 public:
  SharedText() = default;
  // Owns a copy of s (or takes the string over).
  SharedText(std::string s) {  // NOLINT: converts like a string does
    auto owned = std::make_shared<const std::string>(std::move(s));
    view_ = *owned;
    owner_ = std::move(owned);
  }
  SharedText(const char* s) : SharedText(std::string(s)) {}  // NOLINT
  explicit SharedText(std::string_view s) : SharedText(std::string(s)) {}
  // Points at view, which stays valid as long as owner lives.
  SharedText(std::shared_ptr<const void> owner, std::string_view view)
      : owner_(std::move(owner)), view_(view) {}

  operator std::string_view() const { return view_; }  // NOLINT
  std::string_view view() const { return view_; }
  std::string str() const { return std::string(view_); }
  const char* data() const { return view_.data(); }
  size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view_ == b.view_; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view_ == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view_ == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.view_ == b; }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view view_;
};

}  // namespace ks
