// The dry runs against the real runs, end to end, where the system decides: permission bits
// met by an unprivileged user, mounts, and a low limit of open files. cyrfix-preview runs
// beside cyrfix, and `cyrfix-full -n` beside cyrfix-full, each pair on two copies of one tree;
// the dry run must print what the real run prints, stop where it stops, exit as it exits, and
// leave its copy exactly as it was.

#include <dirent.h>
#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/checks.h"
#include "cli/run_cyrfix.h"
#include "support/stamps.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::RunResult;
using testing::giveToNobody;
using testing::TempTree;


/// A name each program repairs, and its repair, from which a case builds its tree.
struct Names {
  std::string damaged;
  std::string repaired;
};

/// A dry run and the real run it stands for.
struct Program {
  const char* title;
  std::string binary;
  std::vector<std::string> dryArgs;
  std::vector<std::string> realArgs;
  Names names;
};

const std::vector<Program>& programs() {
  // cyrfix-full leaves a single accented letter alone: its names are whole words.
  static const std::vector<Program> all = {
      {"cyrfix-preview beside cyrfix",
       "",
       {"-path", "tree"},
       {"-path", "tree"},
       {testing::kDamagedA, testing::kRepairedA}},
      {"cyrfix-full -n beside cyrfix-full",
       CYRFIX_FULL_BINARY,
       {"-n", "tree"},
       {"tree"},
       {"\x61\xCC\x8A\xC3\x86\xC2\xB7\xE2\x84\xA2\xC2\xA2\xE2\x80\xA0",
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"}},
  };
  return all;
}

std::string dryBinary(const Program& p) {
  return p.binary.empty() ? CYRFIX_PREVIEW_BINARY : p.binary;
}
std::string realBinary(const Program& p) { return p.binary.empty() ? CYRFIX_BINARY : p.binary; }

/// Everything a run reports but its summary (the last line on standard error, which only a dry
/// run ends with "nothing was changed"): the exit status, standard output and the error line.
std::string report(const RunResult& r) {
  std::string out = "status " + std::to_string(r.status) + "\n" + r.out;
  const std::size_t summary =
      r.err.size() < 2 ? std::string::npos : r.err.rfind('\n', r.err.size() - 2);
  if (summary != std::string::npos) out.append(r.err, 0, summary + 1);
  return out;
}

/// An owner or bits that a case sets once its copy is nobody's.
struct Bits {
  std::string path;  // below the copy, which holds "tree"
  mode_t mode;
  bool rootOwned;
};

struct PermissionCase {
  const char* title;
  std::function<void(const TempTree&, const std::string&, const Names&)> build;
  std::vector<Bits> bits;  // each path with {D} for the damaged name, {R} for its repair
  std::string error;       // what the error line says
  mode_t umask = 022;      // the runs' file-creation mask
};

std::string expand(std::string path, const Names& n) {
  for (const auto& [mark, name] : {std::pair<std::string, std::string>("{D}", n.damaged),
                                   std::pair<std::string, std::string>("{R}", n.repaired)}) {
    for (std::size_t at; (at = path.find(mark)) != std::string::npos;) path.replace(at, 3, name);
  }
  return path;
}

// Each tree is its owner's (nobody's), with a folder or list of restrictive bits in the way.
const std::vector<PermissionCase>& permissionCases() {
  static const std::vector<PermissionCase> all = {
      {"a rename in a folder that may be read but not written (0555)",
       [](const TempTree& t, const std::string& p, const Names& n) {
         t.dir(p + "tree/sub");
         t.file(p + "tree/sub/" + n.damaged, "d");
       },
       {{"tree/sub", 0555, false}},
       "permission denied"},
      {"a merge out of a folder of mode 0500",
       [](const TempTree& t, const std::string& p, const Names& n) {
         t.dir(p + "tree/" + n.damaged);
         t.file(p + "tree/" + n.damaged + "/x", "moved");
         t.dir(p + "tree/" + n.repaired);
         t.file(p + "tree/" + n.repaired + "/y", "kept");
       },
       {{"tree/{D}", 0500, false}},
       "permission denied"},
      {"a merge that would move a folder of mode 0555 to another parent",
       [](const TempTree& t, const std::string& p, const Names& n) {
         t.dir(p + "tree/" + n.damaged + "/sub");
         t.file(p + "tree/" + n.damaged + "/sub/x", "x");
         t.file(p + "tree/" + n.damaged + "/a", "moves first");
         t.dir(p + "tree/" + n.repaired);
       },
       {{"tree/{D}/sub", 0555, false}},
       "permission denied"},
      {"a list that may not be written (0444)",
       [](const TempTree& t, const std::string& p, const Names& n) {
         t.dir(p + "tree");
         t.file(p + "tree/" + n.damaged, "d");
         t.file(p + "tree/" + testing::kListName, "{}");
       },
       {{"tree/" + testing::kListName, 0444, false}},
       "permission denied"},
      {"a list that may not be read (0200)",
       [](const TempTree& t, const std::string& p, const Names& n) {
         t.dir(p + "tree");
         t.file(p + "tree/" + n.damaged, "d");
         t.file(p + "tree/" + testing::kListName, "{}");
       },
       {{"tree/" + testing::kListName, 0200, false}},
       "permission denied"},
      // The merged folder is walked twice (right after the merge, and as an entry): its list,
      // made by the first walk (which repairs the name moved in) under a mask that leaves it
      // read-only, stops the second.
      {"a list saved under the mask 0377 that must be saved again",
       [](const TempTree& t, const std::string& p, const Names& n) {
         t.dir(p + "tree/" + n.damaged);
         t.file(p + "tree/" + n.damaged + "/" + n.damaged + ".txt", "moved");
         t.dir(p + "tree/" + n.repaired);
         t.file(p + "tree/" + n.repaired + "/y", "kept");
       },
       {},
       "permission denied",
       0377},
      {"someone else's entry in a sticky folder",
       [](const TempTree& t, const std::string& p, const Names& n) {
         t.dir(p + "tree/s");
         t.file(p + "tree/s/" + n.damaged, "root's");
       },
       {{"tree/s", 01777, true}, {"tree/s/{D}", 0666, true}},
       "operation not permitted"},
  };
  return all;
}

TEST(DryRun, StopsWhereTheRealRunStopsForAnUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to build trees for nobody and run as nobody";
  for (const Program& program : programs()) {
    for (const PermissionCase& c : permissionCases()) {
      SCOPED_TRACE(std::string(program.title) + ": " + c.title);
      TempTree tree;
      ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
      for (const std::string copy : {"d/", "r/"}) {
        tree.dir(copy.substr(0, 1));
        c.build(tree, copy, program.names);
        giveToNobody(tree.path(copy.substr(0, 1)));
        for (const Bits& b : c.bits) {
          const std::string path = tree.path(copy + expand(b.path, program.names));
          ASSERT_EQ(b.rootOwned ? ::lchown(path.c_str(), 0, 0) : 0, 0);
          ASSERT_EQ(::chmod(path.c_str(), b.mode), 0);
        }
      }
      const auto before = testing::stamps(tree.path("d"));
      std::string why;
      const mode_t mask = ::umask(c.umask);
      std::optional<RunResult> dry =
          testing::runUnprivileged(dryBinary(program), program.dryArgs, tree.path("d"), why);
      std::optional<RunResult> real =
          testing::runUnprivileged(realBinary(program), program.realArgs, tree.path("r"), why);
      ::umask(mask);
      if (!dry || !real) GTEST_SKIP() << why;
      EXPECT_EQ(report(*dry), report(*real));
      EXPECT_EQ(real->status, 1) << report(*real);
      EXPECT_NE((real->out + real->err).find(": " + c.error + "\n"), std::string::npos)
          << report(*real);
      EXPECT_EQ(testing::stamps(tree.path("d")), before) << "the dry run changed its copy";
    }
  }
}

#if defined(__linux__)
/// Binds `from` onto `to` (both below the tree) until it goes.
class BindMount {
 public:
  BindMount(const TempTree& tree, const std::string& from, const std::string& to)
      : to_(tree.path(to)) {
    mounted_ = ::mount(tree.path(from).c_str(), to_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted_) why_ = std::string("mount --bind failed: ") + std::strerror(errno);
  }
  ~BindMount() {
    if (mounted_) ::umount2(to_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  const std::string& why() const { return why_; }

 private:
  std::string to_;
  bool mounted_ = false;
  std::string why_;
};

// A bind mount shares the device number of the folder it shows; the real run is refused all
// the same, and so must the dry run be.
TEST(DryRun, StopsWhereTheRealRunStopsAtABindMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  struct MountCase {
    const char* title;
    std::function<void(const TempTree&, const std::string&, const Names&)> build;
    std::function<std::string(const Names&)> mountPoint;  // below the copy
    std::string error;
  };
  const std::vector<MountCase> cases = {
      {"the damaged name is a mount point",
       [](const TempTree& t, const std::string& p, const Names& n) {
         t.dir(p + "shown");
         t.file(p + "shown/x", "x");
         t.dir(p + "tree/" + n.damaged);
       },
       [](const Names& n) { return "tree/" + n.damaged; }, "resource busy"},
      {"a merge into a folder mounted from elsewhere on the same file system",
       [](const TempTree& t, const std::string& p, const Names& n) {
         t.dir(p + "shown");
         t.file(p + "shown/y", "y");
         t.dir(p + "tree/" + n.damaged);
         t.file(p + "tree/" + n.damaged + "/x", "x");
         t.dir(p + "tree/" + n.repaired);
       },
       [](const Names& n) { return "tree/" + n.repaired; }, "cross-device link"},
  };
  for (const Program& program : programs()) {
    for (const MountCase& c : cases) {
      SCOPED_TRACE(std::string(program.title) + ": " + c.title);
      TempTree tree;
      c.build(tree, "d/", program.names);
      c.build(tree, "r/", program.names);
      const std::string at = c.mountPoint(program.names);
      BindMount dryMount(tree, "d/shown", "d/" + at);
      BindMount realMount(tree, "r/shown", "r/" + at);
      if (!dryMount.why().empty()) GTEST_SKIP() << dryMount.why();
      ASSERT_EQ(realMount.why(), "");
      const auto before = testing::stamps(tree.path("d"));
      RunResult dry = testing::runProgram(dryBinary(program), program.dryArgs, tree.path("d"));
      RunResult real = testing::runProgram(realBinary(program), program.realArgs, tree.path("r"));
      EXPECT_EQ(report(dry), report(real));
      EXPECT_EQ(real.status, 1) << report(real);
      EXPECT_NE((real.out + real.err).find(": " + c.error + "\n"), std::string::npos)
          << report(real);
      EXPECT_EQ(testing::stamps(tree.path("d")), before) << "the dry run changed its copy";
    }
  }
}

#endif

// The real run holds a descriptor per level of depth; the dry run may hold a few more, never
// one per change.
TEST(DryRun, RunsToTheEndUnderALowLimitOfOpenFilesWhateverTheNumberOfMerges) {
  static const std::string kPrlimit = "/usr/bin/prlimit";
  if (::access(kPrlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is missing";
  constexpr int kMerges = 300;
  for (const Program& program : programs()) {
    SCOPED_TRACE(program.title);
    TempTree tree;
    for (const std::string copy : {"d/", "r/"}) {
      for (int i = 0; i < kMerges; ++i) {
        std::string suffix = "-";
        suffix += std::to_string(i);
        tree.dir(copy + "tree/" + program.names.damaged + suffix);
        tree.file(copy + "tree/" + program.names.damaged + suffix + "/moved", suffix);
        tree.dir(copy + "tree/" + program.names.repaired + suffix);
        tree.file(copy + "tree/" + program.names.repaired + suffix + "/kept", suffix);
      }
    }
    const auto before = testing::stamps(tree.path("d"));
    auto limited = [&](const std::string& binary, std::vector<std::string> args,
                       const std::string& cwd) {
      args.insert(args.begin(), {"--nofile=64", "--", binary});
      return testing::runProgram(kPrlimit, args, cwd);
    };
    RunResult dry = limited(dryBinary(program), program.dryArgs, tree.path("d"));
    RunResult real = limited(realBinary(program), program.realArgs, tree.path("r"));
    EXPECT_EQ(real.status, 0) << report(real).substr(0, 2000);
    EXPECT_EQ(report(dry), report(real));
    EXPECT_EQ(testing::stamps(tree.path("d")), before) << "the dry run changed its copy";
  }
}

}  // namespace
}  // namespace cyrfix
