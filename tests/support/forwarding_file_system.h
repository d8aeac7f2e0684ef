/*
 * Every override passes its arguments unchanged, in the same order, to the file system held in
 * real_ and returns that call's result untouched. A derived test class replaces one method and,
 * where it still wants the real effect, calls the base method or real_ itself before or after its
 * own step. No state is kept beyond that one reference.
 */
#pragma once
/// The real file system behind every call. A test derives from it and overrides only the calls
/// it changes: to inject a fault, to count calls, or to act as another process between two of
/// the tool's calls.

#include "file_system/file_system.h"

namespace cyrfix::testing {

class ForwardingFileSystem : public FileSystem {
 public:
  SysResult<DirHandle> openPath(const std::string& path) override { return real_.openPath(path); }
  SysResult<DirHandle> openDirAt(const DirHandle& dir, const std::string& name) override {
    return real_.openDirAt(dir, name);
  }
  SysResult<DirHandle> openSearchDirAt(const DirHandle& dir, const std::string& name) override {
    return real_.openSearchDirAt(dir, name);
  }
  SysResult<std::vector<std::string>> readNames(const DirHandle& dir) override {
    return real_.readNames(dir);
  }
  // The follow flag is passed through as given, so whether a link is followed stays the caller's
  // choice.
  SysResult<FileInfo> statAt(const DirHandle& dir, const std::string& name, bool follow) override {
    return real_.statAt(dir, name, follow);
  }
  SysStatus accessAt(const DirHandle& dir, const std::string& name, int mode) override {
    return real_.accessAt(dir, name, mode);
  }
  SysResult<std::string> readLinkAt(const DirHandle& dir, const std::string& name) override {
    return real_.readLinkAt(dir, name);
  }
  // The two directory handles may differ; both pairs reach the real call in this order.
  SysStatus renameNoReplace(const DirHandle& fromDir, const std::string& fromName,
                            const DirHandle& toDir, const std::string& toName) override {
    return real_.renameNoReplace(fromDir, fromName, toDir, toName);
  }
  SysStatus renameSameEntry(const DirHandle& dir, const std::string& fromName,
                            const std::string& toName) override {
    return real_.renameSameEntry(dir, fromName, toName);
  }
  SysStatus removeDirAt(const DirHandle& dir, const std::string& name) override {
    return real_.removeDirAt(dir, name);
  }
  SysStatus removeFileAt(const DirHandle& dir, const std::string& name) override {
    return real_.removeFileAt(dir, name);
  }
  SysStatus makeDirAt(const DirHandle& dir, const std::string& name, std::uint32_t mode) override {
    return real_.makeDirAt(dir, name, mode);
  }
  // maxBytes is forwarded unchanged, so a size limit set by the caller still applies.
  SysResult<std::string> readFileAt(const DirHandle& dir, const std::string& name,
                                    std::size_t maxBytes) override {
    return real_.readFileAt(dir, name, maxBytes);
  }
  SysStatus replaceFileAt(const DirHandle& dir, const std::string& name,
                          std::string_view bytes) override {
    return real_.replaceFileAt(dir, name, bytes);
  }

 protected:
  // Bound once per instance at construction; an override can call real_ directly to reach the real
  // call without going through its own class's other overrides.
  FileSystem& real_ = posixFileSystem();
};

}  // namespace cyrfix::testing
