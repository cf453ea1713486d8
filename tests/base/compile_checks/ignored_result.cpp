// Compiles: the result is dropped with a reason.
#include "base/result.h"
#include "os/env.h"

base::Status save();
os::OsResult<int> read_number();

void caller() {
  base::ignore_result(save(), "the caller has nothing to add");
  base::ignore_result(read_number(), "the caller has nothing to add");
}
