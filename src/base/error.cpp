// The Error value and its look-through helpers.
#include "base/error.h"

namespace ks {

Error::Error(std::string text) : node_(std::make_shared<Node>()) { node_->text = std::move(text); }

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  Error e(std::string(prefix) + cause.Text());
  // Shares the cause's node instead of copying it, so Is can still find a sentinel by address.
  e.node_->cause = cause.node_;
  return e;
}

const Error* Error::Cause() const {
  if (!node_->cause) return nullptr;
  // The view is built on first use and kept here, because callers get a bare pointer into it.
  if (!causeView_ || causeView_->node_ != node_->cause) {
    causeView_ = std::make_shared<Error>(Error(std::const_pointer_cast<Node>(node_->cause)));
  }
  return causeView_.get();
}

bool Error::Is(const Error& target) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // Node addresses are compared: copies of an Error match, equal texts built separately do not.
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace ks
