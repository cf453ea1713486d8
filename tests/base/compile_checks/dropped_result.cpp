// Must not compile: a result dropped without a reason.
#include "base/result.h"

base::Status save();

void caller() { save(); }
