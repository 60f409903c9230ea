// The name this machine goes by, for records that say which station did a job.
#pragma once

#include <string>

namespace os {

// The host name; "" when the system does not tell it.
std::string HostName();

}  // namespace os
