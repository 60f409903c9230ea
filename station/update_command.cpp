#include "station/commands.h"

namespace station {

int RunUpdateCommand(const StationContext& context) {
  if (context.err) *context.err << "eeprom-station: update is not available yet\n";
  return kExitNoJob;
}

}  // namespace station
