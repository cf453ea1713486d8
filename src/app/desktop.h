#pragma once
// The desktop application role: assembles the shell from the context and runs
// its event loop on the calling (main) thread; returns the exit code.
#include <string>
#include <vector>

#include "app/assembly/assembly.h"
#include "app/context/context.h"

namespace app {

int run_desktop(context::AppContext context, std::vector<std::string> arguments, assembly::AssemblyOptions options = {});

}  // namespace app
