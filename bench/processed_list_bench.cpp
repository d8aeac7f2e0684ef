// Load and save of a large processed-files list: 10,000 records, each a repaired Cyrillic name
// and the damaged name it replaced, about the size a directory of scanned documents reaches.
// The in-memory figures separate the JSON reader and writer from the file-system calls.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "file_system/file_system.h"
#include "processed_list/json.h"
#include "processed_list/processed_list.h"
#include "shared/utf8.h"

namespace {

using cyrfix::appendUtf8;
using cyrfix::processedFilesList;

constexpr int kRecords = 10000;

// The damaged form of a name: each Cyrillic letter becomes a Latin base letter and a combining
// mark, as the names arrive; everything else stays.
std::string damage(const std::u32string& name) {
  std::string out;
  for (char32_t cp : name) {
    if (cp >= 0x0400 && cp <= 0x04FF) {
      appendUtf8(out, U'a' + cp % 26);
      appendUtf8(out, 0x0300 + cp % 9);
    } else {
      appendUtf8(out, cp);
    }
  }
  return out;
}

processedFilesList makeList() {
  const std::u32string kWords[] = {U"Протокол", U"заседания", U"совета", U"Копия",  U"Отчёт",
                                   U"Договор",  U"поставки",  U"Счёт",   U"Письмо", U"Приказ",
                                   U"№",        U"от",        U"года",   U"ИТОГ",   U"Смета"};
  const std::u32string kExtensions[] = {U".doc", U".pdf", U".xls", U".jpg", U""};
  processedFilesList list;
  std::uint32_t r = 12345;
  for (int i = 0; list.size() < kRecords; ++i) {
    std::u32string name;
    for (int w = 0; w < 4; ++w) {
      r = r * 1103515245u + 12345u;
      name += kWords[(r >> 16) % std::size(kWords)];
      name += U' ';
    }
    for (char c : std::to_string(2000 + i)) name += static_cast<char32_t>(c);
    name += kExtensions[i % std::size(kExtensions)];
    std::string key;
    for (char32_t cp : name) appendUtf8(key, cp);
    list[key] = damage(name);
  }
  return list;
}

const processedFilesList& theList() {
  static const processedFilesList list = makeList();
  return list;
}

// A scratch directory holding one list file, removed at exit.
struct Scratch {
  std::string path;
  Scratch() {
    char pattern[] = "/tmp/cyrfix-bench-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Scratch() {
    ::unlink((path + "/" + std::string(cyrfix::kProcessedFilesName)).c_str());
    ::rmdir(path.c_str());
  }
};

void BM_EncodeList(benchmark::State& state) {
  const processedFilesList& list = theList();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = cyrfix::encodeProcessedFilesList(list);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_DecodeList(benchmark::State& state) {
  const std::string text = cyrfix::encodeProcessedFilesList(theList());
  for (auto _ : state) {
    auto list = cyrfix::decodeProcessedFilesList(text);
    if (!list || list->size() != kRecords) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SaveList(benchmark::State& state) {
  Scratch scratch;
  cyrfix::FileSystem& fs = cyrfix::posixFileSystem();
  auto dir = fs.openPath(scratch.path);
  for (auto _ : state) {
    if (auto err = cyrfix::saveProcessedFilesList(fs, *dir, scratch.path, theList())) {
      state.SkipWithError(err->message.c_str());
    }
  }
}

void BM_LoadList(benchmark::State& state) {
  Scratch scratch;
  cyrfix::FileSystem& fs = cyrfix::posixFileSystem();
  auto dir = fs.openPath(scratch.path);
  if (auto err = cyrfix::saveProcessedFilesList(fs, *dir, scratch.path, theList())) {
    state.SkipWithError(err->message.c_str());
  }
  for (auto _ : state) {
    auto list = cyrfix::getProcessedFilesList(fs, *dir, scratch.path);
    if (!list || list->size() != kRecords) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(list);
  }
}

BENCHMARK(BM_EncodeList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadList)->Unit(benchmark::kMicrosecond);

}  // namespace
