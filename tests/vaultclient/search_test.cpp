// Item search: ID, exact and partial matches, the vault and trash filters, the three
// outcomes and the text of an ambiguous query.
#include "vaultclient/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vaultclient/fixture.h"

namespace ks::vaultclient {
namespace {

using test::IDs;
using test::VaultFixture;
using Strings = std::vector<std::string>;

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.AddVault("v-personal", "個人", "personal");
    f.AddVault("v-team", "團隊");
    f.AddItem("v-personal", "id-git", R"({"type":"login","title":"git"})");
    f.AddItem("v-personal", "id-github", R"({"type":"login","title":"GitHub","username":"octo"})");
    f.AddItem("v-team", "id-gitlab", R"({"type":"login","title":"GitLab"})");
    f.AddItem("v-team", "id-web", R"({"type":"ssh","title":"Web 01","host":"10.0.0.1"})");
    f.AddItem("v-team", "id-web-backup", R"({"type":"ssh","title":"Web 01 backup"})");
    f.AddItem("v-team", "id-db",
              R"({"type":"ssh","title":"資料庫","host":"DB.internal","alias":"Primary DB"})");
    f.AddItem(
        "v-personal", "id-urls",
        R"({"type":"login","title":"Shop","urls":["https://a.example",5,"","https://Second.example/x"]})");
    f.AddItem("v-personal", "id-aws",
              R"({"type":"aws","title":"prod keys","access_key_id":"AKIAEXAMPLE"})");
    f.AddItem("v-personal", "id-bt",
              R"({"type":"baota","title":"panel","panel_url":"https://bt.example:8888"})");
    f.AddItem("v-personal", "id-wifi", R"({"type":"wifi","title":"home","ssid":"MyNet"})");
    f.AddItem("v-team", "id-trash",
              R"({"type":"login","title":"old","trashed_at":"2025-01-01T00:00:00Z"})");
    f.AddItem("v-personal", "id-inside",
              R"({"type":"note","title":"mentions id-github in the title"})");
    s = f.Decrypted();
  }

  Strings find(std::string_view q) { return IDs(Find(s.Active(), q)); }

  VaultFixture f;
  State s;
};

TEST_F(SearchTest, Find) {
  struct Case {
    const char* query;
    Strings want;
  };
  const Case cases[] = {
      {"  GitHub ", {"id-github"}},          // trimmed and lower-cased, exact title
      {"git", {"id-git"}},                   // one exact match hides the partial ones
      {"gith", {"id-github", "id-inside"}},  // partial in the title
      {"id-github", {"id-github"}},          // an ID match wins over a field that holds it
      {"web-01", {"id-web"}},     // exact through the connection name (web-01-backup holds it)
      {"primary db", {"id-db"}},  // exact through the lower-cased alias
      {"primary-db", {"id-db"}},  // exact through the cleaned alias
      {"db.int", {"id-db"}},      // partial in the host
      {"octo", {"id-github"}},    // user name
      {"second.example", {"id-urls"}},  // the second text element of urls
      {"bt.example", {"id-bt"}},        // panel address
      {"mynet", {"id-wifi"}},           // network name
      {"akiaexample", {"id-aws"}},      // access key
      {"gitl", {"id-gitlab"}},
      {"", {}},
      {"   ", {}},
      {"nothing", {}},
      {"ID-GITHUB", {"id-github"}},  // the query is lower-cased before the ID test
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.query), c.want) << c.query;
}

TEST_F(SearchTest, FindWithSeveralPartialMatchesKeepsListOrder) {
  EXPECT_EQ(find("gi"), (Strings{"id-github", "id-gitlab", "id-git", "id-inside"}));
}

TEST_F(SearchTest, FindDoesNotFilterTrash) {
  std::vector<const Entry*> all;
  for (const Entry& e : s.Entries) all.push_back(&e);
  EXPECT_EQ(IDs(Find(all, "id-trash")), Strings{"id-trash"});
  EXPECT_EQ(IDs(Find(all, "old")), Strings{"id-trash"});
}

TEST_F(SearchTest, ResolverEntry) {
  Resolver r(s);
  struct Case {
    const char* vault;
    const char* query;
    const char* wantID;  // nullptr when an error is expected
    const char* wantErr;
  };
  const Case cases[] = {
      {"*", "github", "id-github", nullptr},
      {"", "github", "id-github", nullptr},
      {"個人", "github", "id-github", nullptr},
      {"v-personal", "github", "id-github", nullptr},
      {"團隊", "github", nullptr, "找不到「github」"},
      {"團隊", "gitl", "id-gitlab", nullptr},
      {"個人", "  gitl  ", nullptr, "找不到「  gitl  」"},
      {"Team", "github", nullptr, "找不到保險箱「Team」"},
      {"*", "id-trash", nullptr, "找不到「id-trash」"},
      {"*", "old", nullptr, "找不到「old」"},
      {"*", " ", nullptr, "找不到「 」"},
      // One resolver answers many queries: each kind of match again after the others.
      {"*", "web-01", "id-web", nullptr},
      {"*", "primary db", "id-db", nullptr},
      {"*", "primary-db", "id-db", nullptr},
      {"*", "db.int", "id-db", nullptr},
      {"*", "ID-GITHUB", "id-github", nullptr},
      {"團隊", "id-github", nullptr, "找不到「id-github」"},
      {"*", "github", "id-github", nullptr},
  };
  for (const Case& c : cases) {
    auto e = r.Entry(c.vault, c.query);
    if (c.wantID != nullptr) {
      ASSERT_TRUE(e) << c.vault << " " << c.query << ": " << e.error().Text();
      EXPECT_EQ((*e)->ID, c.wantID);
    } else {
      ASSERT_FALSE(e) << c.vault << " " << c.query;
      EXPECT_EQ(e.error().Text(), c.wantErr);
      EXPECT_EQ(e.error().As<AmbiguousError>(), nullptr);
    }
  }
}

TEST_F(SearchTest, AmbiguousQuery) {
  auto e = findOne(s, "", " GitL");
  ASSERT_TRUE(e);  // one partial match

  VaultFixture g;
  g.AddVault("v1", "個人");
  g.AddVault("v2", "團隊");
  g.AddItem("v1", "id-1", R"({"type":"login","title":"GitHub"})");
  g.AddItem("v2", "id-2", R"({"type":"custom","title":"GitLab"})");
  g.AddItem("v2", "id-3", R"({"title":"other"})");
  State st = g.Decrypted();
  auto amb = findOne(st, "", "Git");
  ASSERT_FALSE(amb);
  EXPECT_EQ(amb.error().Text(),
            "「Git」對到 2 項，請說得更明確（或用 ID）：\n"
            "  id-1  GitHub  [個人 / login]\n"
            "  id-2  GitLab  [團隊 / custom]");
  const AmbiguousError* a = amb.error().As<AmbiguousError>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Query, "Git");
  EXPECT_EQ(IDs(a->Matches), (Strings{"id-1", "id-2"}));
  EXPECT_EQ(a->Error(), amb.error().Text());

