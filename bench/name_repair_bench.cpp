// Time to repair one name, trace lines formatted but dropped, so that the figure is the cost of
// the repair itself and not of the terminal.

#include <benchmark/benchmark.h>

#include <string>

#include "name_repair/name_repair.h"
#include "shared/printer.h"

namespace {

// "ПРОТОКОЛ ЗАСЕДАНИЯ СОВЕТА 2019 КОПИЯ.doc" (40 characters) as it arrives after a trip
// through code page 866 read as Mac OS Roman and a file system that stores names decomposed:
// 68 characters, 96 bytes, most of them a base letter and a combining mark.
const std::string kDamagedName =
    "e\u0300e\u0302e\u0301i\u0301e\u0301a\u0308e\u0301a\u0303 "
    "a\u0301A\u0308e\u0308O\u0308N\u0303A\u0308c\u0327a\u0300u\u0308 "
    "e\u0308e\u0301C\u0327O\u0308i\u0301A\u0308 2019 "
    "a\u0308e\u0301e\u0300a\u0300u\u0308.doc";

// A name that needs nothing: the common case on most trees.
const std::string kPlainName = "Quarterly report 2019, final version.doc";

void repairName(benchmark::State& state, const std::string& name) {
  cyrfix::NullPrinter printer;
  for (auto _ : state) {
    std::string repaired = cyrfix::generateUpdatedFileName(name, printer);
    benchmark::DoNotOptimize(repaired);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * name.size()));
}

void BM_RepairDamagedName(benchmark::State& state) { repairName(state, kDamagedName); }
void BM_RepairPlainName(benchmark::State& state) { repairName(state, kPlainName); }

BENCHMARK(BM_RepairDamagedName);
BENCHMARK(BM_RepairPlainName);

}  // namespace
