// list, get and read: the everyday reading commands. list shows what the vaults hold without
// any secret; get prints one field of one item (or the whole item as JSON); read prints the
// value one ks:// reference names.
//
// Output for programs (get, read, the JSON forms) is written byte for byte as stored. The list
// table is for a person: every cell comes from someone else's record, so it is escaped before
// it is measured and padded.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "base/text.h"
#include "cli/context.h"
#include "cli/flags.h"
#include "cli/handlers.h"
#include "vaultclient/fields.h"
#include "vaultclient/search.h"
#include "vaultclient/state.h"

namespace ks::cli {

namespace {

using vaultclient::Entry;

// The second line of a list row: who and where, never a secret.
std::string subtitle(const Entry& e) {
  const std::string type = e.Type();
  SecretString scratch;
  auto text = [&](std::string_view key) { return std::string(e.StrView(key, scratch)); };
  if (type == "aws") return text("access_key_id");
  if (type == "ssh") {
    std::string out;
    if (const std::string user = text("username"); !user.empty()) out = Cat(user, "@");
    out += text("host");
    if (const std::string port = text("port"); !port.empty() && port != "22") out += Cat(":", port);
    return out;
  }
  if (type == "wifi") return text("ssid");
  if (type == "baota") return text("panel_url");
  if (std::string user = text("username"); !user.empty()) return user;
  // The first web address, when the first element is text.
  return std::string(e.Item().Find("urls").At(0).AsString());
}

// One line of `list`.
struct Row {
  std::string id, title, type, vault, subtitle, alias;
};

Row makeRow(const Entry& e) {
  Row r;
  r.id = e.ID;
  r.title = e.Title();
  r.type = e.Type();
  r.vault = e.Vault->Name;
  r.subtitle = subtitle(e);
  if (r.type == "ssh") r.alias = vaultclient::AliasFor(e);
  return r;
}

std::string rowsJSON(const std::vector<Row>& rows) {
  std::string out;
  json::Writer w(out, false);
  w.BeginArray();
  for (const Row& r : rows) {
    w.BeginObject();
    w.Key("id");
    w.String(r.id);
    w.Key("title");
    w.String(r.title);
    w.Key("type");
    w.String(r.type);
    w.Key("vault");
    w.String(r.vault);
    w.Key("subtitle");
    w.String(r.subtitle);
    if (!r.alias.empty()) {
      w.Key("alias");
      w.String(r.alias);
    }
    w.EndObject();
  }
  w.EndArray();
  out += "\n";
  return out;
}

// The table: title, type label, subtitle, vault name, ID. Each cell is escaped first, then the
// first four are padded to the widest cell of their column plus two, counted in code points.
std::string rowsTable(const std::vector<Row>& rows) {
  constexpr size_t kPadded = 4;
  std::vector<std::array<std::string, 5>> cells;
  cells.reserve(rows.size());
  std::array<size_t, kPadded> width{};
  for (const Row& r : rows) {
    std::array<std::string, 5> line = {
        text::Escape(r.title), text::Escape(vaultclient::TypeLabel(r.type)),
        text::Escape(r.subtitle), text::Escape(r.vault), text::Escape(r.id)};
    for (size_t i = 0; i < kPadded; ++i) width[i] = std::max(width[i], text::RuneCount(line[i]));
    cells.push_back(std::move(line));
  }
  std::string out;
  for (const auto& line : cells) {
    for (size_t i = 0; i < kPadded; ++i) {
      out += line[i];
      out.append(width[i] + 2 - text::RuneCount(line[i]), ' ');
    }
    out += line[kPadded];
    out += "\n";
  }
  return out;
}

// The record as the other clients hold it: every number a 64-bit float, so integers beyond
// 2^53 come out as that float's shortest form, as they would anywhere else.
json::Value asRecord(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Number:
      return json::Value::Number(v.AsNumber());
    case json::Value::Type::Array: {
      std::vector<json::Value> items;
      items.reserve(v.Items().size());
      for (const json::Value& i : v.Items()) items.push_back(asRecord(i));
      return json::Value::Array(std::move(items));
    }
    case json::Value::Type::Object: {
      std::vector<json::Value::Member> members;
      members.reserve(v.Members().size());
      for (const auto& [k, m] : v.Members()) members.emplace_back(k, asRecord(m));
      return json::Value::Object(std::move(members));
    }
    default:
      return v;
  }
}

// `get --json`: the entry with its whole record, keys in byte order at every level.
SecretString entryJSON(const Entry& e) {
  SecretString out;
  json::SecretWriter w(out, false);
  w.BeginObject();
  w.Key("id");
  w.String(e.ID);
  w.Key("item");
  w.Write(asRecord(e.Item().Unpack()), true);
  w.Key("revision");
  w.Int(e.Revision);
  w.Key("vault");
  w.String(e.Vault->Name);
  w.EndObject();
  out += "\n";
  return out;
}

}  // namespace

Status cmdList(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  std::string& type = fs.String(
      "type", "", "只列這種類型（login、totp、ssh、sshkey、baota、aws、apikey、wifi、card、note）");
  std::string& vault = fs.String("vault", "", "只列這個保險箱");
  bool& asJSON = fs.Bool("json", false, "輸出 JSON");
  KS_TRY(pos, parse(fs, args));
  (void)pos;  // list takes no positional arguments and ignores any

  KS_CHECK(ctx.Open());
  std::vector<Row> rows;
  for (const Entry* e : ctx.State().Active()) {
    if (!type.empty() && e->Type() != type) continue;
    if (!vault.empty() && e->Vault->Name != vault && e->Vault->ID != vault) continue;
    rows.push_back(makeRow(*e));
  }
  ctx.Out(asJSON ? rowsJSON(rows) : rowsTable(rows));
  return Ok();
}

Status cmdGet(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  std::string& field = fs.String("field", "",
                                 "欄位：password、username、totp、otpauth、private_key、public_"
                                 "key、api_key、url、notes、host、自訂欄位名稱…");
  std::string& vault = fs.String("vault", "", "限定保險箱");
  bool& asJSON = fs.Bool("json", false, "輸出整個項目（含機密）的 JSON");
  KS_TRY(pos, parse(fs, args));
  if (pos.size() != 1) {
    fs.Usage();
    return Fail(fail(2, "需要一個查詢字（標題、連線名稱、主機或 ID）"));
  }

  KS_CHECK(ctx.Open());
  KS_TRY(entry, vaultclient::findOne(ctx.State(), vault, pos[0]));
  if (asJSON) {
    ctx.Out(entryJSON(*entry));
    return Ok();
  }
  KS_TRY(value, vaultclient::Field(*entry, field, ctx.NowPoint()));
  value += '\n';
  ctx.Out(value);
  return Ok();
}

Status cmdRead(Context& ctx, const Args& args) {
  FlagSet fs = newFlags(ctx);
  KS_TRY(pos, parse(fs, args));
  if (pos.size() != 1) {
    fs.Usage();
    return Fail(fail(2, "需要一個 ks:// 參照（保險箱寫 * 表示不限）"));
  }
  // A malformed reference is the caller's mistake: say so before any login, prompt or request.
  if (Result<vaultclient::Ref> ref = vaultclient::ParseRef(pos[0]); !ref) {
    return Fail(fail(2, ref.error().Text()));
  }

  KS_CHECK(ctx.Open());
  const vaultclient::Resolver resolver(ctx.State(), [&ctx] { return ctx.NowPoint(); });
  KS_TRY(value, resolver.Resolve(pos[0]));
  value += '\n';
  ctx.Out(value);
  return Ok();
}

}  // namespace ks::cli
