// Must not compile: a reason that says nothing.
#include "base/result.h"

base::Status save();

void caller() { base::ignore_result(save(), ""); }
