/*
 * Joins a folder and a name with a forward slash, unless the folder already ends in either
 * separator.
 */
#include "os/file.h"

namespace os {

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/' || dir.back() == '\\') return dir + name;
  return dir + "/" + name;
}

}  // namespace os
