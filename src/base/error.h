// Errors as values: one Error type with a text, an optional wrapped cause and an optional
// typed payload, so callers can test for sentinels by identity and for kinds by type,
// looking through every layer of wrapping.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ks {

class Error {
 public:
  // A plain error whose text is `text`.
  explicit Error(std::string text);

  // An error of a kind: `payload` is found again by As<T>().
  template <class T>
  static Error Kind(std::string text, T payload, const Error* cause = nullptr) {
    Error e(std::move(text));
    e.node_->payload = std::move(payload);
    if (cause != nullptr) e.node_->cause = cause->node_;
    return e;
  }

  // An error that adds context in front of `cause`: its text is prefix + cause's text,
  // and `cause` stays visible to Is and As.
  static Error Wrap(std::string_view prefix, const Error& cause);

  const std::string& Text() const { return node_->text; }
  // The wrapped error, or nullptr.
  const Error* Cause() const;

  // True when this error or any error it wraps is the very value `target` (identity).
  bool Is(const Error& target) const;

  // The first payload of type T along the wrapping chain, or nullptr.
  template <class T>
  const T* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (const T* p = std::any_cast<T>(&n->payload)) return p;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::any payload;
  };
  explicit Error(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
  mutable std::shared_ptr<Error> causeView_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> Wrapf(std::string_view prefix, const Error& cause) {
  return std::unexpected(Error::Wrap(prefix, cause));
}
inline Status Ok() { return {}; }

// The error kind by which a command chooses its exit status; its text is the message
// unchanged. A silent one ends the command with `code` and prints nothing (a child
// program's status passed on).
struct exitError {
  int code = 1;
  bool silent = false;
};
inline Error fail(int code, std::string msg) {
  return Error::Kind(std::move(msg), exitError{code});
}
inline Error exitSilently(int code) { return Error::Kind("", exitError{code, true}); }

}  // namespace ks

#define KS_CONCAT_INNER(a, b) a##b
#define KS_CONCAT(a, b) KS_CONCAT_INNER(a, b)

// KS_TRY(x, expr): evaluates expr (a Result<T>); on failure returns its error from the
// enclosing function, otherwise moves the value into a new variable x.
#define KS_TRY(var, expr) KS_TRY_IMPL(var, expr, KS_CONCAT(ks_try_, __LINE__))
#define KS_TRY_IMPL(var, expr, tmp)                         \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  auto var = std::move(*tmp)

// KS_CHECK(expr): evaluates expr (a Status or Result); on failure returns its error.
#define KS_CHECK(expr) KS_CHECK_IMPL(expr, KS_CONCAT(ks_check_, __LINE__))
#define KS_CHECK_IMPL(expr, tmp) \
  if (auto tmp = (expr); !tmp) return std::unexpected(std::move(tmp).error())
