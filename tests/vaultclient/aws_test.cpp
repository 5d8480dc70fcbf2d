// The credential_process document: whole bytes with and without a session token, escaping,
// and the missing-key message.
#include "vaultclient/aws.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace ks::vaultclient {
namespace {

// Each test wraps one record in an Entry, passes it to CredentialProcess and compares the whole
// returned text, so key order, spacing and escapes all count. Records normally start as JSON text,
// which entryOf parses and hands to the Entry; text that does not parse fails the test and leaves
// the Entry without an item. The last test takes the error path and checks the message instead of
// a document.
Entry entryOf(std::string_view record) {
  Entry e;
  e.ID = "i1";
  auto v = json::Parse(record);
  EXPECT_TRUE(v) << record;
  if (v) e.SetItem(std::move(*v));
  return e;
}

TEST(CredentialProcess, Documents) {
  struct Case {
    std::string record, want;
  } cases[] = {
      {R"({"type":"aws","title":"prod","access_key_id":"AKIAEXAMPLE","secret_access_key":"s/e+c","session_token":"tok"})",
       R"({"AccessKeyId":"AKIAEXAMPLE","SecretAccessKey":"s/e+c","SessionToken":"tok","Version":1})"},
      {R"({"type":"aws","title":"prod","access_key_id":"AKIA","secret_access_key":"sec","session_token":""})",
       R"({"AccessKeyId":"AKIA","SecretAccessKey":"sec","Version":1})"},
      {R"({"access_key_id":"AKIA","secret_access_key":"sec"})",
       R"({"AccessKeyId":"AKIA","SecretAccessKey":"sec","Version":1})"},
      // Escaping of the text values: quotes, backslashes, control characters, <, >, &,
      // U+2028 and U+2029; other non-ASCII text stays as it is.
      {"{\"access_key_id\":\"a\\\"b\\\\c\\n\",\"secret_access_key\":\"<x>&"
       "\\u2028\\u2029\\u0001鍵\"}",
       "{\"AccessKeyId\":\"a\\\"b\\\\c\\n\",\"SecretAccessKey\":"
       "\"\\u003cx\\u003e\\u0026\\u2028\\u2029\\u0001鍵\",\"Version\":1}"},
      // A number is used in its text form.
      {R"({"access_key_id":12345,"secret_access_key":"s"})",
       R"({"AccessKeyId":"12345","SecretAccessKey":"s","Version":1})"},
  };
  for (const Case& c : cases) {
    auto got = CredentialProcess(entryOf(c.record));
    ASSERT_TRUE(got) << c.record << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(CredentialProcess, InvalidUTF8BecomesReplacementCharacter) {
  Entry e;
  // The record is built from values, so the lone byte 0xff reaches CredentialProcess without going
  // through the JSON reader.
  e.SetItem(json::Value::Object({{"access_key_id", json::Value::String("A\xff")},
                                 {"secret_access_key", json::Value::String("s")}}));
  auto got = CredentialProcess(e);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, R"({"AccessKeyId":"A\ufffd","SecretAccessKey":"s","Version":1})");
}

TEST(CredentialProcess, MissingKeyNamesTheTitle) {
  // An empty secret, an absent ID and a record with neither key all count as missing and give the
  // same message.
  for (std::string_view record : {
           R"({"title":"AWS 正式","access_key_id":"AKIA","secret_access_key":""})",
           R"({"title":"AWS 正式","secret_access_key":"s"})",
           R"({"title":"AWS 正式","type":"login","password":"p"})",
       }) {
    auto got = CredentialProcess(entryOf(record));
    ASSERT_FALSE(got) << record;
    EXPECT_EQ(got.error().Text(), "「AWS 正式」沒有 Access Key ID 或 Secret Access Key");
  }
}

}  // namespace
}  // namespace ks::vaultclient
