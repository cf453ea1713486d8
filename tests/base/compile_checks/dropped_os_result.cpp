// Must not compile: an environment result dropped without a reason.
#include "os/env.h"

os::OsResult<int> read_number();

void caller() { read_number(); }
