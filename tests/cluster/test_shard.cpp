// The split of an export's units into shards, and where --shard takes I and N.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "export/Shard.h"

namespace rvf {
namespace {

// Adds each unit's frames to the load of the shard it was given. Because it uses at(), a shard
// index of count or more throws and fails the test. For example, frames {5, 9} with shardOf {1, 0}
// and count 4 give loads {9, 5, 0, 0}.
std::vector<std::uint64_t> ShardLoads(const std::vector<std::uint64_t>& frames,
                                      const std::vector<unsigned>& shardOf, unsigned count) {
  std::vector<std::uint64_t> loads(count, 0);
  for (std::size_t k = 0; k < frames.size(); ++k) loads.at(shardOf[k]) += frames[k];
  return loads;
}

// Runs 200 random plans and checks each split against three rules. Every unit gets a shard, and
// the shard loads differ by at most the largest unit. UnitsOfShard must also agree with
// SplitUnits.
TEST(ShardSplit, EveryUnitRunsOnceAndLoadsStayWithinOneUnit) {
  // The fixed seed makes every run draw the same 200 plans, so a failing round can be reproduced
  // by its number.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // Whole hours, cut first and last hours, the odd nearly empty hour.
    const std::size_t unitCount = random() % 120;
    std::vector<std::uint64_t> frames(unitCount);
    // About one unit in four gets a random length from 1 to 21600 frames; the rest are 21600.
    for (auto& f : frames) f = random() % 4 == 0 ? 1 + random() % 21600 : 21600;
    const unsigned count = 1 + random() % 17;

    const std::vector<unsigned> shardOf = SplitUnits(frames, count);
    ASSERT_EQ(shardOf.size(), unitCount);
    const std::vector<std::uint64_t> loads = ShardLoads(frames, shardOf, count);
    // With no units, largest is 0, so every shard load must be equal (all zero).
    const std::uint64_t largest = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
    // count is at least 1, so loads always has an element for both iterators to point at.
    const auto [least, most] = std::minmax_element(loads.begin(), loads.end());
    // For example, loads of 21700 and 21600 differ by 100, which passes whenever some unit has at
    // least 100 frames.
    EXPECT_LE(*most - *least, largest) << "round " << round;

    // UnitsOfShard lists the same split, shard by shard, in plan order.
    std::vector<int> seen(unitCount, 0);
    // Each shard is asked separately with ShardId{s, count}. Its indices must be ascending and
    // must map back to s in shardOf.
    for (unsigned s = 0; s < count; ++s) {
      const std::vector<std::size_t> units = UnitsOfShard(frames, {s, count});
      EXPECT_TRUE(std::is_sorted(units.begin(), units.end()));
      for (std::size_t k : units) {
        EXPECT_EQ(shardOf[k], s);
        ++seen[k];
      }
    }
    // Every unit must be counted exactly once across the shards: none left out and none listed
    // twice.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
  }
}

TEST(ShardSplit, BalancesByFramesNotByUnitCount) {
  // One long hour against six short ones: three shards by unit count would
  // give one task 21,600 + 100 frames; by frames the long hour runs alone.
  const std::vector<std::uint64_t> frames{100, 21600, 100, 100, 100, 100, 100};
  // There are 7 units over 3 shards with 21600 + 6 × 100 frames in all.
  const std::vector<unsigned> shardOf = SplitUnits(frames, 3);
  const std::vector<std::uint64_t> loads = ShardLoads(frames, shardOf, 3);
  // A largest load of exactly 21600 means the long unit shares its shard with nothing. The 600
  // short frames then fall on the other two shards.
  EXPECT_EQ(*std::max_element(loads.begin(), loads.end()), 21600u);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    if (k == 1) continue;
    // Unit 1 is skipped by the continue above; every short unit must sit on a different shard from
    // it.
    EXPECT_NE(shardOf[k], shardOf[1]) << "unit " << k;
  }
}

