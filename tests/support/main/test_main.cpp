// The main of every test program: GoogleTest's, with each skipped test written with its reason
// to the file that ctest's end-of-run report reads (CTestCustom.cmake.in).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Appends "Suite.Name: reason" for each skipped test to the file named by KESTROVA_LEFT_OUT.
class LeftOutRecorder : public testing::EmptyTestEventListener {
 public:
  explicit LeftOutRecorder(std::string path) : path_(std::move(path)) {}

  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult* result = info.result();
    if (result == nullptr || !result->Skipped()) return;
    std::string reason;
    for (int i = 0; i < result->total_part_count(); ++i) {
      const testing::TestPartResult& part = result->GetTestPartResult(i);
      if (!part.skipped()) continue;
      if (!reason.empty()) reason += " / ";
      reason += part.message();
    }
    // One line per test; the report reads the file as a list, whose separator is ';'.
    for (char& c : reason) {
      if (c == '\n' || c == '\r') c = ' ';
      if (c == ';') c = ',';
    }
    if (reason.empty()) reason = "(no reason given)";
    // One write per line, so that the lines of tests run side by side do not mix.
    const std::string line =
        std::string(info.test_suite_name()) + "." + info.name() + ": " + reason + "\n";
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (const char* path = std::getenv("KESTROVA_LEFT_OUT"); path != nullptr && *path != '\0') {
    testing::UnitTest::GetInstance()->listeners().Append(new LeftOutRecorder(path));
  }
  return RUN_ALL_TESTS();
}
