// Every test program works in a temporary folder of its own: what the code
// under test leaves in the temporary folder (workbooks opened for the user,
// the program's private folder, QTemporaryDir leftovers after a failed
// assertion) goes with the process instead of piling up in the shared /tmp.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct PrivateTmpdir {
  std::string path;

  PrivateTmpdir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/harvel-test-XXXXXX";
    if (::mkdtemp(pattern.data())) {
      path = pattern;
      ::setenv("TMPDIR", path.c_str(), 1);
    }
  }

  ~PrivateTmpdir() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const PrivateTmpdir privateTmpdir;

}  // namespace
