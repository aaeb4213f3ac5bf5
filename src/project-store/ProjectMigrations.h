#pragma once

#include "Database.h"

namespace tollin {

// The ten migrations of the project database, "v1" to "v10", in order. The same list serves the
// refusal of a file written by a newer build and the migration run.
const Migrator& projectMigrator();

// Adds, to a migrated file, the indexes that serve only the speed of reads: they stay out of the
// numbered migrations, so that every build, older ones included, still opens the file. Writes
// only when one is missing, as in a file an earlier build made.
void addReadIndexes(Database& database);

} // namespace tollin