  // Still recognised through a layer of context.
  Error wrapped = Error::Wrap("DB_PASS：", amb.error());
  EXPECT_NE(wrapped.As<AmbiguousError>(), nullptr);
}

TEST(Search, AmbiguousTextEscapesOtherPeoplesText) {
  VaultFixture f;
  f.AddVault("v1", "團\x1b[2J隊");
  f.AddItem("v1", "id-1", "{\"type\":\"lo\\u202egin\",\"title\":\"a\\u001b[31mred\"}");
  f.AddItem("v1", "id-2", "{\"title\":\"a\\u202eb\\nc\"}");
  State s = f.Decrypted();
  auto r = findOne(s, "", "a\t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "「a\\t」對到 2 項，請說得更明確（或用 ID）：\n"
            "  id-1  a\\x1b[31mred  [團\\x1b[2J隊 / lo\\u202egin]\n"
            "  id-2  a\\u202eb\\nc  [團\\x1b[2J隊 / ]");
  // The record keeps the query exactly as passed.
  EXPECT_EQ(r.error().As<AmbiguousError>()->Query, "a\t");
}

// The error is printed by the dispatcher after the State it was found in is gone.
TEST(Search, AmbiguousErrorOutlivesTheState) {
  Error err("");
  {
    VaultFixture f;
    f.AddVault("v1", "個人");
    f.AddItem("v1", "id-1", R"({"type":"login","title":"GitHub","password":"pw"})");
    f.AddItem("v1", "id-2", R"({"type":"note","title":"GitLab"})");
    State s = f.Decrypted();
    auto r = findOne(s, "", "git");
    ASSERT_FALSE(r);
    err = r.error();
  }
  const AmbiguousError* a = err.As<AmbiguousError>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Error(),
            "「git」對到 2 項，請說得更明確（或用 ID）：\n"
            "  id-1  GitHub  [個人 / login]\n"
            "  id-2  GitLab  [個人 / note]");
  EXPECT_EQ(IDs(a->Matches), (Strings{"id-1", "id-2"}));
}

TEST(Search, NotFoundMessagesEscape) {
  VaultFixture f;
  f.AddVault("v1", "個人");
  State s = f.Decrypted();
  auto r = findOne(s, "", "x\x1b]0;title\x07");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "找不到「x\\x1b]0;title\\a」");
  r = findOne(s, "\xE2\x80\xAEvault", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "找不到保險箱「\\u202evault」");
}

TEST(Search, FindTyped) {
  VaultFixture f;
  f.AddVault("v1", "個人");
  f.AddItem("v1", "aws-1", R"({"type":"aws","title":"prod aws"})");
  f.AddItem("v1", "login-1", R"({"type":"login","title":"prod console"})");
  f.AddItem("v1", "login-2", R"({"type":"login","title":"staging console"})");
  f.AddItem("v1", "aws-2", R"({"type":"aws","title":"dev aws"})");
  f.AddItem("v1", "aws-3", R"({"type":"aws","title":"old aws","trashed_at":"x"})");
  State s = f.Decrypted();

  // Matches one AWS item and one login item: the AWS item.
  auto r = findTyped(s, "prod", "aws");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->ID, "aws-1");

  // No AWS item matches: all types are searched.
  r = findTyped(s, "staging", "aws");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->ID, "login-2");
  r = findTyped(s, "console", "aws");
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<AmbiguousError>(), nullptr);
  EXPECT_EQ(IDs(r.error().As<AmbiguousError>()->Matches), (Strings{"login-1", "login-2"}));

  // Several AWS items: ambiguous among them only.
  r = findTyped(s, "aws", "aws");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "「aws」對到 2 項，請說得更明確（或用 ID）：\n"
            "  aws-2  dev aws  [個人 / aws]\n"
            "  aws-1  prod aws  [個人 / aws]");

  // A trashed AWS item is not preferred, and nothing else matches.
  r = findTyped(s, "old", "aws");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "找不到「old」");

  // The type is compared exactly.
  r = findTyped(s, "prod", "AWS");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().As<AmbiguousError>(), nullptr);
}

}  // namespace
}  // namespace ks::vaultclient
