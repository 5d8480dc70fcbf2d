// bench-floor: the least work one secret-reading command (`kestrova get TITLE`) cannot avoid,
// written directly on libcurl, OpenSSL and simdjson, as the yardstick for the command itself.
//
//   bench-floor TITLE
//
// It reads the login (cli.json), the unlock session (session.json, opened with the session
// key in KESTROVA_SESSION, as get does) and the cache (cache.json) of the state directory in
// KESTROVA_HOME; makes the two requests of a sync, GET /v1/vault/account and
// GET /v1/vault/sync?since=<cursor>, at once on two connections of one libcurl multi handle,
// as get sends them, with the bearer token (trusting the CA file in SSL_CERT_FILE); opens the
// account's private key with the user key and unwraps every vault key of the sync answer with it
// (and opens each vault's name); rewrites cache.json as a durable replacement (temporary file,
// fsync, rename, fsync of the directory); then Base64-decodes and AES-256-GCM-opens every cached
// item (one cipher context per vault key, keyed once and reused), finds the one whose title matches
// TITLE as get matches it (trimmed and lower-cased) and prints its "password". The few operations
// per command (session, private key, unwrap, lower-casing) use the client's own functions, so that
// only the per-item path and the plumbing are written out by hand here.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "vaultcrypto/envelope.h"

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench-floor: %s\n", what.c_str());
  std::exit(1);
}

// Standard Base64 with padding, as the sealed strings are written; false on any other text.
// Four characters at a time with one table lookup each and one combined validity test.
bool unBase64(std::string_view in, std::vector<uint8_t>& out) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    t.fill(0xFFFFFFFFu);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint32_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = i;
    return t;
  }();
  out.clear();
  if (in.empty()) return true;
  if (in.size() % 4 != 0) return false;
  size_t pad = in.back() == '=' ? (in[in.size() - 2] == '=' ? 2 : 1) : 0;
  const size_t quads = in.size() / 4;
  out.resize(quads * 3);
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  uint8_t* o = out.data();
  uint32_t bad = 0;
  auto quad = [&](const uint8_t* q) {
    uint32_t a = table[q[0]], b = table[q[1]], c = table[q[2]], d = table[q[3]];
    bad |= a | b | c | d;
    uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
    o += 3;
  };
  for (size_t i = 0; i + 1 < quads; ++i, p += 4) quad(p);
  uint8_t last[4] = {p[0], p[1], pad >= 2 ? uint8_t('A') : p[2], pad >= 1 ? uint8_t('A') : p[3]};
  quad(last);
  if (bad > 63) return false;
  out.resize(quads * 3 - pad);
  return true;
}

size_t onBody(char* data, size_t size, size_t n, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * n);
  return size * n;
}

// A GET on its own handle, with the shared headers and trust; its body goes to *body.
CURL* newGet(const std::string& url, curl_slist* headers, std::string* body) {
  CURL* h = curl_easy_init();
  if (h == nullptr) die("curl_easy_init");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(body));
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  }
  return h;
}

// Runs both GETs at once on one multi handle, on one thread, until both have ended.
void getBoth(CURL* a, CURL* b, const std::string& urlA, const std::string& urlB) {
  CURLM* m = curl_multi_init();
  if (m == nullptr) die("curl_multi_init");
  curl_multi_add_handle(m, a);
  curl_multi_add_handle(m, b);
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(m, &running) != CURLM_OK) die("curl_multi_perform");
    if (running > 0 && curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      die("curl_multi_poll");
    }
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    const std::string& url = msg->easy_handle == a ? urlA : urlB;
    if (msg->data.result != CURLE_OK) die(url + ": " + curl_easy_strerror(msg->data.result));
    long status = 0;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) die(url + ": HTTP " + std::to_string(status));
  }
  curl_multi_remove_handle(m, a);
  curl_multi_remove_handle(m, b);
  curl_multi_cleanup(m);
}

void writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) die("write " + path);
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Replaces path durably: a fresh owner-only temporary file, fsync, rename, fsync of the folder.
void replaceFile(const std::string& dir, const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) die("create " + tmp);
  writeAll(fd, data, tmp);
  if (::fsync(fd) != 0) die("fsync " + tmp);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) die("rename " + tmp);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Unpadded URL-safe Base64 (the session value); false on any other text.
