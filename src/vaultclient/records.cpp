// Reading and writing the ciphertext records: every reader and writer here follows the
// record's table in records.h (the reader of cache.json is in cache_reader.cpp).
#include "vaultclient/records.h"

#include <utility>

namespace ks::vaultclient {

Status FromJSON(const json::Value& v, KDF& out) { return json::ReadRecord(v, out); }
Status FromJSON(const json::Value& v, Account& out) { return json::ReadRecord(v, out); }
Status FromJSON(const json::Value& v, MemberDTO& out) { return json::ReadRecord(v, out); }
Status FromJSON(const json::Value& v, VaultDTO& out) { return json::ReadRecord(v, out); }
Status FromJSON(const json::Value& v, ItemDTO& out) { return json::ReadRecord(v, out); }
Status FromJSON(const json::Value& v, syncDTO& out) { return json::ReadRecord(v, out); }
Status FromJSON(json::Value&& v, syncDTO& out) { return json::ReadRecord(v, out); }

void WriteJSON(json::Writer& w, const KDF& r) { json::WriteRecord(w, r); }
void WriteJSON(json::Writer& w, const Account& r) { json::WriteRecord(w, r); }
void WriteJSON(json::Writer& w, const MemberDTO& r) { json::WriteRecord(w, r); }
void WriteJSON(json::Writer& w, const VaultDTO& r) { json::WriteRecord(w, r); }
void WriteJSON(json::Writer& w, const ItemDTO& r) { json::WriteRecord(w, r); }
void WriteJSON(json::Writer& w, const syncDTO& r) { json::WriteRecord(w, r); }
void WriteJSON(json::Writer& w, const Cache& r) { json::WriteRecord(w, r); }

namespace {

// Small enough that the buffer stays in a few pages (every fresh page costs a fault), large
// enough that the writes stay few.
constexpr size_t kPieceSize = 64 * 1024;

}  // namespace

std::string EncodeCache(const Cache& c) {
  std::string out;
  size_t estimate = 512;
  // The 256 covers an item's keys, numbers, time and indentation. Two items with 36-byte IDs and
  // 1000 bytes of data give 512 + 2 * (36 + 1000 + 256) = 3096. Vaults and members are not
  // counted; if the guess is too low, the string just grows.
  for (const auto& [id, item] : c.Items) estimate += id.size() + item.Data.size() + 256;
  out.reserve(estimate);
  json::Writer w(out, /*indent=*/true);
  WriteJSON(w, c);
  return out;
}

Status EncodeCache(const Cache& c, const std::function<Status(std::string_view)>& sink) {
  std::string piece;
  piece.reserve(kPieceSize + 16 * 1024);
  json::Writer w(piece, /*indent=*/true);
  Status failed = Ok();
  // The writer only appends to piece, so handing the text over and emptying it between
  // items leaves the writer's own state (depth, commas) as it was.
  auto flush = [&] {
    if (!failed || piece.size() < kPieceSize) return;
    failed = sink(piece);
    piece.clear();
  };
  json::WriteRecord(w, c, flush);
  if (!failed) return failed;
  return sink(piece);
}

}  // namespace ks::vaultclient
