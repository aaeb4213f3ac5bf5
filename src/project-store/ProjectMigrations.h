#pragma once

#include "Database.h"

namespace tollin {

// The ten migrations of the project database, "v1" to "v10", in order. The same list serves the
// refusal of a file written by a newer build and the migration run.
const Migrator& projectMigrator();

} // namespace tollin
