/*
 * Splits units among shards and works out which shard this process is, either from "--shard I/N"
 * or, with "auto", from Slurm or Kubernetes job variables. The split is greedy: the largest units
 * go first, each to the shard with the fewest frames so far. It depends only on the frame counts
 * and the shard count, so every shard computes the same split on its own. Environment access goes
 * through an EnvLookup so callers can supply the variables.
 */
#include "export/Shard.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <numeric>
#include <queue>
#include <utility>

namespace rvf {

std::vector<unsigned> SplitUnits(std::span<const std::uint64_t> frames, unsigned shardCount) {
  // A count of 0 is treated as 1, so every unit lands in shard 0.
  shardCount = std::max(shardCount, 1u);
  std::vector<std::size_t> order(frames.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Largest first; the unit number breaks ties so that the order is total.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return frames[a] != frames[b] ? frames[a] > frames[b] : a < b;
  });

  // Shards by (frames so far, index), least loaded on top.
  using Load = std::pair<std::uint64_t, unsigned>;
  // Min-heap on (frames, shard index): among shards with equal load the lowest index wins. With
  // frames {5,3,3,2} and 2 shards, unit 0 goes to shard 0, units 1 and 2 go to shard 1 (loads 3
  // then 6), and unit 3 goes to shard 0 (5 < 6). The result is {0,1,1,0}.
  std::priority_queue<Load, std::vector<Load>, std::greater<Load>> loads;
  for (unsigned s = 0; s < shardCount; ++s) loads.push({0, s});

  std::vector<unsigned> shardOf(frames.size(), 0);
  for (std::size_t unit : order) {
    Load least = loads.top();
    loads.pop();
    shardOf[unit] = least.second;
    least.first += frames[unit];
    loads.push(least);
  }
  return shardOf;
}

std::vector<std::size_t> UnitsOfShard(std::span<const std::uint64_t> frames, ShardId shard) {
  // Recomputes the whole split and keeps this shard's units in ascending order. An index not below
  // the count matches nothing, so it yields an empty list.
  const std::vector<unsigned> shardOf = SplitUnits(frames, shard.count);
  std::vector<std::size_t> units;
  for (std::size_t k = 0; k < shardOf.size(); ++k)
    if (shardOf[k] == shard.index) units.push_back(k);
  return units;
}

EnvLookup ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    // The variable is read each time the returned function is called, not when it is made, and its
    // value is copied out.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

namespace {

// A whole decimal number with nothing around it, at most kMaxShards.
std::optional<unsigned> ParseCount(std::string_view text) {
  // More than 10 characters cannot fit an unsigned. from_chars rejects signs and spaces, and the
  // end check rejects trailing characters. Zero passes here; Checked rejects a count of 0.
  if (text.empty() || text.size() > 10) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > kMaxShards)
    return std::nullopt;
  return value;
}

ShardChoice Fail(std::string message) { return {std::nullopt, std::move(message)}; }

ShardChoice Checked(unsigned index, unsigned count, const std::string& from) {
  if (count == 0) return Fail(from + ": the number of shards must be at least 1");
  if (index >= count)
    return Fail(from + ": shard " + std::to_string(index) + " does not exist; shards of " +
                std::to_string(count) + " count from 0 to " + std::to_string(count - 1));
  return {ShardId{index, count}, {}};
}

// Reads a numeric variable; error text when it is set but not a number.
std::optional<unsigned> NumericVariable(const EnvLookup& env, const char* name, std::string& error) {
  const std::optional<std::string> text = env(name);
  // Unset yields nullopt with error untouched; set but malformed yields nullopt with error filled.
  // Callers tell the two apart by whether error is empty.
  if (!text) return std::nullopt;
  const std::optional<unsigned> value = ParseCount(*text);
  if (!value) error = std::string(name) + " is not a number of at most " +
                      std::to_string(kMaxShards) + ": \"" + *text + "\"";
  return value;
}

