// The enable/disable/uninstall pass on generated installed sets of growing size: packages
// in dependency chains of ten, with providers, conflicts and bundles, and about a quarter
// of them carrying a scheduled request. The target: 1,000 packages well under a second.
//
//   cmake --build build --target bench_scheduled_actions && build/bench/bench_scheduled_actions
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "staging/manifest.h"
#include "records/record.h"
#include "engine/scheduledActions.h"
#include "platform/fileSystem.h"

namespace {

constexpr PackedVersion v3_22 = 0x03166600u;
constexpr PackedVersion v3_30 = 0x031E6600u;
constexpr int chainLength = 10;

std::string packageName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "pkg%05d", i);
  return name;
}

PackageRecord& add(InstallerState& state, std::string name) {
  state.installed.push_back(std::make_unique<PackageRecord>(std::move(name)));
  PackageRecord& r = *state.installed.back();
  r.version = v3_22;
  r.buildTime = 1700000000;
  return r;
}

// count packages besides "system"; returns the number of scheduled requests.
int buildInstalled(InstallerState& state, int count) {
  state.installed.clear();
  add(state, "system").version = v3_30;
  int requests = 0;
  for (int i = 0; i < count; ++i) {
    int chain = i / chainLength;
    int link = i % chainLength;
    PackageRecord& r = add(state, packageName(i));
    r.deps.push_back(PackageRef{"system", v3_22, 0, 0});
    if (link != 0) r.deps.push_back(PackageRef{packageName(i - 1), v3_22, 0, 0});
    if (i % 25 == 0) r.provides.push_back(PackageRef{"svc" + std::to_string(i / 25), 0, 0, 0});
    if (i % 25 == 7 && link != 0) r.deps.push_back(PackageRef{"svc" + std::to_string(i / 25), 0, 0, 0});
    if (i % 100 == 55) r.conflicts.push_back(PackageRef{"absent" + std::to_string(i), 0, 0, 0});

    if (chain % 5 == 1) {
      // A disabled chain, every member scheduled for enabling.
      r.disabled = true;
      r.action = actionEnable;
      ++requests;
    } else if (chain % 7 == 2) {
      // Its root is uninstalled; the disabled rest of the chain goes with it.
      if (link == 0) {
        r.action = actionUninstall;
        ++requests;
      } else {
        r.disabled = true;
      }
    } else if (chain % 3 == 0 && link == chainLength - 1) {
      r.action = actionDisable;  // a leaf: nothing stops it
      ++requests;
    } else if (chain % 11 == 4 && link == 0) {
      r.action = actionDisable;  // withdrawn: the rest of the chain needs it
      ++requests;
    }
  }
  // Bundles: a container and five members, every 200 packages; one in three is disabled.
  for (int b = 0; b < count / 200; ++b) {
    std::string bundle = "bundle" + std::to_string(b);
    PackageRecord& container = add(state, bundle);
    container.noFileList = true;
    if (b % 3 == 0) {
      container.action = actionDisable;
      ++requests;
    }
    for (int m = 0; m < 5; ++m) {
      PackageRecord& member = add(state, bundle + "-m" + std::to_string(m));
      member.bundle = PackageRef{bundle, 0, 0, 0};
      member.deps.push_back(PackageRef{"system", v3_22, 0, 0});
    }
  }
  return requests;
}

void BM_SettleScheduledActions(benchmark::State& bench) {
  int count = static_cast<int>(bench.range(0));
  InstallerState state;
  platform::StandardOutputSink out;
  Console console(out, true);
  int requests = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    requests = buildInstalled(state, count);
    bench.ResumeTiming();
    benchmark::DoNotOptimize(settleScheduledActions(state, console, 1));
  }
  bench.counters["requests"] = requests;
  bench.SetComplexityN(count);
}

// The whole pass, staging state files and removals under a temporary root.
void BM_ApplyScheduledActions(benchmark::State& bench) {
  int count = static_cast<int>(bench.range(0));
  char dir[] = "/tmp/passbenchXXXXXX";
  if (!::mkdtemp(dir)) {
    bench.SkipWithError("mkdtemp failed");
    return;
  }
  std::filesystem::create_directories(std::string(dir) + "/ram");
  for (int i = 0; i < count; ++i) std::filesystem::create_directories(std::string(dir) + "/flash/var/pdb/" + packageName(i));
  platform::RealFileSystem rooted(dir);
  platform::ScopedFileSystem scope(rooted);

  InstallerState state;
  platform::StandardOutputSink out;
  Console console(out, true);
  int requests = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    requests = buildInstalled(state, count);
    Manifest manifest;
    bench.ResumeTiming();
    benchmark::DoNotOptimize(applyScheduledActions(state, console, manifest, 1));
    bench.PauseTiming();
    discardManifest(manifest);
    bench.ResumeTiming();
  }
  bench.counters["requests"] = requests;
  bench.SetComplexityN(count);
  std::filesystem::remove_all(dir);
}

// An upgrade of 300 packages (all of them, when fewer) on count installed: the pass runs after every
// package the upgrade installs, as the install transaction runs it (silently), each time on
// the installed set with that package's new record in place of the old one. The target: an
// upgrade of 300 packages on 1,000 installed well under a second in all.
void BM_PassesOfAnUpgrade(benchmark::State& bench) {
  int count = static_cast<int>(bench.range(0));
  int upgraded = std::min(300, count);
  char dir[] = "/tmp/passbenchXXXXXX";
  if (!::mkdtemp(dir)) {
    bench.SkipWithError("mkdtemp failed");
    return;
  }
  std::filesystem::create_directories(std::string(dir) + "/ram");
  platform::RealFileSystem rooted(dir);
  platform::ScopedFileSystem scope(rooted);

  InstallerState state;
  platform::StandardOutputSink out;
  Console console(out, true);
  for (auto _ : bench) {
    bench.PauseTiming();
    buildInstalled(state, count);
    Manifest manifest;
    // The run's first pass carries out what earlier runs scheduled.
    applyScheduledActions(state, console, manifest, 1);
    bench.ResumeTiming();
    for (int k = 0; k < upgraded; ++k) {
      std::string name = packageName(k * count / upgraded);
      auto old = std::find_if(state.installed.begin(), state.installed.end(),
                              [&](const auto& r) { return r->name == name; });
      if (old == state.installed.end()) continue;  // uninstalled by the first pass
      auto next = std::make_unique<PackageRecord>(**old);
      next->version += 0x100;
      state.installed.erase(old);
      state.installed.push_back(std::move(next));
      applyScheduledActions(state, console, manifest, 0);
    }
    bench.PauseTiming();
    discardManifest(manifest);
    bench.ResumeTiming();
  }
  bench.counters["upgraded"] = upgraded;
  bench.SetComplexityN(count);
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_SettleScheduledActions)
    ->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)
    ->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ApplyScheduledActions)
    ->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)
    ->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_PassesOfAnUpgrade)
    ->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)
    ->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
