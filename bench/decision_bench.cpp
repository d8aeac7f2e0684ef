// Time to decide one name alone: its candidates made (candidates_bench.cpp times that step by
// itself), scored by the spelling model, and the best checked against the name as it is, the
// other readings, and its own repair (a repair must stay as it is). A name of ASCII alone, a
// genuine accented name, a correct Russian name, and a damaged name of each path. The decision
// object is kept from call to call, as the walk keeps it. What the scoring adds per name is
// this time less the candidates' time for the same name.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "full_repair/folder_decision.h"
#include "full_repair/garble_test_support.h"
#include "full_repair/spelling_model.h"

namespace {

using cyrfix::GarblePath;

// The names of candidates_bench.cpp, so that the two can be subtracted.
const std::string kRussian = "Протокол заседания совета №5 2019 копия.doc";
const std::string kRussianWithoutNumero = "Протокол заседания совета N5 2019 копия.doc";
const std::string kPlainName = "Quarterly report 2019, final version.doc";
const std::string kGenuineName = "Grüße aus München, Café crème à Noël.jpg";

void run(benchmark::State& state, const std::string& name) {
  cyrfix::FolderDecision decision;
  for (auto _ : state) {
    cyrfix::Outcome outcome = decision.decide(name);
    benchmark::DoNotOptimize(outcome.name);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * name.size()));
}

/// The spelling model's score of one name, the step the decision repeats for each candidate.
void BM_ScoreSpelling(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cyrfix::scoreSpelling(kRussian));
}

/// The candidates of a correct Russian name: what the check that a repair stays as it is
/// makes of the repair.
void BM_CandidatesOfCorrectRussianName(benchmark::State& state) {
  std::vector<cyrfix::Candidate> out;
  for (auto _ : state) {
    cyrfix::candidates(kRussian, cyrfix::PathSet::all(), out);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_DecidePlainName(benchmark::State& state) { run(state, kPlainName); }
void BM_DecideGenuineName(benchmark::State& state) { run(state, kGenuineName); }
void BM_DecideCorrectRussianName(benchmark::State& state) { run(state, kRussian); }

/// The damaged name of path number `path`, or nothing.
std::optional<std::string> damagedName(benchmark::State& state, GarblePath path) {
  std::optional<std::string> damaged = cyrfix::garble_test::garble(kRussian, path);
  if (!damaged) damaged = cyrfix::garble_test::garble(kRussianWithoutNumero, path);
  if (!damaged) state.SkipWithError("the name cannot be written in the path's code page");
  state.SetLabel(std::string(cyrfix::garblePathName(path)));
  return damaged;
}

/// The damaged name of path number state.range(0), every path allowed: decided ...
void BM_DecideDamagedName(benchmark::State& state) {
  const std::optional<std::string> damaged =
      damagedName(state, static_cast<GarblePath>(state.range(0)));
  if (damaged) run(state, *damaged);
}

/// ... and only its candidates made, in the same run, so that the difference is what the
/// scoring and the decision add.
void BM_CandidatesOfDamagedName(benchmark::State& state) {
  const std::optional<std::string> damaged =
      damagedName(state, static_cast<GarblePath>(state.range(0)));
  if (!damaged) return;
  std::vector<cyrfix::Candidate> out;
  for (auto _ : state) {
    cyrfix::candidates(*damaged, cyrfix::PathSet::all(), out);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_ScoreSpelling);
BENCHMARK(BM_CandidatesOfCorrectRussianName);
BENCHMARK(BM_DecidePlainName);
BENCHMARK(BM_DecideGenuineName);
BENCHMARK(BM_DecideCorrectRussianName);
BENCHMARK(BM_DecideDamagedName)->DenseRange(0, cyrfix::kGarblePathCount - 1, 1);
BENCHMARK(BM_CandidatesOfDamagedName)->DenseRange(0, cyrfix::kGarblePathCount - 1, 1);

}  // namespace
