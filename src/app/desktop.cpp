/*
 * Hands the context, arguments and options on to run_assembled and returns that call's result.
 */
#include "app/desktop.h"

#include "app/assembly/assembly.h"

namespace app {

int run_desktop(context::AppContext context, std::vector<std::string> arguments, assembly::AssemblyOptions options) {
  return assembly::run_assembled(std::move(context), std::move(arguments), std::move(options));
}

}  // namespace app
