// Bounded whole-file reads on Windows: a regular file is judged by its size before it is
// read, a named pipe (which has no size) by what it gives, one byte past the bound at most.
#include "platform/windows_support.h"
// (keep this order)
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/strings.h"
#include "platform/fs.h"

namespace ks::platform {
namespace {

// A named pipe whose server side writes data to the one client that connects, then closes.
class PipeServer {
 public:
  PipeServer(std::string name, std::string data) : path_(R"(\\.\pipe\)" + std::move(name)) {
    pipe_ = ::CreateNamedPipeW(win::Wide(path_).c_str(), PIPE_ACCESS_OUTBOUND,
                               PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    writer_ = std::thread([this, data = std::move(data)] {
      if (pipe_ == INVALID_HANDLE_VALUE) return;
      if (!::ConnectNamedPipe(pipe_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
      size_t done = 0;
      while (done < data.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 65536));
        if (!::WriteFile(pipe_, data.data() + done, chunk, &wrote, nullptr) || wrote == 0) break;
        done += wrote;
      }
      // Closing the server's end after the client has read everything: the client's next read
      // then ends as a pipe's end does (ERROR_BROKEN_PIPE).
      ::FlushFileBuffers(pipe_);
      ::CloseHandle(pipe_);
    });
  }
  ~PipeServer() {
    // A server still waiting for its client (a test that stopped early) is given one.
    HANDLE h = ::CreateFileW(win::Wide(path_).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    writer_.join();
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread writer_;
};

TEST(FsBoundsWindows, RegularFilesAndPipes) {
  wchar_t tmp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, tmp);
  const std::string dir = JoinPath(win::Narrow(tmp, ::wcslen(tmp)), "kestrova-fs-bounds");
  ASSERT_TRUE(MakeDirs(dir, Access::OwnerOnly));
  const std::string file = JoinPath(dir, "f");
  int n = 0;
  for (const size_t max : {size_t{0}, size_t{10}, size_t{16384}, size_t{40000}}) {
    for (const size_t size : {max, max + 1}) {
      const std::string data(size, 'b');
      ASSERT_TRUE(WriteFile(file, data, Access::OwnerOnly));
      const std::string base = Cat("kestrova-bounds-", ::GetCurrentProcessId(), "-", n++);
      PipeServer plainPipe(base + "-a", data);
      PipeServer secretPipe(base + "-b", data);
      ASSERT_TRUE(plainPipe.ok() && secretPipe.ok());
      struct Source {
        std::string plainPath, secretPath;
      };
      for (const Source& s : {Source{file, file}, Source{plainPipe.path(), secretPipe.path()}}) {
        Result<std::string> plain = ReadFile(s.plainPath, max);
        Result<SecretString> secret = ReadSecretFile(s.secretPath, max);
        const std::string where = Cat(s.plainPath, " max ", max, " size ", size);
        if (size <= max) {
          ASSERT_TRUE(plain) << where << ": " << plain.error().Text();
          ASSERT_TRUE(secret) << where << ": " << secret.error().Text();
          EXPECT_EQ(*plain, data) << where;
          EXPECT_EQ(secret->view(), data) << where;
          continue;
        }
        ASSERT_FALSE(plain) << where;
        ASSERT_FALSE(secret) << where;
        EXPECT_EQ(plain.error().Text(), Cat("read ", s.plainPath, ": more than ", max, " bytes"));
        EXPECT_EQ(secret.error().Text(), Cat("read ", s.secretPath, ": more than ", max, " bytes"));
        ASSERT_NE(plain.error().As<FileTooLarge>(), nullptr) << where;
        EXPECT_EQ(plain.error().As<FileTooLarge>()->limit, max);
      }
    }
  }
  EXPECT_TRUE(Remove(file));
  EXPECT_TRUE(Remove(dir));
}

}  // namespace
}  // namespace ks::platform
