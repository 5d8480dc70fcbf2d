// The vault client's shared error values.
#include "vaultclient/errors.h"

#include <utility>

#include "base/strings.h"
#include "base/text.h"

namespace ks::vaultclient {

const Error ErrNotLoggedIn("尚未登入，請先執行 kestrova login");

Error NewAPIError(int status, std::string code, std::string message) {
  // The text must be built before message is moved into the payload below. Only the text is
  // escaped; APIError keeps Message raw, so code that prints Message has to escape it.
  std::string text = message.empty() ? Cat("伺服器回應 ", status) : text::Escape(message);
  return Error::Kind(std::move(text), APIError{status, std::move(code), std::move(message)});
}

Error OfflineError(const Error& inner) {
  return Error::Kind(Cat("連不上伺服器：", inner.Text()), ErrOffline{}, &inner);
}

}  // namespace ks::vaultclient
