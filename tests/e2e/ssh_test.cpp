// import ssh-config and add ssh as the built program against the local service: the import
// plan and what it saves, and a host item made from a key file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/ssh_homes.h"
#include "support/json.h"
#include "support/process.h"

namespace ks::test {
namespace {

// Drives the import and add commands as separate processes, then checks what they printed against
// what the service stores and what the local cache holds. The import test is one sequence: a run
// without --yes prints the plan and ends with status 2, a run with --yes saves it, and a repeat
// finds nothing left to save. Each step relies on the vault left by the one before, so the
// personal vault goes from 1 item to 6 and stays at 6. The add test makes one host per vault,
// first with few options, then with many.
TEST_F(ImportCommand, SavesThePlan) {
  RunResult r = v.Run({"import", "ssh-config"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, Cat(kPlan, "kestrova: 確認無誤後加上 --yes 匯入\n"));
  ASSERT_EQ(personal().size(), 1u);

  // Emptied so that the PUT count below covers just the --yes run.
  v.svc.ClearLog();
  r = v.Run({"import", "ssh-config", "--yes"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Cat(kPlan, kSummary));

  // One PUT per new item (the shared key once, the duplicate none), and the cache the next
  // command reads holds every item exactly as the service stores it now.
  size_t puts = 0;
  for (const json::Value& e : v.svc.Log()) puts += e.Find("method")->AsString() == "PUT" ? 1u : 0u;
  // Five new items on top of the one already there give the six titles expected below.
  EXPECT_EQ(puts, 5u);
  std::map<std::string, std::string> stored, cached;
  for (const json::Value& e : v.svc.Items()) {
    if (!e.Find("deleted")->AsBool())
      stored[std::string(e.Find("id")->AsString())] = std::string(e.Find("data")->AsString());
  }
  const json::Value cache = J(ReadFile(v.state + "/cache.json"));
  for (const auto& [id, item] : cache.Find("items")->Members())
    cached[id] = std::string(item.Find("data")->AsString());
  // Compares ids and data strings together. Deleted items were left out of the stored side, so a
  // cache that still held one would fail here.
  EXPECT_EQ(cached, stored);

  std::map<std::string, json::Value> byTitle;
  std::string keyID;
  for (json::Value& item : personal()) {
    json::Value rec = *item.Find("record");
    if (rec.Find("type")->AsString() == "sshkey") keyID = std::string(item.Find("id")->AsString());
    // std::move is just a cast, so the title is read before the assignment empties the record. Two
    // records with the same title would collapse into one entry, which the size check would catch.
    byTitle[std::string(rec.Find("title")->AsString())] = std::move(rec);
  }
  ASSERT_EQ(byTitle.size(), 6u);
  const json::Value& key = byTitle.at("shared");
  EXPECT_EQ(key.Find("type")->AsString(), "sshkey");
  EXPECT_EQ(key.Find("private_key")->AsString(), fixture("ecdsa_key"));
  EXPECT_EQ(key.Find("public_key")->AsString(), hostKey("ecdsa_key"));
  // Hosts that share a key file point to the key item by its id and carry no copy of the key,
  // unlike web, which holds its own.
  for (const char* t : {"a", "b"}) {
    const json::Value& h = byTitle.at(t);
    EXPECT_EQ(h.Find("key_ref")->AsString(), keyID) << t;
    EXPECT_EQ(h.Find("private_key"), nullptr) << t;
    EXPECT_EQ(json::Encode(*h.Find("tags")), R"(["匯入"])");
  }
  const json::Value& web = byTitle.at("web");
  EXPECT_EQ(web.Find("private_key")->AsString(), fixture("ed25519_key"));
  EXPECT_EQ(web.Find("public_key")->AsString(), trimmed(fixture("ed25519_key.pub")));
  EXPECT_EQ(web.Find("port")->AsInt(), 2222);
  EXPECT_EQ(web.Find("alias")->AsString(), "web");
  EXPECT_EQ(json::Encode(*web.Find("host_keys")), Cat("[\"", hostKey("ecdsa_key"), "\"]"));
  // A key file that can't be found doesn't stop the import: the host is saved without a key.
  EXPECT_EQ(byTitle.at("nokey").Find("private_key"), nullptr);
  EXPECT_EQ(byTitle.count("deeper"), 0u);

  // Everything is now in the vault: nothing to save, not even the shared key again.
  r = v.Run({"import", "ssh-config", "--yes"});
  // With nothing to save the run succeeds with 0, unlike the plan shown without --yes, which gives
  // 2.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "  = web                  root@10.0.0.5:2222  金鑰 id_ed25519，主機指紋 1 "
            "把（已在保險箱，略過）\n"
            "  = a                    10.0.0.1  金鑰 shared（已在保險箱，略過）\n"
            "  = b                    10.0.0.2  金鑰 shared（已在保險箱，略過）\n"
            "  = old                  admin@10.0.0.3  沒有指定金鑰（已在保險箱，略過）\n"
            "  = nokey                10.0.0.4  找不到私鑰檔 absent（已在保險箱，略過）\n"
            "沒有要匯入的主機\n");
  EXPECT_EQ(personal().size(), 6u);
}

TEST_F(AddSSHCommand, PlainKey) {
  RunResult r = v.Run(
      {"add", "ssh", "--host", "10.0.0.5", "--key-file", "~/.ssh/id_ed25519", "--port", "22"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // With neither --title nor --alias given, the host serves as both title and connection name.
  EXPECT_EQ(r.err, "已新增「10.0.0.5」到「個人」（連線名稱 10.0.0.5）\n");
  std::vector<json::Value> recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Find("type")->AsString(), "ssh");
  EXPECT_EQ(recs[0].Find("title")->AsString(), "10.0.0.5");
  EXPECT_EQ(recs[0].Find("host")->AsString(), "10.0.0.5");
  EXPECT_EQ(recs[0].Find("private_key")->AsString(), fixture("ed25519_key"));
  EXPECT_EQ(recs[0].Find("public_key")->AsString(), hostKey("ed25519_key"));
  // Port 22 was passed but is left out of the record, while 2222 in the second run is stored.
  EXPECT_EQ(recs[0].Find("port"), nullptr);
  EXPECT_EQ(recs[0].Find("passphrase"), nullptr);

  r = v.Run({"add", "ssh", "--host", "h2", "--key-file", home + "/.ssh/id_ed25519", "--port",
             "2222", "--user", "root", "--title", "Web 主機", "--alias", "Web Main", "--vault",
             "工作"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The connection name is a normalized form of the alias, "Web Main" giving web-main. The record
  // keeps the alias as typed.
  EXPECT_EQ(r.err, "已新增「Web 主機」到「工作」（連線名稱 web-main）\n");
  recs = records(kWorkVaultName);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Find("port")->AsInt(), 2222);
  EXPECT_EQ(recs[0].Find("username")->AsString(), "root");
  EXPECT_EQ(recs[0].Find("alias")->AsString(), "Web Main");
}

}  // namespace
}  // namespace ks::test
