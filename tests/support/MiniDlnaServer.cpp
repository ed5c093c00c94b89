/*
 * Configures and launches minidlnad on top of the shared server process. After the base has copied
 * the media, the constructor routes multicast through loopback, makes the database and log
 * folders, writes a configuration with one setting per line and calls Launch, which waits until
 * every file is listed.
 */
#include "MiniDlnaServer.h"

#include "NetNamespace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

constexpr int Port = 8200;

} // namespace

bool TMiniDlnaServer::Installed() {
  return QFileInfo(Program()).isExecutable();
}

QString TMiniDlnaServer::Program() {
  return u"/usr/sbin/minidlnad"_s;
}

TMiniDlnaServer::TMiniDlnaServer(const QString &AMediaSource, int AReadyTimeoutMs)
    : TMediaServerProcess(u"minidlna"_s, AMediaSource) {
  if (!Prepared())
    return;
  // Done before the server starts, so the address it takes from the route and announces is
  // 127.0.0.1.
  if (const std::string error = RouteMulticastThroughLoopback(); !error.empty()) {
    Fail(QString::fromStdString(error));
    return;
  }
  if (!QDir().mkpath(Path(u"db"_s)) || !QDir().mkpath(Path(u"log"_s))) {
    Fail(u"cannot make its folders"_s);
    return;
  }
  QFile config(Path(u"minidlna.conf"_s));
  if (!config.open(QIODevice::WriteOnly)) {
    Fail(u"cannot write its configuration"_s);
    return;
  }
  // One setting a line: a line break in a path would start another setting.
  for (const QString &path : {MediaFolder(), Path(u"db"_s), Path(u"log"_s)}) {
    if (path.contains(u'\n') || path.contains(u'\r')) {
      Fail(u"a line break in the temporary folder's path"_s);
      return;
    }
  }
  config.write(u"port=%1\n"
               "network_interface=lo\n"
               "media_dir=%2\n"
               "db_dir=%3\n"
               "log_dir=%4\n"
               "inotify=no\n"
               "uuid=%5\n"
               "friendly_name=%6\n"_s.arg(Port)
                   .arg(MediaFolder(), Path(u"db"_s), Path(u"log"_s), QLatin1StringView(Uuid),
                        QLatin1StringView(FriendlyName))
                   .toUtf8());
  config.close();
  // -f points at the generated configuration and -P keeps the pid file in the temporary folder;
  // log/minidlna.log is passed so its tail is added to any error.
  Launch(Program(),
         {u"-S"_s, u"-R"_s, u"-f"_s, config.fileName(), u"-P"_s, Path(u"minidlna.pid"_s)},
         u"http://127.0.0.1:%1/rootDesc.xml"_s.arg(Port), {Path(u"log/minidlna.log"_s)},
         AReadyTimeoutMs);
}
