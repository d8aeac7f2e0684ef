// Time to make the candidates of one name: a name of ASCII alone (the common case, one pass),
// a genuine accented name (every path tried, none fits), and a damaged name of each path, once
// with every path allowed (per name) and once with its own path alone (per path). The vector
// of candidates is kept from call to call, as the walk keeps it.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "full_repair/candidates.h"
#include "full_repair/garble_test_support.h"

namespace {

using cyrfix::Candidate;
using cyrfix::GarblePath;
using cyrfix::PathSet;

// A real Russian name of 43 characters; the same without "№" for KOI8-R, which lacks it.
const std::string kRussian = "Протокол заседания совета №5 2019 копия.doc";
const std::string kRussianWithoutNumero = "Протокол заседания совета N5 2019 копия.doc";

const std::string kPlainName = "Quarterly report 2019, final version.doc";
const std::string kGenuineName = "Grüße aus München, Café crème à Noël.jpg";

void run(benchmark::State& state, const std::string& name, PathSet allowed) {
  std::vector<Candidate> out;
  for (auto _ : state) {
    cyrfix::candidates(name, allowed, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * name.size()));
}

void BM_CandidatesPlainName(benchmark::State& state) { run(state, kPlainName, PathSet::all()); }
void BM_CandidatesGenuineName(benchmark::State& state) {
  run(state, kGenuineName, PathSet::all());
}

/// The damaged name of path number state.range(0); every path allowed when range(1) is 1.
void BM_CandidatesDamagedName(benchmark::State& state) {
  const auto path = static_cast<GarblePath>(state.range(0));
  std::optional<std::string> damaged = cyrfix::garble_test::garble(kRussian, path);
  if (!damaged) damaged = cyrfix::garble_test::garble(kRussianWithoutNumero, path);
  if (!damaged) {
    state.SkipWithError("the name cannot be written in the path's code page");
    return;
  }
  state.SetLabel(std::string(cyrfix::garblePathName(path)) +
                 (state.range(1) == 1 ? ", every path" : ", its path alone"));
  run(state, *damaged, state.range(1) == 1 ? PathSet::all() : PathSet(path));
}

BENCHMARK(BM_CandidatesPlainName);
BENCHMARK(BM_CandidatesGenuineName);
BENCHMARK(BM_CandidatesDamagedName)
    ->ArgsProduct({benchmark::CreateDenseRange(0, cyrfix::kGarblePathCount - 1, 1), {1, 0}});

}  // namespace
