/*
 * Starts gerbera for a test in steps: base preparation, a veth interface pair, a home folder and a
 * written configuration, then Launch. Each step that fails calls Fail with a reason and returns,
 * so later steps run only when earlier ones succeeded. The configuration takes its name, UDN and
 * home folder from the class constants and Path. These are HTML-escaped so characters such as < or
 * & keep the XML well formed.
 */
#include "GerberaServer.h"

#include "NetNamespace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

constexpr int Port = 49200;
constexpr auto Interface = "v0";
constexpr auto Peer = "v1";

} // namespace

bool TGerberaServer::Installed() {
  return QFileInfo(Program()).isExecutable();
}

QString TGerberaServer::Program() {
  return u"/usr/bin/gerbera"_s;
}

TGerberaServer::TGerberaServer(const QString &AMediaSource, int AReadyTimeoutMs)
    : TMediaServerProcess(u"gerbera"_s, AMediaSource) {
  if (!Prepared())
    return;
  // AddVethInterface returns an empty string on success and an error text otherwise.
  if (const std::string error = AddVethInterface(Interface, Peer, Address); !error.empty()) {
    Fail(QString::fromStdString(error));
    return;
  }
  if (!QDir().mkpath(Path(u"home"_s))) {
    Fail(u"cannot make its home folder"_s);
    return;
  }
  QFile config(Path(u"config.xml"_s));
  if (!config.open(QIODevice::WriteOnly)) {
    Fail(u"cannot write its configuration"_s);
    return;
  }
  // Debian's default configuration, cut to what a test needs: the web
  // interface, online content and transcoding off, the built-in layout and
  // the mappings of media types to UPnP classes.
  config.write(uR"(<?xml version="1.0" encoding="UTF-8"?>
<config version="2" xmlns="http://mediatomb.cc/config/2">
  <server>
    <ui enabled="no"/>
    <name>%1</name>
    <udn>%2</udn>
    <home>%3</home>
    <webroot>/usr/share/gerbera/web</webroot>
    <alive>1800</alive>
    <storage>
      <sqlite3 enabled="yes"><database-file>gerbera.db</database-file></sqlite3>
    </storage>
  </server>
  <import hidden-files="no">
    <scripting script-charset="UTF-8">
      <virtual-layout type="builtin"/>
    </scripting>
    <mappings>
      <mimetype-upnpclass>
        <map from="audio/*" to="object.item.audioItem.musicTrack"/>
        <map from="video/*" to="object.item.videoItem"/>
        <map from="image/*" to="object.item.imageItem"/>
        <map from="application/ogg" to="object.item.audioItem.musicTrack"/>
      </mimetype-upnpclass>
      <mimetype-contenttype>
        <treat mimetype="audio/mpeg" as="mp3"/>
        <treat mimetype="application/ogg" as="ogg"/>
        <treat mimetype="audio/ogg" as="ogg"/>
        <treat mimetype="audio/x-flac" as="flac"/>
        <treat mimetype="audio/flac" as="flac"/>
        <treat mimetype="video/mp4" as="mp4"/>
        <treat mimetype="audio/mp4" as="mp4"/>
      </mimetype-contenttype>
    </mappings>
    <online-content>
      <YouTube enabled="no"/>
    </online-content>
  </import>
  <transcoding enabled="no"/>
</config>
)"_s.arg(QString::fromLatin1(FriendlyName).toHtmlEscaped(),
         QString::fromLatin1(Udn).toHtmlEscaped(), Path(u"home"_s).toHtmlEscaped())
                   .toUtf8());
  // Closed before Launch so the whole configuration is on disk when gerbera reads it.
  config.close();
  // Gerbera runs on interface v0 and port 49200, imports MediaFolder at start and logs to
  // gerbera.log; the description URL built from the same address and port is passed to Launch.
  Launch(Program(),
         {u"--config"_s, config.fileName(), u"--interface"_s, QString::fromLatin1(Interface),
          u"--port"_s, QString::number(Port), u"--add"_s, MediaFolder(), u"--logfile"_s,
          Path(u"gerbera.log"_s)},
         u"http://%1:%2/description.xml"_s.arg(QLatin1StringView(Address)).arg(Port),
         {Path(u"gerbera.log"_s)}, AReadyTimeoutMs);
}
