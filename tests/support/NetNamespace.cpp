/*
 * Moves the process into a fresh network namespace, making a user namespace first when not root,
 * brings loopback up with multicast and records success in a process-wide flag. The route and veth
 * helpers check that flag before they run the ip tool, so they never alter the host's network.
 */
#include "NetNamespace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <atomic>
#include <fstream>
#include <string>

namespace {

std::string Errno(const char *AWhat) {
  return std::string(AWhat) + ": " + std::strerror(errno);
}

// True only when the stream opened and the flushed write succeeded.
bool WriteFile(const char *APath, const std::string &AText) {
  std::ofstream f(APath);
  f << AText;
  return static_cast<bool>(f.flush());
}

std::atomic<bool> Entered{false};

// Runs "ip AArgs..."; empty on success, else what ip said.
std::string RunIp(const std::vector<std::string> &AArgs) {
  // The sbin folders are searched explicitly, because an ordinary user's PATH often lacks them.
  const QString ip = QStandardPaths::findExecutable(
      QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                             QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
  if (ip.isEmpty())
    return "iproute2's ip is not installed";
  QStringList args;
  for (const std::string &arg : AArgs)
    args << QString::fromStdString(arg);
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(ip, args);
  // Bounded at 10 s; after a kill the 1 s wait only reaps the process.
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished(1000);
    return "ip " + args.join(QLatin1Char(' ')).toStdString() + " did not end";
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    return "ip " + args.join(QLatin1Char(' ')).toStdString() + ": " +
           process.readAll().trimmed().toStdString();
  return {};
}

} // namespace

bool InPrivateNetworkNamespace() {
  return Entered;
}

std::string RouteMulticastThroughLoopback() {
  if (!InPrivateNetworkNamespace())
    return "not in a private network namespace";
  return RunIp({"route", "replace", "224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"});
}

std::string AddVethInterface(const std::string &AName, const std::string &APeer,
                             const std::string &AAddress) {
  if (!InPrivateNetworkNamespace())
    return "not in a private network namespace";
  // An interface of that name already present counts as done, which is what makes a second call
  // change nothing.
  if (RunIp({"link", "show", "dev", AName}).empty())
    return {};
  for (const std::vector<std::string> &command :
       {std::vector<std::string>{"link", "add", AName, "type", "veth", "peer", "name", APeer},
        {"link", "set", AName, "addrgenmode", "none"},
        {"link", "set", APeer, "addrgenmode", "none"},
        {"link", "set", AName, "multicast", "on", "up"},
        {"link", "set", APeer, "up"},
        {"addr", "add", AAddress + "/32", "dev", AName}}) {
    if (auto error = RunIp(command); !error.empty())
      return error;
  }
  return {};
}

std::string EnterPrivateNetworkNamespace() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid != 0) {
    if (unshare(CLONE_NEWUSER) != 0)
      return Errno("unshare(CLONE_NEWUSER)");
    // The kernel requires setgroups to be denied before an unprivileged process may write gid_map.
    WriteFile("/proc/self/setgroups", "deny");
    // Only the caller's own ids are mapped, to 0 inside, which gives the capabilities that
    // unshare(CLONE_NEWNET) and ip need there.
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return "cannot write the user namespace's id maps";
  }
  if (unshare(CLONE_NEWNET) != 0)
    return Errno("unshare(CLONE_NEWNET)");

  // Any socket serves as a handle for interface ioctls; the new namespace's loopback starts down,
  // so its flags are read, extended and written back.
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
  // Set only when loopback is up, so a partly failed entry leaves every helper refusing.
  Entered = error.empty();
  return error;
}
