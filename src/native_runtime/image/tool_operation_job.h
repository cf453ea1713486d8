#pragma once
// A tool operation from its command: the id registered, the worker run on the
// blocking pool with the fresh cancel flag, the id unregistered once the
// worker has ended in any way. The conversion guard is not involved, so these
// jobs run beside each other and beside a conversion.
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/runtime.h"
#include "native_runtime/image/tool_operations.h"

namespace native_runtime::image {

// `body(CancelFlag)` returns base::Result<T>; its value and error pass through.
// A registration error is returned before anything runs; a body that throws or
// is dropped by the runtime gives `worker_failed` alone, without the
// runtime's description.
template <class T, class F>
base::Result<T> run_tool_operation(base::Runtime& runtime, std::string_view operation_id,
                                   std::string_view worker_failed, F&& body) {
  auto flag = register_tool_operation(operation_id);
  if (!flag) return base::fail(flag.error());
  auto outcome =
      runtime.spawn_blocking([body = std::forward<F>(body), flag = std::move(*flag)]() mutable { return body(flag); })
          .join();
  unregister_tool_operation(operation_id);
  if (!outcome) return base::fail(std::string(worker_failed));
  return std::move(*outcome);
}

}  // namespace native_runtime::image