bool unBase64URL(std::string_view in, std::vector<uint8_t>& out) {
  std::string std(in);
  for (char& ch : std) {
    if (ch == '-') ch = '+';
    if (ch == '_') ch = '/';
  }
  while (std.size() % 4 != 0) std.push_back('=');
  return unBase64(std, out);
}

// The user key of the unlock session: the session key opens enc_uk of session.json, which
// must belong to the logged-in user.
ks::SecretBytes sessionUserKey(const std::string& dir, std::string_view userID) {
  const char* value = std::getenv("KESTROVA_SESSION");
  std::vector<uint8_t> sessionKey;
  if (value == nullptr || !unBase64URL(value, sessionKey) || sessionKey.size() != 32) {
    die("KESTROVA_SESSION is missing or malformed");
  }
  simdjson::padded_string text;
  if (simdjson::padded_string::load(dir + "/session.json").get(text)) die("read session.json");
  simdjson::ondemand::parser p;
  simdjson::ondemand::document doc;
  std::string_view user, sealed;
  if (p.iterate(text).get(doc) || doc["user_id"].get_string().get(user) ||
      doc["enc_uk"].get_string().get(sealed)) {
    die("session.json: no user or sealed key");
  }
  if (user != userID) die("session.json: another user");
  auto key = ks::vaultcrypto::Open(sessionKey, sealed, ks::vaultcrypto::kSessionLabel);
  if (!key) die("the session does not open");
  return std::move(*key);
}

