#pragma once

// Helpers shared by the discovery tests: waiting with the event loop running,
// server entries as the search builds them, and a scripted SSDP responder for
// answers the simulated server never gives.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUdpSocket>

#include <functional>
#include <memory>
#include <vector>

class TCannedHttpServer;
class TSimServer;
struct TUPnPDevice;

// Processes events until APredicate holds or AMsecs have passed; the predicate's last value.
bool WaitUntil(const std::function<bool()> &APredicate, int AMsecs);

// "127.0.6.N": this program's addresses.
QString Addr(int ALast);

// The entry the search builds for a server, with description ADescription and
// description document on AHost.
QString Entry(const QString &ADescription, const QString &AHost);

// How often AServer was asked for its description document.
int DescriptionFetches(const TSimServer &AServer);

// Datagrams sent from one address.
struct TSourcedAnswers {
  QString From; // a local address ("127.0.6.N"); empty: the group socket's own
  QList<QByteArray> Answers;
};

// Joins the SSDP group on loopback and answers every M-SEARCH with the given
// datagrams, in order, from 127.0.0.1:1900 (or, per source, from a socket of
// its own on that source's address). Lives on the main thread: the search must
// run on another one while the main thread processes events.
class TScriptedResponder : public QObject {
public:
  explicit TScriptedResponder(QList<QByteArray> AAnswers);
  explicit TScriptedResponder(QList<TSourcedAnswers> ASources);
  bool IsListening() const { return FListening; }
  int SearchesSeen() const { return FSearches; }

private:
  void Answer();

  QUdpSocket FSocket;
  QList<TSourcedAnswers> FSources;
  std::vector<std::unique_ptr<QUdpSocket>> FSourceSockets; // one per source
  bool FListening = false;
  int FSearches = 0;
};

// Listens on AAddress:APort and never answers: connections complete in its
// backlog and then hear nothing. For locations that hang.
class THangingListener {
public:
  THangingListener(const QString &AAddress, int APort);
  ~THangingListener();
  THangingListener(const THangingListener &) = delete;
  THangingListener &operator=(const THangingListener &) = delete;
  bool IsListening() const { return FSocket >= 0; }

private:
  int FSocket = -1;
};

// An SSDP answer with the given head lines after the status line.
QByteArray SsdpAnswer(const QList<QByteArray> &AHeaderLines,
                      const QByteArray &AStatusLine = "HTTP/1.1 200 OK");

// Three media servers that are no Orvane servers, each a canned description
// document and a scripted search answer sent from its own address: one
// MediaServer:1 with relative service URLs, one MediaServer:2 (its answer names
// version 2) with a URLBase, and one whose LOCATION names 0.0.0.0. On
// 127.0.6.AFirst to AFirst+2.
class TCannedMediaServers {
public:
  explicit TCannedMediaServers(int AFirst);
  ~TCannedMediaServers();
  TCannedMediaServers(const TCannedMediaServers &) = delete;
  TCannedMediaServers &operator=(const TCannedMediaServers &) = delete;

  bool IsReady() const;
  // What a search reads from them, sorted by DocumentUrl.
  QList<TUPnPDevice> Expected() const;

private:
  int FFirst;
  std::vector<std::unique_ptr<TCannedHttpServer>> FServers;
  std::unique_ptr<TScriptedResponder> FResponder;
};

// ADevices sorted by DocumentUrl (a search gives them in the order they answered).
QList<TUPnPDevice> SortedByUrl(QList<TUPnPDevice> ADevices);
