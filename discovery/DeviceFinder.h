#pragma once

// TDeviceFinder: finds UPnP devices of one type on the local network.
//
// FindByType blocks while it searches and then returns one complete collection:
// it sends an SSDP M-SEARCH for the type (twice, a few hundred ms apart) from
// every interface that is up and multicast-capable, collects the unicast
// answers for a fixed window, then fetches every answering location's device
// description (in parallel, within a fixed budget) and reads the device element
// of that type (in any version): its names, UDN and ContentDirectory service.
//
// Everything that arrives from the network is untrusted: malformed or oversized
// answers are ignored, the number of distinct locations is capped, only "http"
// locations are fetched, bodies are capped and every fetch is bounded in time.
// Nothing here is fatal; a search that can do nothing returns an empty list.
//
// No answering address can starve the others: the caps are shared fairly
// among the addresses that answered (a new address displaces the surplus of
// the one with the most locations), and the fetches are scheduled round robin
// across addresses, the addresses with fewer locations first in each round,
// with a share of the parallel fetches per address. A real server behind a
// flood of bogus or hanging locations is therefore fetched within the budget.
//
// Widget-free; needs no event loop of the caller: it runs a local one while it
// listens. On a thread that has windows that loop would serve them too, so a
// program with a user interface calls it from a worker thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class TUPnP_XmlStream;

// A service of a device, its URLs resolved (against the description's URLBase,
// else the description's own URL). A URL that does not resolve to an absolute
// "http" URL with a host, or is too long, is left empty.
struct TUPnPService {
  QString ServiceType{};
  QString ControlUrl{};
  QString ScpdUrl{};

  bool operator==(const TUPnPService &) const = default;
};

// One device that answered the search: a plain value.
struct TUPnPDevice {
  // The device's modelName and modelDescription, entities decoded, otherwise
  // exactly as written (not trimmed).
  QString ModelName;
  QString Description;
  // The URL of the device's description document (the LOCATION it announced,
  // a host 0.0.0.0 replaced by the answering address); empty when that
  // document could not be read.
  QString DocumentUrl;
  // The device element's deviceType (its version may differ from the one
  // searched for), friendlyName and UDN, entities decoded.
  QString DeviceType{};
  QString FriendlyName{};
  QString Udn{};
  // The device's first ContentDirectory service; empty fields when it has none.
  TUPnPService ContentDirectory{};

  // False for a device listed from its answer alone (its document was not read).
  bool DescriptionRead() const { return !DocumentUrl.isEmpty(); }
  bool operator==(const TUPnPDevice &) const = default;
};

// True when two UPnP types ("urn:DOMAIN:device:NAME:VERSION") name the same
// type in any version: equal up to the last ':', and both versions a number.
bool SameTypeAnyVersion(QByteArrayView AType, QByteArrayView AOther);

// How a search went, beside the devices it found.
struct TSearchCounts {
  int Locations = 0; // distinct locations kept for fetching
  int Dropped = 0;   // answers with a new location that the caps turned away (or displaced)
  int Unread = 0;    // kept locations whose document was not read (error, time-out, budget)
};

class TDeviceFinder {
public:
  struct TSettings {
    int SearchWindowMs = 3000;      // how long answers are collected, from the first send
    int ResendDelayMs = 300;        // the second M-SEARCH follows the first after this
    int MaxLocations = 256;         // distinct locations kept, shared fairly among addresses
    int MaxLocationsPerSender = 32; // the same, per answering address
    int FetchBudgetMs = 2500;       // all description fetches together
    int ConnectTimeoutMs = 1000;    // per fetch
    int ReadTimeoutMs = 1500;       // per fetch
    int MaxParallelFetches = 16;
    qint64 MaxDescriptionSize = 1024 * 1024;
  };

  TDeviceFinder() = default;
  explicit TDeviceFinder(const TSettings &ASettings) : FSettings(ASettings) {}

  // Checked while a search runs (another thread may set it): the search then
  // ends soon with the devices read so far (none while it is still listening).
  void SetCancelFlag(const std::atomic<bool> *AFlag) { FCancel = AFlag; }

  // Called on a fetch worker before each location is fetched (diagnostics and
  // tests). Whatever it throws is caught there: that location counts as unreadable.
  void SetBeforeFetch(std::function<void(const QString &ALocation)> AHook) {
    FBeforeFetch = std::move(AHook);
  }

  // Searches for devices of type AType (e.g. "urn:schemas-upnp-org:device:MediaServer:1"),
  // root or embedded, in any version of that type (an answer or a description
  // may name "...:MediaServer:2"), and returns them in the order their answers arrived.
  // A location whose document cannot be read (no answer, an error status, too
  // large, or not fetched within the budget) still yields a device when its
  // answer's SERVER header names the product ("OS/1.0 UPnP/1.0 Product/1.0"):
  // ModelName is that product, Description and DocumentUrl are empty.
  // ACounts, when given, receives how the search went.
  QList<TUPnPDevice> FindByType(const QString &AType, TSearchCounts *ACounts = nullptr) const;

  const TSettings &Settings() const { return FSettings; }

private:
  TSettings FSettings;
  const std::atomic<bool> *FCancel = nullptr;
  std::function<void(const QString &)> FBeforeFetch;
};

// Reads the device element of type AType in any version (the root device or an
// embedded one) out of a device description document into ADevice: its type,
// names, UDN and ContentDirectory service, whose URLs are resolved against the
// document's URLBase or else ADevice.DocumentUrl (which is left alone; a
// URLBase on host 0.0.0.0 takes DocumentUrl's host). False when the document
// holds no device of that type.
bool ReadDeviceDescription(TUPnP_XmlStream &AStream, const QByteArray &AType, TUPnPDevice &ADevice);

// Fetches the device description at ALocation (an http URL; ASettings' time-outs
// and size bound) and reads its device of type AType in any version, as a
// search does for each answer. Empty, with AError saying why, when the
// document cannot be read or holds no such device.
std::optional<TUPnPDevice> ReadDeviceAt(const QString &ALocation, const QByteArray &AType,
                                        const TDeviceFinder::TSettings &ASettings,
                                        const std::atomic<bool> *ACancel, QString &AError);

// What one SSDP search answer says about a device.
struct TSsdpAnswer {
  // The LOCATION: an absolute "http" URL with a host, of bounded length.
  QString Location;
  // The product named by the answer's SERVER header ("OS/1.0 UPnP/1.0 Product/1.0"),
  // empty when it names none.
  QString ServerProduct;
};

// Reads one datagram that arrived for a search for devices of type AType. Empty
// when it is no "HTTP/1.x 200" answer, answers for another type (another
// version of AType is the same type), or announces no location worth fetching.
std::optional<TSsdpAnswer> ParseSsdpAnswer(const QByteArray &ADatagram, const QByteArray &AType);