// The vault keys of the sync answer, unwrapped with the account's private key (opened with
// the user key); each vault's name is opened too, as the state of a command has it.
std::map<std::string, std::vector<uint8_t>, std::less<>> vaultKeys(std::string_view account,
                                                                   std::string_view changes,
                                                                   const ks::SecretBytes& userKey) {
  namespace vc = ks::vaultcrypto;
  simdjson::ondemand::parser p;
  simdjson::padded_string accountText(account);
  simdjson::ondemand::document a;
  std::string_view sealedPrivate;
  if (p.iterate(accountText).get(a) || a["enc_private_key"].get_string().get(sealedPrivate)) {
    die("account answer: no private key");
  }
  auto der = vc::Open(userKey, sealedPrivate, vc::kPrivateKeyLabel);
  if (!der) die("the private key does not open");
  auto privateKey = vc::ParsePrivateKey(*der);
  if (!privateKey) die("the private key does not parse");

  std::map<std::string, std::vector<uint8_t>, std::less<>> keys;
  simdjson::padded_string changesText(changes);
  simdjson::ondemand::document d;
  simdjson::ondemand::array vaults;
  if (p.iterate(changesText).get(d) || d["vaults"].get_array().get(vaults)) {
    die("sync answer: no vaults");
  }
  for (auto v : vaults) {
    std::string_view id, wrapped, encName;
    if (v["id"].get_string().get(id) || v["wrapped_key"].get_string().get(wrapped) ||
        v["enc_name"].get_string().get(encName)) {
      die("sync answer: bad vault");
    }
    auto key = vc::Unwrap(*privateKey, wrapped, id);
    if (!key) continue;
    if (!vc::Open(*key, encName, vc::AADVaultName(id))) die("a vault name does not open");
    keys.emplace(std::string(id), std::vector<uint8_t>(key->begin(), key->end()));
  }
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-floor TITLE\n");
    return 2;
  }
  const std::string wanted = ks::text::ToLower(ks::text::TrimSpace(argv[1]));
  const char* home = std::getenv("KESTROVA_HOME");
  if (home == nullptr || *home == '\0') die("KESTROVA_HOME is not set");
  const std::string dir = home;
  const std::string cachePath = dir + "/cache.json";
  // The login: server, access token and user.
  std::string server, token, userID;
  {
    simdjson::padded_string text;
    if (simdjson::padded_string::load(dir + "/cli.json").get(text)) die("read cli.json");
    simdjson::ondemand::parser p;
    simdjson::ondemand::document doc;
    std::string_view s, t, u;
    if (p.iterate(text).get(doc) || doc["server"].get_string().get(s) ||
        doc["access_token"].get_string().get(t) || doc["user_id"].get_string().get(u)) {
      die("cli.json: no server, access token or user");
    }
    server = s;
    token = t;
    userID = u;
  }
  const ks::SecretBytes userKey = sessionUserKey(dir, userID);

  // The cache, read once: its text is written back and its items are opened from it.
  simdjson::padded_string cache;
  if (simdjson::padded_string::load(cachePath).get(cache)) die("read cache.json");
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  int64_t cursor = 0;
  if (parser.iterate(cache).get(doc) || doc["cursor"].get_int64().get(cursor)) {
    die("cache.json: no cursor");
  }

  // The sync's two requests, sent at once.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string auth = "Authorization: Bearer " + token;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  const std::string accountURL = server + "/v1/vault/account";
  const std::string syncURL = server + "/v1/vault/sync?since=" + std::to_string(cursor);
  std::string account, changes;
  CURL* accountGet = newGet(accountURL, headers, &account);
  CURL* syncGet = newGet(syncURL, headers, &changes);
  getBoth(accountGet, syncGet, accountURL, syncURL);
  curl_easy_cleanup(accountGet);
  curl_easy_cleanup(syncGet);
  curl_slist_free_all(headers);
  {
    // The answer's cursor; with no changes the cache's bytes stay what they were.
    simdjson::ondemand::parser p;
    simdjson::padded_string body(changes);
    simdjson::ondemand::document d;
    int64_t next = 0;
    if (p.iterate(body).get(d) || d["cursor"].get_int64().get(next)) die("sync answer: no cursor");
    if (account.empty()) die("empty account answer");
  }
  const auto keys = vaultKeys(account, changes, userKey);
  replaceFile(dir, cachePath, std::string_view(cache.data(), cache.size()));

  // Every item: Base64, AES-256-GCM, then the record's title. The cipher is fetched once and
  // each vault key gets one context, keyed once and reused for all of that vault's items
  // (only the nonce changes from item to item).
  EVP_CIPHER* gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (gcm == nullptr) die("AES-256-GCM");
  std::map<std::string, EVP_CIPHER_CTX*, std::less<>> contexts;
  for (const auto& [vault, key] : keys) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    if (c == nullptr || EVP_DecryptInit_ex2(c, gcm, key.data(), nullptr, nullptr) != 1) {
      die("AES-256-GCM");
    }
    contexts.emplace(vault, c);
  }
  simdjson::ondemand::parser recordParser;
  std::vector<uint8_t> sealed;
  std::vector<uint8_t> plain;
  std::string aad;
  std::string found;
  size_t opened = 0, count = 0;
  simdjson::ondemand::object items;
  if (doc["items"].get_object().get(items)) die("cache.json: no items");
  for (auto field : items) {
    simdjson::ondemand::object item;
    std::string_view id, vaultID, data;
    if (field.value().get_object().get(item) || item["id"].get_string().get(id)) die("bad item");
    if (item["vault_id"].get_string().get(vaultID)) die("bad item");
    aad.assign(ks::vaultcrypto::kItemPrefix).append(vaultID).append(":").append(id);
    auto vaultCtx = contexts.find(vaultID);
    if (item["data"].get_string().get(data)) die("bad item");
    ++count;
    if (vaultCtx == contexts.end()) continue;
    EVP_CIPHER_CTX* ctx = vaultCtx->second;
    if (!unBase64(data, sealed) || sealed.size() < 29 || sealed[0] != 0x01) continue;
    const size_t n = sealed.size() - 29;
    plain.resize(n + simdjson::SIMDJSON_PADDING);
    int len = 0;
    if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, sealed.data() + 1, nullptr) != 1 ||
        EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const uint8_t*>(aad.data()),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx, plain.data(), &len, sealed.data() + 13, static_cast<int>(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + 13 + n) != 1 ||
        EVP_DecryptFinal_ex(ctx, plain.data() + len, &len) != 1) {
      continue;
    }
    ++opened;
    simdjson::ondemand::document rec;
    std::string_view title;
    if (recordParser.iterate(plain.data(), n, plain.size()).get(rec) ||
        rec["title"].get_string().get(title) || ks::text::ToLower(title) != wanted) {
      continue;
    }
    std::string_view password;
    if (rec["password"].get_string().get(password) == simdjson::SUCCESS) found = password;
  }
  for (auto& [vault, c] : contexts) EVP_CIPHER_CTX_free(c);
  EVP_CIPHER_free(gcm);
  if (opened != count)
    die("only " + std::to_string(opened) + " of " + std::to_string(count) + " items opened");
  if (found.empty()) die("no item titled " + wanted);
  std::fwrite(found.data(), 1, found.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
