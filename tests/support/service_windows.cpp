// The Windows half of the test service control. The local vault service is a Linux program
// (the tests run under wine, which starts a host program named by its Z: path as a native
// child): its file arguments are host paths and it is stopped through its stop file (a host
// child cannot be reached by TerminateProcess). wine starts it through a go-between process
// that ends at once, so it has no parent to end with: a test that dies leaves its service
// running.
// Loopback calls go over winsock. The client's TLS (Schannel) trusts the
// machine's certificate store, so a TLS service's CA is put there for the clients that are
// meant to trust it, and they reach it by name: wine matches no address in a certificate.
// winsock2.h before windows.h, and windows.h before wincrypt.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/strings.h"
#include "support/service.h"
#include "support/start_windows.h"

namespace ks::test {

namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The service binary: a host path becomes its Z: drive path.
std::string serviceBinary() {
  std::string path = KESTROVA_SERVICE_BIN;
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  });
}

class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

std::string lastSocketError() { return Cat("winsock error ", WSAGetLastError()); }

// The DER bytes of the one certificate in a PEM text.
std::string pemToDER(const std::string& pem) {
  DWORD n = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &n, nullptr, nullptr)) {
    throw std::runtime_error(Cat("CryptStringToBinaryA: error ", GetLastError()));
  }
  std::string der(n, '\0');
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &n, nullptr, nullptr)) {
    throw std::runtime_error(Cat("CryptStringToBinaryA: error ", GetLastError()));
  }
  der.resize(n);
  return der;
}

// The trusted roots of the local machine (the wine prefix's, under wine), which Schannel
// builds its chains to.
class RootStore {
 public:
  RootStore()
      : store_(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE,
                             L"Root")) {
    if (store_ == nullptr) {
      throw std::runtime_error(Cat("CertOpenStore Root: error ", GetLastError()));
    }
  }
  ~RootStore() { CertCloseStore(store_, 0); }
  RootStore(const RootStore&) = delete;
  RootStore& operator=(const RootStore&) = delete;
  HCERTSTORE get() const { return store_; }

 private:
  HCERTSTORE store_;
};

}  // namespace

std::string detail::LoopbackExchange(int port, const std::string& request,
                                     const std::string& baseURL) {
  startWinsock();
  Socket sock(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (sock.get() == INVALID_SOCKET) throw std::runtime_error("socket: " + lastSocketError());
  DWORD timeoutMs = 60000;
  setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs),
             sizeof timeoutMs);
  setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeoutMs),
             sizeof timeoutMs);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("connect " + baseURL + ": " + lastSocketError());
  }
  size_t sent = 0;
  while (sent < request.size()) {
    int n = send(sock.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (n <= 0) throw std::runtime_error("send: " + lastSocketError());
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  while (true) {
    int n = recv(sock.get(), buf, sizeof buf, 0);
    if (n < 0) throw std::runtime_error("recv: " + lastSocketError());
    if (n == 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  return raw;
}

std::string VaultService::clientURL(const std::string& written) const {
  constexpr std::string_view kAddress = "https://127.0.0.1:";
  if (!written.starts_with(kAddress)) return written;
  return Cat("https://localhost:", std::string_view(written).substr(kAddress.size()));
}

void VaultService::trustCA() const {
  if (!trustedCA_.empty()) return;
  std::string der = pemToDER(ReadFile(caFile_));
  RootStore roots;
  if (!CertAddEncodedCertificateToStore(
          roots.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
          static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    throw std::runtime_error(
        Cat("adding the test CA to the trusted roots: error ", GetLastError()));
  }
  trustedCA_ = std::move(der);
}

void VaultService::untrustCA() {
  if (trustedCA_.empty()) return;
  const std::string der = std::move(trustedCA_);
  trustedCA_.clear();
  PCCERT_CONTEXT ca = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  if (ca == nullptr) return;
  HCERTSTORE roots =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (roots != nullptr) {
    // The found context is freed by the deletion.
    if (PCCERT_CONTEXT found = CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, ca, nullptr)) {
      CertDeleteCertificateFromStore(found);
    }
    CertCloseStore(roots, 0);
  }
  CertFreeCertificateContext(ca);
}

std::string VaultService::servicePath(const std::string& path) const {
  // wine's kernel32 names the host path of a Windows path.
  using ToHost = char*(CDECL*)(LPCWSTR);
  static const auto toHost = reinterpret_cast<ToHost>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (toHost == nullptr) throw std::runtime_error("the local vault service runs under wine only");
  std::wstring w = wide(path);
  for (wchar_t& c : w) {
    if (c == L'/') c = L'\\';
  }
  char* host = toHost(w.c_str());
  if (host == nullptr) throw std::runtime_error("no host path for " + path);
  std::string out = host;
  HeapFree(GetProcessHeap(), 0, host);
  return out;
}

void VaultService::spawn(std::vector<std::string> args, const std::string& errFile) {
  // A host program started by wine takes neither the standard handles given here nor passes
  // its exit status back, and its process handle is signalled at once: it writes its messages
  // and its exit status to files of its own.
  test::WriteFile(errFile, "");
  args.insert(args.end(), {"--stop-file", servicePath(dir_ / "stop"), "--stderr-file",
                           servicePath(errFile), "--exit-file", servicePath(dir_ / "exit")});
  const std::string binary = serviceBinary();
  const std::wstring program = wide(binary);
  // Quoted as CommandLineToArgvW (and wine, for a host program) reads it back.
  const std::wstring line = wide(CommandLineOf(binary, args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!StartRetrying([&] {
        std::wstring cmd = line;  // CreateProcessW may write into it
        return CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &si, &pi);
      })) {
    throw std::runtime_error(Cat("CreateProcessW local-vault-service: error ", GetLastError()));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  pid_ = static_cast<pid_t>(pi.dwProcessId);
}

bool VaultService::ended() {
  if (pid_ <= 0) return true;
  const std::string exitFile = dir_ / "exit";
  if (!FileExists(exitFile)) return false;
  auto code = ParseInt(ReadFile(exitFile));
  status_ = code ? static_cast<int>(*code) : -1;
  pid_ = -1;
  return true;
}

int VaultService::WaitExit(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!ended()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

int VaultService::Stop() {
  if (pid_ <= 0) return status_;
  test::WriteFile(dir_ / "stop", "");
  if (WaitExit(15000) >= 0 || pid_ <= 0) return status_;
  // Did not stop in time: left behind, and counted as killed.
  pid_ = -1;
  status_ = 128 + 9;
  return status_;
}

}  // namespace ks::test
