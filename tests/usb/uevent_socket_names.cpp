// Preloaded before umockdev's library into the programs the tests start: gives each process's
// emulated uevent socket a name of its own. umockdev binds the socket under a name made of its
// descriptor number alone, unlinking whatever had that name first; of several processes whose
// sockets got the same number (a gang's parent and its children do), only the last to bind
// would hear of cameras that come and go. umockdev sends each uevent to every socket whose name
// is "event" and a digit and anything after, so a name with the process id after the number
// still hears them all.
#include <dlfcn.h>
#include <linux/netlink.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

extern "C" int bind(int fd, const sockaddr* address, socklen_t length) {
  using BindFunction = int (*)(int, const sockaddr*, socklen_t);
  static const auto next = reinterpret_cast<BindFunction>(dlsym(RTLD_NEXT, "bind"));
  const char* dir = getenv("UMOCKDEV_DIR");
  int domain = 0;
  socklen_t size = sizeof domain;
  // A netlink address on a local socket: umockdev's stand-in for the kernel's uevent socket.
  const bool stand_in = dir != nullptr && address != nullptr && address->sa_family == AF_NETLINK &&
                        getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
                        domain == AF_UNIX;
  if (!stand_in) return next(fd, address, length);
  sockaddr_un named{};
  named.sun_family = AF_UNIX;
  const int n = snprintf(named.sun_path, sizeof named.sun_path, "%s/event%d-%ld", dir, fd,
                         static_cast<long>(getpid()));
  if (n < 0 || static_cast<size_t>(n) >= sizeof named.sun_path) return next(fd, address, length);
  // A process of the past with the same id may have left its socket behind.
  unlink(named.sun_path);
  return static_cast<int>(syscall(SYS_bind, fd, &named, sizeof named));
}
