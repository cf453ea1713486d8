/*
 * Looks a place up through a replaceable reader function held in a seam, which starts as null.
 */
#include "os/stand_ins.h"

#include "base/seams.h"

namespace os {

namespace {

base::Seam<StandInReader> reader{"os.stand-ins", nullptr};

}  // namespace

std::optional<std::filesystem::path> stand_in(const Env& env, StandIn place) {
  const StandInReader read = reader.get();
  if (!read) return std::nullopt;
  return read(env, place);
}

}  // namespace os
