// ssh-agent against OpenSSH's own tools: ssh-add lists the vault's keys, ssh-keygen -Y signs
// through the agent and verifies what it signed; and the agent's behaviour toward hostile
// clients, a lock while it runs, reloads, its socket file and its messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/json.h"
#include "base/strings.h"
#include "e2e/unlocked_vault.h"
#include "support/agent.h"
#include "support/env.h"
#include "support/process.h"
#include "support/service.h"

namespace ks::test {
namespace {

json::Value str(std::string s) { return json::Value::String(std::move(s)); }

json::Value hostItem(const std::string& title, const std::string& privateKey) {
  return json::Value::Object({{"type", str("ssh")},
                              {"title", str(title)},
                              {"host", str("127.0.0.1")},
                              {"username", str("root")},
                              {"private_key", str(privateKey)}});
}

constexpr std::string_view kSharedID = "5a4ed000-0000-4000-8000-00000000000a";

// Host items of every key type the agent signs with (one through a shared key item), a key
// item whose passphrase is missing and one whose passphrase is stored.
json::Value agentSeed() {
  json::Value seed = DefaultSeed();
  const std::string v(kPersonalVaultID);
  AddSeedItem(seed, v, hostItem("web", LoadFixtureKey("ed25519").privateKey));
  AddSeedItem(seed, v, hostItem("p384", LoadFixtureKey("ecdsa384").privateKey));
  AddSeedItem(seed, v, hostItem("p521", LoadFixtureKey("ecdsa521").privateKey));
  AddSeedItem(seed, v, hostItem("legacy", LoadFixtureKey("rsa").privateKey));
  AddSeedItem(seed, v,
              json::Value::Object({{"type", str("ssh")},
                                   {"title", str("db")},
                                   {"host", str("127.0.0.1")},
                                   {"key_ref", str(std::string(kSharedID))}}));
  AddSeedItem(seed, v,
              json::Value::Object({{"type", str("sshkey")},
                                   {"title", str("共用金鑰")},
                                   {"private_key", str(LoadFixtureKey("ecdsa256").privateKey)}}),
              kSharedID);
  AddSeedItem(seed, v,
              json::Value::Object({{"type", str("sshkey")},
                                   {"title", str("舊金鑰\x1b[2J")},
                                   {"private_key", str(LoadFixtureKey("locked").privateKey)}}));
  AddSeedItem(seed, v,
              json::Value::Object({{"type", str("sshkey")},
                                   {"title", str("解鎖的金鑰")},
                                   {"private_key", str(LoadFixtureKey("locked").privateKey)},
                                   {"passphrase", str("correct horse")}}));
  return seed;
}

// The vault's keys as ssh-add -L lists them: host items in title order under their
// connection names, then the key items not already listed, under their titles.
struct Listed {
  std::string fixture, comment;
};
const std::vector<Listed> kListed = {{"ecdsa256", "db"},   {"rsa", "legacy"},
                                     {"ecdsa384", "p384"}, {"ecdsa521", "p521"},
                                     {"ed25519", "web"},   {"locked", "解鎖的金鑰"}};

const std::string kSkipLine = "略過「舊金鑰\\x1b[2J」：私鑰有密碼，但項目裡沒有存私鑰密碼\n";

class SSHAgent : public ::testing::Test {
 protected:
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"ssh-agent"};
    args.insert(args.end(), extra.begin(), extra.end());
    agent = std::make_unique<Background>(KESTROVA_BIN, args, vault.Env());
    ASSERT_TRUE(agent->WaitForErr("把金鑰\n")) << agent->Err();
  }
  RunResult tool(const std::string& program, const std::vector<std::string>& args,
                 const std::string& in = "") {
    RunOptions o;
    o.env = {{"SSH_AUTH_SOCK", sock}};
    o.stdinData = in;
    return ks::test::Run(program, args, o);
  }
  std::string listedL() {
    std::string out;
    for (const Listed& l : kListed) {
      const FixtureKey k = LoadFixtureKey(l.fixture);
      out += Cat(k.type, " ", k.base64, " ", l.comment, "\n");
    }
    return out;
  }
  std::string signRequest(const std::string& fixture, uint32_t flags) {
    const FixtureKey k = LoadFixtureKey(fixture);
    const Bytes blob = *codec::B64Decode(k.base64);
    return Message(13, WireString(std::string(AsText(blob))) + WireString("data") + WireU32(flags));
  }

  UnlockedVault vault{agentSeed()};
  std::string sock = vault.state + "/agent.sock";
  std::unique_ptr<Background> agent;
};

