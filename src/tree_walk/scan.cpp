#include "tree_walk/scan.h"

#include <string>
#include <vector>

#include "name_repair/name_repair.h"
#include "processed_list/processed_list.h"
#include "shared/path.h"
#include "tree_walk/listing.h"
#include "tree_walk/rename.h"

namespace cyrfix {
namespace {

// Texts of the walk's lines, as users and their scripts know them ("udpated" included).
constexpr std::string_view kStartProcessing = "start processing the file";
constexpr std::string_view kIsDirOpening = "is dir - opening...";
constexpr std::string_view kAlreadyProcessed = "already processed";
constexpr std::string_view kSkipping = "skipping";
constexpr std::string_view kNoUpdatesIn = "no updates in";
constexpr std::string_view kSkipped = "skipped";
constexpr std::string_view kUpdatedName = "udpated name";
constexpr std::string_view kEntryDone = "----";
constexpr std::string_view kLevel = "..";

/// Entries the walk never touches: its own list files, "main", and hidden names (which include
/// the temporary files of an interrupted save).
bool isSkipped(std::string_view name) {
  return name == kProcessedFilesName || name == "main" || name.starts_with('.');
}

/// Whether a repaired name is one to rename to. A name that repair leaves empty, "." or ".."
/// cannot be given to an entry. Nor can the list's own file name: the entry would be moved to
/// where the directory's list is written when the directory is done, and be lost.
bool isUpdated(std::string_view fileName, std::string_view updated) {
  return updated != fileName && !updated.empty() && updated != "." && updated != ".." &&
         updated != kProcessedFilesName;
}

/// One directory being walked: its listing and its list live from the listing to the save.
/// The walk keeps one of these per level of depth on an explicit stack, so that the depth of
/// a tree is bounded by memory and open descriptors, never by the call stack.
struct Level {
  std::string dotAnnotation;
  std::string rootDir;
  std::string cleanDir;  // rootDir cleaned once, so each entry's path is one append
  DirHandle dir;
  PackedListing dirFiles;
  processedFilesList list;
  size_t next = 0;
};

class Walk {
 public:
  Walk(FileSystem& fs, Printer& printer) : fs_(fs), printer_(printer) {}

  Status run(std::string_view dotAnnotation, std::string_view rootDir) {
    Result<DirHandle> dir = openStartDir(fs_, std::string(rootDir));
    if (!dir) return dir.error();
    if (auto err = enter(std::string(dotAnnotation), std::string(rootDir), std::move(*dir))) {
      return err;
    }
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.dirFiles.size()) {
        // The listing is done with: let it go before the list is encoded, so that the two
        // largest things a huge flat directory holds are never in memory together.
        level.dirFiles = PackedListing();
        // Lists are saved bottom-up: a directory's list is written when its walk ends,
        // before its parent's. A level that ends in an Error never gets here.
        if (auto err = saveProcessedFilesList(fs_, level.dir, level.rootDir, level.list)) {
          return err;
        }
        levels_.pop_back();
        continue;
      }
      const size_t index = level.next++;
      const std::string_view entryName = level.dirFiles.name(index);
      if (isSkipped(entryName)) continue;
      // The name in a reused buffer: the steps and the rename take it as a string.
      name_.assign(entryName);
      // One buffer for every entry's path: the join allocates nothing once it is warm.
      filePath_.clear();
      appendJoinEntry(filePath_, level.cleanDir, name_);
      printer_.print({level.dotAnnotation, kStartProcessing, filePath_});
      Status err = level.dirFiles.isDir(index) ? directorySteps(level, name_, filePath_)
                                               : fileSteps(level, name_, filePath_);
      if (err) return err;
    }
    return std::nullopt;
  }

 private:
  /// Lists a directory and, when it holds anything, loads its list and makes it the current
  /// level. An empty directory is done at once: no list is read or written.
  Status enter(std::string dotAnnotation, std::string rootDir, DirHandle dir) {
    Result<std::vector<DirEntry>> dirFiles = list(fs_, dir, rootDir);
    if (!dirFiles) return dirFiles.error();
    if (dirFiles->empty()) return std::nullopt;
    Result<processedFilesList> loaded = getProcessedFilesList(fs_, dir, rootDir);
    if (!loaded) return loaded.error();
    std::string cleanDir = clean(rootDir);
    PackedListing packed(*dirFiles);
    dirFiles->clear();
    dirFiles->shrink_to_fit();
    levels_.push_back(Level{std::move(dotAnnotation), std::move(rootDir), std::move(cleanDir),
                            std::move(dir), std::move(packed), std::move(*loaded), 0});
    return std::nullopt;
  }

  Status fileSteps(Level& level, const std::string& fileName, std::string_view filePath) {
    if (level.list.contains(fileName)) {
      printer_.print({level.dotAnnotation, kAlreadyProcessed, filePath, kSkipping});
      printer_.print({level.dotAnnotation, kEntryDone});
      return std::nullopt;
    }
    std::string updatedFileName = generateUpdatedFileName(fileName, printer_);
    if (!isUpdated(fileName, updatedFileName)) {
      printer_.print({level.dotAnnotation, kNoUpdatesIn, fileName, kSkipped});
      printer_.print({level.dotAnnotation, kEntryDone});
      return std::nullopt;
    }
    if (auto err = rename(fs_, level.dir, level.rootDir, fileName, updatedFileName)) return err;
    // The repaired name is reported and recorded even when a clash stored the file under a
    // "_" name: the record is what keeps a later run from repairing that name again.
    printer_.print({level.dotAnnotation, kUpdatedName, updatedFileName});
    printer_.print({level.dotAnnotation, kEntryDone});
    level.list.insert_or_assign(std::move(updatedFileName), fileName);
    return std::nullopt;
  }

  /// Renames the directory when its name needs repair, then descends into it. `level` is not
  /// used after a new level is pushed, which may move it.
  Status directorySteps(Level& level, const std::string& fileName, std::string_view filePath) {
    printer_.print({level.dotAnnotation, filePath, kIsDirOpening});
    std::string nameInParent = fileName;
    std::string updatedDirPath(filePath);
    if (!level.list.contains(fileName)) {
      std::string updatedDirName = generateUpdatedFileName(fileName, printer_);
      if (isUpdated(fileName, updatedDirName)) {
        if (auto err = rename(fs_, level.dir, level.rootDir, fileName, updatedDirName)) {
          return err;
        }
        level.list.insert_or_assign(updatedDirName, fileName);
        updatedDirPath = joinEntry(level.cleanDir, updatedDirName);
        nameInParent = std::move(updatedDirName);
      }
    }
    Result<DirHandle> dir = openSubDir(fs_, level.dir, nameInParent, updatedDirPath);
    if (!dir) return dir.error();
    return enter(level.dotAnnotation + std::string(kLevel), std::move(updatedDirPath),
                 std::move(*dir));
  }

  FileSystem& fs_;
  Printer& printer_;
  std::vector<Level> levels_;
  std::string filePath_;
  std::string name_;
};

}  // namespace

Status scan(FileSystem& fs, Printer& printer, std::string_view dotAnnotation,
            std::string_view rootDir) {
  return Walk(fs, printer).run(dotAnnotation, rootDir);
}

}  // namespace cyrfix
