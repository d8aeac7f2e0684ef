// The listing of one directory of 100,000 entries (names as they arrive from an old archive,
// about 25 bytes each): the names read with getdents64, one lstat per entry, the sort, and the
// packed form the walk keeps while it works through them. The directory is made once in a
// temporary folder and removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "file_system/file_system.h"
#include "tree_walk/listing.h"

namespace {

constexpr int kEntries = 100000;

class BigDirectory {
 public:
  BigDirectory() {
    char templ[] = "/tmp/cyrfix-listing-bench-XXXXXX";
    path_ = ::mkdtemp(templ);
    // A damaged Russian word (base letters and combining marks) and a serial number.
    const std::string damaged = "e\u0300A\u0308e\u0302a\u0308_";
    for (int i = 0; i < kEntries; ++i) {
      std::string name = path_ + "/" + damaged + std::to_string(i) + (i % 4 ? ".jpg" : "");
      int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  ~BigDirectory() {
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "could not remove %s\n", path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const BigDirectory& bigDirectory() {
  static const BigDirectory dir;
  return dir;
}

void BM_ListDirectoryOf100000(benchmark::State& state) {
  cyrfix::FileSystem& fs = cyrfix::posixFileSystem();
  const std::string& path = bigDirectory().path();
  for (auto _ : state) {
    // Opened anew each time: a descriptor read to its end has no more names to give.
    auto dir = cyrfix::openStartDir(fs, path);
    auto entries = cyrfix::list(fs, *dir, path);
    if (!entries || entries->size() != kEntries) state.SkipWithError("listing failed");
    cyrfix::PackedListing packed(*entries);
    benchmark::DoNotOptimize(packed);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_ReadNamesOf100000(benchmark::State& state) {
  cyrfix::FileSystem& fs = cyrfix::posixFileSystem();
  const std::string& path = bigDirectory().path();
  for (auto _ : state) {
    auto dir = fs.openPath(path);
    auto names = fs.readNames(*dir);
    benchmark::DoNotOptimize(names);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(BM_ListDirectoryOf100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNamesOf100000)->Unit(benchmark::kMillisecond);

}  // namespace