TEST_F(SSHAgent, ListsTheVaultKeysAndStopsCleanly) {
  start();
  EXPECT_EQ(FileMode(sock), 0600);
  EXPECT_EQ(FileMode(vault.state), 0700);

  RunResult l = tool("ssh-add", {"-L"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out, listedL());

  // ssh-add -l: ssh-keygen's own fingerprint lines of the fixture keys, with our comments.
  std::string expected;
  for (const Listed& k : kListed) {
    RunResult fp = ks::test::Run(
        "ssh-keygen",
        {"-l", "-f", Cat(KESTROVA_SOURCE_DIR, "/tests/fixtures/agent/", k.fixture, "_key.pub")});
    ASSERT_EQ(fp.status, 0);
    const std::string line = fp.out;
    const size_t open = line.rfind(" (");
    const size_t sp = line.rfind(' ', open - 1);
    expected += line.substr(0, sp + 1) + k.comment + line.substr(open);
  }
  RunResult ll = tool("ssh-add", {"-l"});
  EXPECT_EQ(ll.status, 0);
  EXPECT_EQ(ll.out, expected);

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);
  EXPECT_EQ(agent->Err(),
            Cat(kSkipLine, "SSH agent 已啟動：", sock, "\n已載入 6 把金鑰\nSSH agent 已停止\n"));
  EXPECT_FALSE(FileExists(sock));
}

TEST_F(SSHAgent, SignsForSSHKeygenEveryKeyType) {
  start();
  TempDir d;
  WriteFile(d / "data", "將要簽署的內容\n");
  for (const Listed& k : kListed) {
    SCOPED_TRACE(k.fixture);
    const FixtureKey key = LoadFixtureKey(k.fixture);
    WriteFile(d / "key.pub", Cat(key.type, " ", key.base64, "\n"));
    ::unlink((d / "data.sig").c_str());
    RunResult s = tool("ssh-keygen", {"-Y", "sign", "-f", d / "key.pub", "-n", "file", d / "data"});
    ASSERT_EQ(s.status, 0) << s.err;
    WriteFile(d / "allowed", Cat("signer ", key.type, " ", key.base64, "\n"));
    RunResult v = tool(
        "ssh-keygen",
        {"-Y", "verify", "-f", d / "allowed", "-I", "signer", "-n", "file", "-s", d / "data.sig"},
        "將要簽署的內容\n");
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out.rfind("Good \"file\" signature for signer with ", 0), 0u) << v.out;
  }
}

TEST_F(SSHAgent, RefusesEveryOtherRequest) {
  start();
  AgentConn c(sock);
  // add identity, remove identity, remove all, lock, unlock, add constrained, extension, 0 and 255
  for (int t : {17, 18, 19, 22, 23, 25, 27, 0, 255}) {
    ASSERT_TRUE(c.Send(Message(static_cast<uint8_t>(t), "whatever")));
    EXPECT_EQ(c.Reply(), std::string("\0\0\0\1\5", 5)) << t;
  }
  // A sign request with a key the agent does not hold, and one that is cut short.
  ASSERT_TRUE(c.Send(Message(13, WireString("not a key") + WireString("data") + WireU32(0))));
  EXPECT_EQ(c.Reply(), std::string("\0\0\0\1\5", 5));
  ASSERT_TRUE(c.Send(Message(13, WireString("abc") + WireU32(40))));
  EXPECT_EQ(c.Reply(), std::string("\0\0\0\1\5", 5));
  // The connection still serves.
  ASSERT_TRUE(c.Send(Message(11)));
  std::optional<std::string> ids = c.Reply();
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->substr(4, 5), std::string("\x0c\0\0\0\6", 5));
}

