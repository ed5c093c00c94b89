/*
 * Runs nginx on one address and port 8080, serving a single media file from a temporary folder.
 * Each constructor writes that file, either whole content or a sparse file with blocks, then Start
 * writes a foreground, single-process configuration, launches nginx and polls with TCP connects
 * until it accepts. FError holds the first problem and FReady the outcome; the destructor
 * terminates nginx and kills it after 5 s.
 */
#include "NginxServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString NginxPath = u"/usr/sbin/nginx"_s;
constexpr quint16 Port = 8080;

// One plain connect, closed at once; a malformed address or a refused connection gives false.
bool Accepts(const QString &AAddress) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Port);
  const bool valid = ::inet_pton(AF_INET, AAddress.toLatin1().constData(), &address.sin_addr) == 1;
  const bool connected =
      valid && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

} // namespace

TNginxServer::TNginxServer(const QString &AAddress, const QByteArray &AContent)
    : FAddress(AAddress) {
  if (!FDir.isValid() || !QDir(FDir.path()).mkpath(u"www/Music"_s)) {
    FError = u"cannot make the server's folder"_s;
    return;
  }
  QFile media(MediaPath());
  if (!media.open(QIODevice::WriteOnly) || media.write(AContent) != AContent.size()) {
    FError = u"cannot write the served file: "_s + media.errorString();
    return;
  }
  media.close();
  Start();
}

TNginxServer::TNginxServer(const QString &AAddress, qint64 ASize,
                           const QList<QPair<qint64, QByteArray>> &ABlocks)
    : FAddress(AAddress) {
  if (!FDir.isValid() || !QDir(FDir.path()).mkpath(u"www/Music"_s)) {
    FError = u"cannot make the server's folder"_s;
    return;
  }
  QFile media(MediaPath());
  // resize extends the empty file to ASize without writing data, so unwritten ranges can stay
  // holes that read as zeros.
  if (!media.open(QIODevice::WriteOnly) || !media.resize(ASize)) {
    FError = u"cannot make the sparse file: "_s + media.errorString();
    return;
  }
  for (const auto &[offset, bytes] : ABlocks) {
    // Each block must lie wholly inside ASize: a 10-byte block at offset 95 of a 100-byte file is
    // rejected, since 95 + 10 > 100.
    if (offset < 0 || offset + bytes.size() > ASize || !media.seek(offset) ||
        media.write(bytes) != bytes.size()) {
      FError = u"cannot write a block at %1 into the sparse file"_s.arg(offset);
      return;
    }
  }
  media.close();
  Start();
}

TNginxServer::~TNginxServer() {
  // Nothing to stop when a constructor failed before Start or nginx has already ended.
  if (FProcess.state() == QProcess::NotRunning)
    return;
  FProcess.terminate();
  if (!FProcess.waitForFinished(5000)) {
    FProcess.kill();
    FProcess.waitForFinished(5000);
  }
}

bool TNginxServer::Installed() {
  return QFileInfo(NginxPath).isExecutable();
}

QString TNginxServer::MediaUrl() const {
  // The URL has no extension; the location in Start maps it to the .mp3 file, which also gives the
  // audio/mpeg type.
  return u"http://%1:%2/Music/F1001"_s.arg(FAddress).arg(Port);
}

QString TNginxServer::MediaPath() const {
  return FDir.path() + u"/www/Music/F1001.mp3"_s;
}

void TNginxServer::Start() {
  const QString root = FDir.path();
  // Every temp path of the configuration points here, so nginx creates nothing outside the
  // temporary folder.
  QDir(root).mkpath(u"temp"_s);
  QFile config(root + u"/nginx.conf"_s);
  if (!config.open(QIODevice::WriteOnly)) {
    FError = u"cannot write the configuration"_s;
    return;
  }
  const QByteArray r = root.toUtf8();
  const QByteArray temp = r + "/temp";
  // daemon off and master_process off keep nginx as the single direct child, so terminate and kill
  // reach the process that serves.
  config.write("daemon off;\nmaster_process off;\nworker_processes 1;\n"
               "pid " +
               r + "/nginx.pid;\nerror_log " + r +
               "/error.log;\n"
               "events { worker_connections 64; }\n"
               "http {\n"
               " access_log off;\n"
               " client_body_temp_path " +
               temp +
               ";\n"
               " proxy_temp_path " +
               temp +
               ";\n"
               " fastcgi_temp_path " +
               temp +
               ";\n"
               " uwsgi_temp_path " +
               temp +
               ";\n"
               " scgi_temp_path " +
               temp +
               ";\n"
               " types { audio/mpeg mp3; }\n"
               " server {\n"
               "  listen " +
               FAddress.toLatin1() + ':' + QByteArray::number(Port) +
               ";\n"
               "  root " +
               r +
               "/www;\n"
               "  location /Music/F1001 { try_files /Music/F1001.mp3 =404; }\n"
               " }\n"
               "}\n");
  config.close();
  FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // -e sets the error log nginx uses while starting, before it has read error_log from the
  // configuration.
  FProcess.start(NginxPath, {u"-p"_s, root, u"-c"_s, root + u"/nginx.conf"_s, u"-e"_s,
                             root + u"/error.log"_s});
  if (!FProcess.waitForStarted(5000)) {
    FError = u"nginx does not start: "_s + FProcess.errorString();
    return;
  }
  // At most 100 tries 50 ms apart, about 5 s plus connect time; the loop ends early when nginx
  // exits.
  for (int i = 0; i < 100 && !FReady; ++i) {
    FReady = Accepts(FAddress);
    if (!FReady) {
      if (FProcess.state() == QProcess::NotRunning)
        break;
      QThread::msleep(50);
    }
  }
  if (!FReady) {
    QFile log(root + u"/error.log"_s);
    FError = u"nginx does not accept connections on %1:%2"_s.arg(FAddress).arg(Port);
    // At most the first 2000 bytes of the error log are added to the error.
    if (log.open(QIODevice::ReadOnly))
      FError += u": "_s + QString::fromLocal8Bit(log.read(2000));
  }
}
