#include "NetNamespace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

std::string Errno(const char *AWhat) {
  return std::string(AWhat) + ": " + std::strerror(errno);
}

bool WriteFile(const char *APath, const std::string &AText) {
  std::ofstream f(APath);
  f << AText;
  return static_cast<bool>(f.flush());
}

} // namespace

std::string EnterPrivateNetworkNamespace() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid != 0) {
    if (unshare(CLONE_NEWUSER) != 0)
      return Errno("unshare(CLONE_NEWUSER)");
    WriteFile("/proc/self/setgroups", "deny");
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return "cannot write the user namespace's id maps";
  }
  if (unshare(CLONE_NEWNET) != 0)
    return Errno("unshare(CLONE_NEWNET)");

  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return Errno("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    error = Errno("SIOCGIFFLAGS lo");
  } else {
    ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
      error = Errno("SIOCSIFFLAGS lo");
  }
  close(fd);
  return error;
}
