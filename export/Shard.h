// Cutting an export's units into shards for a cluster: which units shard I of
// N runs, and where I and N come from ("--shard I/N" or "--shard auto" from
// the variables of a Slurm job array or a Kubernetes Indexed Job).
//
// The split depends on nothing but the units' frame counts in plan order and
// N, so every task of an array, on any machine, computes the same split from
// the same plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rvf {

// Shard index of count; index counts from 0 as array task ids and
// Kubernetes completion indexes do.
struct ShardId {
  unsigned index = 0;
  unsigned count = 1;
  bool operator==(const ShardId&) const = default;
};

// More shards than any scheduler runs as one array.
inline constexpr unsigned kMaxShards = 1'000'000;

// Shard of every unit: result[k] is the shard that runs unit k. frames[k] is
// the number of frames unit k converts. Largest units first (ties: lower unit
// number first), each to the shard with the fewest frames so far (ties: lower
// shard index). Every shard ends within one unit's frames of every other.
// shardCount 0 is treated as 1.
[[nodiscard]] std::vector<unsigned> SplitUnits(std::span<const std::uint64_t> frames,
                                               unsigned shardCount);

// Unit numbers (indexes into frames) of one shard, in plan order.
[[nodiscard]] std::vector<std::size_t> UnitsOfShard(std::span<const std::uint64_t> frames,
                                                    ShardId shard);

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
[[nodiscard]] EnvLookup ProcessEnvironment();

struct ShardChoice {
  std::optional<ShardId> shard;  // set on success
  std::string error;             // what is wrong, for the user, on failure
};

// Reads the value of --shard: "I/N" (0 <= I < N), or "auto":
// - SLURM_ARRAY_TASK_ID gives I, SLURM_ARRAY_TASK_COUNT gives N; the array
//   must run tasks 0 to N-1 (SLURM_ARRAY_TASK_MIN/MAX are checked when set).
//   With --shards N, N comes from there and I is the task id as it stands, so
//   a lone task of a re-submitted array (--array=2) still runs shard 2.
// - else JOB_COMPLETION_INDEX gives I, and --shards N is required.
// - else it is an error.
// shards is the value of --shards, when given; with "I/N" it must equal N.
[[nodiscard]] ShardChoice ParseShard(std::string_view value, std::optional<unsigned> shards,
                                     const EnvLookup& env);

}  // namespace rvf