TEST(ShardSplit, IsFixedByFramesAndCountAlone) {
  // The split is part of what a plan means: tasks on different machines and
  // builds must agree, so it is pinned here, not only compared with itself.
  const std::vector<std::uint64_t> frames{21600, 21600, 900, 21600, 21600, 13000, 21600, 21600};
  // These loads work out as shard 0 = 21600 + 21600 + 13000 = 56200, shard 1 = 21600 + 900 + 21600
  // = 44100 and shard 2 = 2 × 21600 = 43200.
  EXPECT_EQ(SplitUnits(frames, 3), (std::vector<unsigned>{0, 1, 1, 2, 0, 0, 1, 2}));
  // A copy of the frames gives the same split, so the result depends only on the values.
  EXPECT_EQ(SplitUnits(frames, 3), SplitUnits(std::vector<std::uint64_t>(frames), 3));

  // Equal units go round the shards in plan order.
  const std::vector<std::uint64_t> equal(7, 21600);
  // Seven equal units over three shards go 0, 1, 2, 0, 1, 2, 0.
  EXPECT_EQ(SplitUnits(equal, 3), (std::vector<unsigned>{0, 1, 2, 0, 1, 2, 0}));
}

TEST(ShardSplit, MoreShardsThanUnitsLeavesTheRestEmpty) {
  const std::vector<std::uint64_t> frames{5, 9};
  // With frames {5, 9} and four shards, shard 0 gets the larger unit 1 and shard 1 gets unit 0.
  // Shards 2 and 3 stay empty.
  EXPECT_EQ(UnitsOfShard(frames, {0, 4}), (std::vector<std::size_t>{1}));
  EXPECT_EQ(UnitsOfShard(frames, {1, 4}), (std::vector<std::size_t>{0}));
  EXPECT_TRUE(UnitsOfShard(frames, {3, 4}).empty());
  // A single shard lists every unit in plan order.
  EXPECT_EQ(UnitsOfShard(frames, {0, 1}), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(UnitsOfShard({}, {0, 2}).empty());
}

// An environment made of a table.
EnvLookup Env(std::map<std::string, std::string> vars) {
  // The lambda owns the moved map. A name that is absent gives nullopt, while a name set to ""
  // gives an empty string. The "index empty" case depends on that difference.
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Each row describes one call to ParseShard and what it should produce.
struct ShardCase {
  const char* what;
  std::string value;
  // This is the value of --shards when the row passes one; nullopt means no --shards.
  std::optional<unsigned> shards;
  std::map<std::string, std::string> env;
  // When this is nullopt, errorMentions must appear somewhere in the error text.
  std::optional<ShardId> expected;  // nullopt: an error
  const char* errorMentions = "";
};

TEST(ShardChoice, ExplicitAndAuto) {
  // A dense array counted from 0, with task 2 of 3; several rows reuse it.
  const std::map<std::string, std::string> slurm{{"SLURM_ARRAY_TASK_ID", "2"},
                                                 {"SLURM_ARRAY_TASK_COUNT", "3"},
                                                 {"SLURM_ARRAY_TASK_MIN", "0"},
                                                 {"SLURM_ARRAY_TASK_MAX", "2"}};
  // The rows cover explicit I/N text, then auto from Slurm array variables, then auto from
  // JOB_COMPLETION_INDEX, then auto failures. When both kinds of variable are set, Slurm wins. A
  // --shards value overrides a task count of 1.
  const std::vector<ShardCase> cases{
      {"first of three", "0/3", {}, {}, ShardId{0, 3}},
      {"last of three", "2/3", {}, {}, ShardId{2, 3}},
      {"--shards agrees", "1/3", 3u, {}, ShardId{1, 3}},
      {"index past the end", "3/3", {}, {}, {}, "count from 0 to 2"},
      {"no shards", "0/0", {}, {}, {}, "at least 1"},
      {"--shards disagrees", "1/3", 4u, {}, {}, "disagrees"},
      {"not a fraction", "1", {}, {}, {}, "I/N"},
      {"sign", "-1/3", {}, {}, {}, "I/N"},
      {"spaces", "1 /3", {}, {}, {}, "I/N"},
      {"trailing junk", "1/3x", {}, {}, {}, "I/N"},
      {"too many shards", "0/99999999999", {}, {}, {}, "I/N"},
      {"variables do not matter without auto", "1/3", {}, slurm, ShardId{1, 3}},

      {"Slurm array", "auto", {}, slurm, ShardId{2, 3}},
      {"Slurm array without MIN/MAX", "auto", {},
       {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}, ShardId{1, 3}},
      {"Slurm array counting from 1", "auto", {},
       {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "3"},
        {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "3"}},
       {}, "--array=0-2"},
      {"sparse Slurm array", "auto", {},
       {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "2"},
        {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "4"}},
       {}, "--shards"},
      {"one task of an array submitted again", "auto", 3u,
       {{"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_ARRAY_TASK_COUNT", "1"},
        {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_MAX", "1"}},
       ShardId{1, 3}},
      {"Slurm task id past --shards", "auto", 2u, slurm, {}, "count from 0 to 1"},
      {"Slurm without a count", "auto", {}, {{"SLURM_ARRAY_TASK_ID", "0"}}, {},
       "SLURM_ARRAY_TASK_COUNT"},
      {"Slurm task id not a number", "auto", {},
       {{"SLURM_ARRAY_TASK_ID", "x1"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}, {},
       "SLURM_ARRAY_TASK_ID is not a number"},
      {"Slurm before Kubernetes", "auto", {},
       {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "2"},
        {"JOB_COMPLETION_INDEX", "1"}},
       ShardId{0, 2}},

      {"Indexed Job", "auto", 4u, {{"JOB_COMPLETION_INDEX", "3"}}, ShardId{3, 4}},
      {"Indexed Job without --shards", "auto", {}, {{"JOB_COMPLETION_INDEX", "0"}}, {},
       "--shards N"},
      {"Indexed Job index past the end", "auto", 4u, {{"JOB_COMPLETION_INDEX", "4"}}, {},
       "count from 0 to 3"},
      {"Indexed Job index empty", "auto", 4u, {{"JOB_COMPLETION_INDEX", ""}}, {},
       "JOB_COMPLETION_INDEX is not a number"},

      {"auto outside any array", "auto", 3u, {}, {}, "neither SLURM_ARRAY_TASK_ID"},
      {"--shards 0", "auto", 0u, {{"JOB_COMPLETION_INDEX", "0"}}, {}, "--shards must be"},
  };
  for (const ShardCase& c : cases) {
    const ShardChoice choice = ParseShard(c.value, c.shards, Env(c.env));
    // The optional ShardId is compared whole, and the error is printed to show why a row failed.
    EXPECT_EQ(choice.shard, c.expected) << c.what << ": " << choice.error;
    // Error text is checked only for rows that expect no shard.
    if (!c.expected) {
      EXPECT_NE(choice.error.find(c.errorMentions), std::string::npos)
          << c.what << ": \"" << choice.error << "\" should mention \"" << c.errorMentions << "\"";
    }
  }
}

// Sets real process variables and reads them back through ProcessEnvironment.
TEST(ShardChoice, ReadsTheProcessEnvironment) {
  // A test run inside a Slurm array must not see its own task id here.
  ::unsetenv("SLURM_ARRAY_TASK_ID");
  ::setenv("JOB_COMPLETION_INDEX", "1", 1);
  // JOB_COMPLETION_INDEX 1 with --shards 2 should give shard 1 of 2. The variable is removed
  // before the check so that later tests never see it.
  const ShardChoice choice = ParseShard("auto", 2u, ProcessEnvironment());
  ::unsetenv("JOB_COMPLETION_INDEX");
  EXPECT_EQ(choice.shard, (ShardId{1, 2})) << choice.error;
}

}  // namespace
}  // namespace rvf
