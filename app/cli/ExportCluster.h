// "Rvfexport export" cut into steps that existing batch systems run (Slurm
// job arrays, Kubernetes Indexed Jobs): --plan once, --shard I/N on as many
// machines as there are shards, --finish once, all on one shared OUTDIR.
// The outputs are the bytes the one-machine export writes.
#pragma once

#include <string>
#include <vector>

#include "app/cli/Export.h"

namespace cli {

// OUTDIR/plan.json
std::string ClusterPlanPath(const std::string& outdir);

// --plan: makes the plan, writes OUTDIR/plan.json, prints what it holds.
int RunPlanStep(const ExportOptions& options, int codecStatus);

// --shard: checks the sources of the shard's units, runs the units not done.
int RunShardStep(const ExportOptions& options);

// --finish: checks every unit, joins, writes the report; names what is missing.
int RunFinishStep(const ExportOptions& options, const std::vector<std::string>& argv);

// --status: lists the units and whether each is done.
int RunStatusStep(const ExportOptions& options);

}  // namespace cli