TEST_F(SSHAgent, HostileBytesCloseOnlyTheirConnection) {
  start();
  const std::string ok = std::string("\0\0\0\1\5", 5);
  {
    AgentConn c(sock);  // one byte over the limit: closed before the body is read
    ASSERT_TRUE(c.Send(WireU32(256 * 1024 + 1) + "x"));
    EXPECT_TRUE(c.ClosedByAgent());
  }
  {
    AgentConn c(sock);  // exactly the limit is still a message
    ASSERT_TRUE(c.Send(Message(99, std::string(256 * 1024 - 1, 'a'))));
    EXPECT_EQ(c.Reply(), ok);
  }
  {
    AgentConn c(sock);  // an empty message
    ASSERT_TRUE(c.Send(WireU32(0)));
    EXPECT_TRUE(c.ClosedByAgent());
  }
  {
    AgentConn c(sock);  // some other protocol
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(c.ClosedByAgent());
  }
  AgentConn idle(sock);  // a connection that sent half a length and waits
  ASSERT_TRUE(idle.Send(std::string("\0\0", 2)));
  RunResult l = tool("ssh-add", {"-L"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out, listedL());
}

TEST_F(SSHAgent, ALockEndsEveryKey) {
  start();
  AgentConn c(sock);
  ASSERT_TRUE(c.Send(signRequest("ed25519", 0)));
  std::optional<std::string> sig = c.Reply();
  ASSERT_TRUE(sig);
  EXPECT_EQ((*sig)[4], '\x0e');

  RunResult lock = vault.Run({"lock"});
  ASSERT_EQ(lock.status, 0);

  ASSERT_TRUE(c.Send(signRequest("ed25519", 0)));
  EXPECT_EQ(c.Reply(), std::string("\0\0\0\1\5", 5));
  RunResult l = tool("ssh-add", {"-l"});
  EXPECT_EQ(l.status, 1);
  EXPECT_EQ(l.out, "The agent has no identities.\n");

  // A new unlock does not bring them back: it is another session.
  RunResult u = vault.Run({"unlock", "--raw", "--password-stdin"},
                          UnlockedVault::stdinOf(Cat(kAliceVaultPassword, "\n")));
  ASSERT_EQ(u.status, 0);
  l = tool("ssh-add", {"-L"});
  EXPECT_EQ(l.out, "The agent has no identities.\n");

  agent->Signal(SIGINT);
  EXPECT_EQ(agent->Wait(), 0);
  EXPECT_EQ(agent->Err(),
            Cat(kSkipLine, "SSH agent 已啟動：", sock,
                "\n已載入 6 把金鑰\n保險箱已鎖定，agent 不再提供金鑰\nSSH agent 已停止\n"));
}

TEST_F(SSHAgent, RefusesAnotherUser) {
  KS_REQUIRE_ROOT("needs root to run a client as another user");
  start();
  // Open the way through the file system, so that only the peer check stands in between.
  ASSERT_EQ(::chmod(vault.root.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(vault.state.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(sock.c_str(), 0666), 0);
  RunOptions o;
  o.env = {{"SSH_AUTH_SOCK", sock}};
  RunResult r = ks::test::Run(
      "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "ssh-add", "-l"}, o);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(agent->WaitForErr("拒絕了另一個使用者的連線\n"));
  ::chmod(vault.state.c_str(), 0700);
  RunResult mine = tool("ssh-add", {"-L"});
  EXPECT_EQ(mine.out, listedL());
}

TEST_F(SSHAgent, ReloadsOnHangup) {
  start();
  // A new host item with a key already served: the key is listed once, under the first name.
  vault.svc.Control(
      "put_item",
      json::Value::Object({{"vault", str(std::string(kPersonalVaultID))},
                           {"id", str("e0000000-0000-4000-8000-0000000000e1")},
                           {"record", hostItem("aaa", LoadFixtureKey("ecdsa384").privateKey)}}));
  // Within 30 seconds of the start a list does not read the vault again.
  RunResult before = tool("ssh-add", {"-L"});
  EXPECT_EQ(before.out, listedL());
  agent->Signal(SIGHUP);
  ASSERT_TRUE(agent->WaitForErr("把金鑰\n已載入"));
  RunResult after = tool("ssh-add", {"-L"});
  const FixtureKey p384 = LoadFixtureKey("ecdsa384");
  std::string expected = Cat(p384.type, " ", p384.base64, " aaa\n");
  for (const Listed& l : kListed) {
    if (l.fixture == "ecdsa384") continue;
    const FixtureKey k = LoadFixtureKey(l.fixture);
    expected += Cat(k.type, " ", k.base64, " ", l.comment, "\n");
  }
  EXPECT_EQ(after.out, expected);
  EXPECT_EQ(agent->Err(),
            Cat(kSkipLine, "SSH agent 已啟動：", sock, "\n已載入 6 把金鑰\n已載入 6 把金鑰\n"));
}

// A socket left behind by an agent that did not stop is replaced; a live one, or anything
// that is not a socket, is left alone.
TEST_F(SSHAgent, TheSocketPath) {
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // bound, never listened: nobody answers
  }
  start();
  Background second(KESTROVA_BIN, {"ssh-agent"}, vault.Env());
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_EQ(second.Err(), Cat(kSkipLine, "kestrova: 「", sock, "」已經有 agent 在使用\n"));
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);

  WriteFile(sock, "not a socket");
  RunResult r = vault.Run({"ssh-agent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Cat(kSkipLine, "kestrova: 「", sock, "」已經存在，而且不是 agent 的 socket\n"));
  EXPECT_EQ(ReadFile(sock), "not a socket");

  // --socket in a directory others may enter is refused; a missing directory is made 700.
  TempDir d;
  ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
  r = vault.Run({"ssh-agent", "--socket", d / "a.sock"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Cat(kSkipLine, "kestrova: 「", d.path(),
                       "」必須是只有自己能進入的資料夾（權限 700）\n"));
  agent = std::make_unique<Background>(
      KESTROVA_BIN, std::vector<std::string>{"ssh-agent", "--socket", d / "sub/a.sock"},
      vault.Env());
  ASSERT_TRUE(agent->WaitForErr("把金鑰\n")) << agent->Err();
  EXPECT_EQ(FileMode(d / "sub"), 0700);
  EXPECT_EQ(FileMode(d / "sub/a.sock"), 0600);
}

TEST_F(SSHAgent, NeedsASessionAndHelpsWithoutOne) {
  RunResult r = vault.Run({"ssh-agent"}, [] {
    RunOptions o;
    o.env = {{"KESTROVA_SESSION", std::nullopt}};
    return o;
  }());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "kestrova: 保險箱已鎖定：先執行 eval \"$(kestrova unlock)\"\n");

  r = vault.Run({"ssh-agent", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "用法：kestrova ssh-agent [--socket PATH]\n"
            "  -socket string\n    \tagent socket 的路徑（預設是狀態資料夾裡的 agent.sock）\n");
  EXPECT_FALSE(FileExists(sock));
}

}  // namespace
}  // namespace ks::test