ShardChoice FromSlurm(const EnvLookup& env, std::optional<unsigned> shards) {
  std::string error;
  const std::optional<unsigned> id = NumericVariable(env, "SLURM_ARRAY_TASK_ID", error);
  if (!id) return Fail(error);
  // An explicit --shards takes the place of SLURM_ARRAY_TASK_COUNT, which is then not read.
  if (shards) return Checked(*id, *shards, "--shard auto (SLURM_ARRAY_TASK_ID, --shards)");

  const std::optional<unsigned> count = NumericVariable(env, "SLURM_ARRAY_TASK_COUNT", error);
  if (!count)
    return Fail(error.empty() ? "--shard auto: SLURM_ARRAY_TASK_ID is set but "
                                "SLURM_ARRAY_TASK_COUNT is not; give --shards N"
                              : error);
  const std::optional<unsigned> first = NumericVariable(env, "SLURM_ARRAY_TASK_MIN", error);
  const std::optional<unsigned> last = NumericVariable(env, "SLURM_ARRAY_TASK_MAX", error);
  // Unset MIN or MAX is accepted; only a value that is set but malformed fails here.
  if (!error.empty()) return Fail(error);
  // A sparse or shifted array (--array=1-3, --array=0,4) does not name shards
  // 0 to N-1; guessing would run some units twice and others never.
  if (*count == 0 || (first && *first != 0) || (last && *last != *count - 1))
    return Fail("--shard auto: the job array must run tasks 0 to " +
                std::to_string(*count == 0 ? 0 : *count - 1) + " (sbatch --array=0-" +
                std::to_string(*count == 0 ? 0 : *count - 1) +
                "), or give the number of shards with --shards N");
  return Checked(*id, *count, "--shard auto (SLURM_ARRAY_TASK_ID, SLURM_ARRAY_TASK_COUNT)");
}

ShardChoice FromKubernetes(const EnvLookup& env, std::optional<unsigned> shards) {
  std::string error;
  const std::optional<unsigned> index = NumericVariable(env, "JOB_COMPLETION_INDEX", error);
  if (!index) return Fail(error);
  // The Indexed Job variable gives only the index, so --shards is required.
  if (!shards)
    return Fail("--shard auto: JOB_COMPLETION_INDEX gives the shard but not how many there "
                "are; give --shards N (the Job's completions)");
  return Checked(*index, *shards, "--shard auto (JOB_COMPLETION_INDEX, --shards)");
}

}  // namespace

ShardChoice ParseShard(std::string_view value, std::optional<unsigned> shards,
                       const EnvLookup& env) {
  // --shards is checked first, in both forms.
  if (shards && (*shards == 0 || *shards > kMaxShards))
    return Fail("--shards must be from 1 to " + std::to_string(kMaxShards));
  if (value == "auto") {
    // When both sets of variables are present, Slurm is used.
    if (env("SLURM_ARRAY_TASK_ID")) return FromSlurm(env, shards);
    if (env("JOB_COMPLETION_INDEX")) return FromKubernetes(env, shards);
    return Fail("--shard auto: neither SLURM_ARRAY_TASK_ID (a Slurm job array) nor "
                "JOB_COMPLETION_INDEX (a Kubernetes Indexed Job) is set; give --shard I/N");
  }

  const std::size_t slash = value.find('/');
  const std::optional<unsigned> index =
      slash == std::string_view::npos ? std::nullopt : ParseCount(value.substr(0, slash));
  const std::optional<unsigned> count =
      slash == std::string_view::npos ? std::nullopt : ParseCount(value.substr(slash + 1));
  if (!index || !count)
    return Fail("--shard takes I/N (shard I of N, counting from 0) or auto, not \"" +
                std::string(value) + "\"");
  // The N of I/N must agree with --shards when both are given.
  if (shards && *shards != *count)
    return Fail("--shards " + std::to_string(*shards) + " disagrees with --shard " +
                std::string(value));
  return Checked(*index, *count, "--shard " + std::string(value));
}

}  // namespace rvf
