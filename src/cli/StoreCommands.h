#pragma once

#include "cli/CliContext.h"

namespace kestrova::cli {

// store test-connection | create-tables [--convert] | create-indexes |
// drop-tables | drop-indexes | convert --to database|files, each but the test
// asking "Are you sure?" unless --yes; --connection TEXT instead of the
// settings' connection text.
int RunStoreCommand(CliContext& context);

} // namespace kestrova::cli
