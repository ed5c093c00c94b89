/*
 * Sends ContentDirectory Browse requests over SOAP and gathers the paged answers into one
 * TBrowseResult. BrowseContentDirectory first checks the description URL, the control URL
 * (resolved against it and kept to its host and port) and the service type. It then loops: each
 * pass builds a body with BrowseRequestBody, posts it with a fresh THttpClient, parses the
 * envelope with ReadBrowseAnswer and the DIDL-Lite with ReadAnswerDidl, and appends the page's
 * objects. One TObservationSink bounds the observations of the whole call. After the loop,
 * NoteForeignHosts and MarkDuplicates append to the same list through sinks of their own. Every
 * failure ends as text in Error, and Ok is derived from that last.
 */
#include "ContentDirectory.h"

#include "GrammarBasics.h"
#include "HttpClient.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The BrowseFlag element's text; it is also the action name shown in a fault's error message.
const char *FlagName(TBrowseFlag AFlag) {
  return AFlag == TBrowseFlag::Metadata ? "BrowseMetadata" : "BrowseDirectChildren";
}

// The service type goes into a header and a namespace: only the form UPnP
// gives it, bounded.
bool UsableServiceType(const QString &AType) {
  // Anchored at both ends, so any text around a well-formed type fails. For example,
  // "urn:schemas-upnp-org:service:ContentDirectory:1" matches with domain "schemas-upnp-org", type
  // "ContentDirectory" and version "1". The value later goes into the SOAPACTION header through
  // toLatin1.
  static const QRegularExpression form(
      u"^urn:[A-Za-z0-9.-]{1,64}:service:[A-Za-z0-9_-]{1,64}:[0-9]{1,4}$"_s);
  return form.match(AType).hasMatch();
}

QString HostAndPort(const QUrl &AUrl) {
  return AUrl.host() + u':' + QString::number(AUrl.port(80));
}

QByteArray HeaderValue(const QByteArray &AHead, const QByteArray &AName) {
  // Splits on '\n' only, and the trim drops the '\r' each line keeps. The first line whose name
  // before the first colon matches, ignoring case, wins. colon > 0 skips lines that begin with a
  // colon, and an absent header gives an empty array.
  for (const QByteArray &line : AHead.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.first(colon).trimmed().compare(AName, Qt::CaseInsensitive) == 0)
      return line.mid(colon + 1).trimmed();
  }
  return {};
}

// The ids in page order, one per line. Two pages with the same ids in the same order give the same
// signature, which is how a server that ignores StartingIndex is caught. An empty page gives an
// empty string.
QString PageSignature(const QList<TDidlObject> &AObjects) {
  QStringList ids;
  ids.reserve(AObjects.size());
  for (const TDidlObject &object : AObjects)
    ids << object.Id;
  return ids.join(u'\n');
}

// One observation per foreign host, not per resource. Only http URLs that name a host count, hosts
// are compared ignoring case, and ports are not compared. Its own sink bounds these notes apart
// from the main loop's.
void NoteForeignHosts(const QList<TDidlObject> &AObjects, const QUrl &ADevice,
                      QList<TDirObservation> &AObservations) {
  TObservationSink notes(AObservations);
  QSet<QString> seen;
  for (const TDidlObject &object : AObjects)
    for (const TDidlResource &res : object.Resources) {
      const QUrl url(res.Url.trimmed());
      if (url.scheme() != "http"_L1 || url.host().isEmpty() ||
          url.host().compare(ADevice.host(), Qt::CaseInsensitive) == 0)
        continue;
      if (seen.contains(url.host()))
        continue;
      seen.insert(url.host());
      notes.Add(TDirObservationKind::ForeignResourceHost,
                u"resource URL %1 names the host %2, the device is %3"_s.arg(
                    QuotedEcho(res.Url), QuotedEcho(url.host()), ADevice.host()),
                0, 0, object.Id);
    }
  notes.Close();
}

} // namespace

// Filter "*" asks for every property, and SortCriteria is left empty. The service type is escaped
// too, because it sits in a quoted attribute. The index and count are written as decimal text.
QByteArray BrowseRequestBody(const QString &AServiceType, const QString &AObjectId,
                             TBrowseFlag AFlag, qint64 AStartingIndex, qint64 ARequestedCount) {
  // toHtmlEscaped covers &, <, > and "; the id is element text, so that is enough.
  QByteArray body;
  body += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
          "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
          "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
          "<s:Body><u:Browse xmlns:u=\"";
  body += AServiceType.toHtmlEscaped().toUtf8();
  body += "\"><ObjectID>";
  body += AObjectId.toHtmlEscaped().toUtf8();
  body += "</ObjectID><BrowseFlag>";
  body += FlagName(AFlag);
  body += "</BrowseFlag><Filter>*</Filter><StartingIndex>";
  body += QByteArray::number(AStartingIndex);
  body += "</StartingIndex><RequestedCount>";
  body += QByteArray::number(ARequestedCount);
  body += "</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>\r\n";
  return body;
}

// One pass in listing order, so the first object holding a key is never marked; only later ones
// are. A refID is looked up first, against earlier refIDs and earlier ids; only when that finds
// nothing are the trimmed resource URLs tried. Example: A(id "1", res u), then B(id "2", refID
// "1") gives B.DuplicateOf "1"; C(id "3", res u) also gives "1".
void MarkDuplicates(QList<TDidlObject> &AObjects, QList<TDirObservation> &AObservations) {
  TObservationSink notes(AObservations);
  QHash<QString, QString> byRef; // refID (or an id others may refer to) -> first object's id
  QHash<QString, QString> byUrl; // resource URL -> first object's id
  for (TDidlObject &object : AObjects) {
    QString earlier;
    if (!object.RefId.isEmpty())
      earlier = byRef.value(object.RefId);
    for (const TDidlResource &res : std::as_const(object.Resources)) {
      if (!earlier.isEmpty())
        break;
      if (!res.Url.trimmed().isEmpty())
        earlier = byUrl.value(res.Url.trimmed());
    }
    // An earlier entry that carries the object's own id is not a repeat, so an object never points
    // at itself.
    if (!earlier.isEmpty() && earlier != object.Id) {
      object.DuplicateOf = earlier;
      notes.Add(TDirObservationKind::Duplicate,
                u"object %1 repeats object %2"_s.arg(QuotedEcho(object.Id), QuotedEcho(earlier)), 0,
                0, object.Id);
    }
    // Keys are registered after the check and only when new, so each key keeps the first object
    // that had it.
    if (!object.RefId.isEmpty() && !byRef.contains(object.RefId))
      byRef.insert(object.RefId, object.Id);
    if (!object.Id.isEmpty() && !byRef.contains(object.Id))
      byRef.insert(object.Id, object.Id);
    for (const TDidlResource &res : std::as_const(object.Resources))
      if (!res.Url.trimmed().isEmpty() && !byUrl.contains(res.Url.trimmed()))
        byUrl.insert(res.Url.trimmed(), object.Id);
  }
  notes.Close();
}

TBrowseResult BrowseContentDirectory(const TDirectoryService &AService, const QString &AObjectId,
                                     TBrowseFlag AFlag, const TBrowseOptions &AOptions) {
  TBrowseResult result;
  // StrictMode makes a description URL with characters outside the URL grammar invalid, so it is
  // refused here.
  const QUrl description(AService.DescriptionUrl, QUrl::StrictMode);
  if (!description.isValid() || description.scheme() != "http"_L1 || description.host().isEmpty()) {
    result.Error = u"The description URL %1 is not an http URL; nothing fetched"_s.arg(
        QuotedEcho(AService.DescriptionUrl));
    return result;
  }
  const QUrl controlGiven(AService.ControlUrl.trimmed(), QUrl::StrictMode);
  // A relative control URL such as "/ctl" takes the description's scheme, host and port; an
  // absolute one stays as given. Validity is checked on the given text, the scheme on the resolved
  // URL.
  const QUrl control = description.resolved(controlGiven);
  if (!controlGiven.isValid() || control.scheme() != "http"_L1) {
    result.Error = u"The control URL %1 is not an http URL; nothing fetched"_s.arg(
        QuotedEcho(AService.ControlUrl));
    return result;
  }
  // Both sides go through port(80), so an explicit ":80" equals no port at all.
  if (control.host().compare(description.host(), Qt::CaseInsensitive) != 0 ||
      control.port(80) != description.port(80)) {
    result.Error = u"The control URL %1 is not on the description's host %2; nothing fetched"_s.arg(
        QuotedEcho(AService.ControlUrl), HostAndPort(description));
    return result;
  }
  const QString serviceType = AService.ServiceType.trimmed();
  if (!UsableServiceType(serviceType)) {
    result.Error = u"The service type %1 is not a UPnP service type; nothing fetched"_s.arg(
        QuotedEcho(AService.ServiceType));
    return result;
  }
  const QString controlText = control.toString(QUrl::FullyEncoded);
  // The quoted "type#Browse" form, e.g. "urn:schemas-upnp-org:service:ContentDirectory:1#Browse"
  // inside double quotes.
  const QByteArray soapAction = '"' + serviceType.toLatin1() + "#Browse\"";
  // Floored at 1, so a zero or negative option still asks for rows and keeps at least one object.
  const qint64 pageSize = std::max(1, AOptions.PageSize);
  const qint64 maxItems = std::max<qint64>(1, AOptions.MaxItems);

  QElapsedTimer clock;
  clock.start();
  // A single sink for every page, so the per-kind bound covers the whole call.
  TObservationSink notes(result.Observations);
  QSet<QString> pagesSeen;
  qint64 start = 0;
  while (true) {
    // Checked before each page; during a request, the client watches the same flag.
    if (AOptions.Cancel && AOptions.Cancel->load()) {
      result.Error = u"Browse cancelled"_s;
      break;
    }
    // The deadline is shared by all pages. Each request gets only the time left as its own total
    // deadline, so a slow page shortens every later one.
    const qint64 remaining = AOptions.DeadlineMs - clock.elapsed();
    if (remaining <= 0) {
      result.Error = u"Browse not complete within its deadline of %1 ms"_s.arg(AOptions.DeadlineMs);
      break;
    }
    // Counts answers already read, so with MaxPages 1000 the 1001st request is never sent.
    if (result.Pages >= AOptions.MaxPages) {
      result.Capped = true;
      break;
    }
    // With PageSize 200, MaxItems 500 and 400 objects kept, this asks for 100. Metadata always
    // sends 0, and the floor keeps a DirectChildren count at least 1.
    const qint64 requested = std::min(pageSize, maxItems - result.Objects.size());
    const QByteArray body =
        BrowseRequestBody(serviceType, AObjectId, AFlag, start,
                          AFlag == TBrowseFlag::Metadata ? 0 : std::max<qint64>(1, requested));

    // A new client per page, so headers and bounds are set afresh for every request.
    THttpClient client({}, AOptions.ConnectTimeoutMs, AOptions.ReadTimeoutMs);
    client.AddHeader("Content-Type", "text/xml; charset=\"utf-8\"");
    client.AddHeader("SOAPACTION", soapAction);
    // A cut-off rather than a limit: the bytes up to it are kept and read.
    client.SetBodyCutOff(AOptions.MaxAnswerBytes);
    // A Browse page is a small answer: bounded by the call's deadline, not by a body rate.
    client.SetMinBodyRate(0);
    client.SetTotalDeadline(remaining);
    client.SetCancelFlag(AOptions.Cancel);
    // Keeps the body of an error status, since a SOAP fault normally arrives with one.
    client.SetBodyOnAnyStatus(true);
    QBuffer answerBytes;
    answerBytes.open(QIODevice::WriteOnly);
    const bool done = client.Post(controlText, body, answerBytes);
    // Recorded for every request sent, failed ones included, before any check can end the loop.
    result.RequestHeads << client.RequestHead();
    result.RequestBodies << body;
    // Only the first request's User-Agent is taken.
    if (result.UserAgent.isEmpty())
      result.UserAgent = QString::fromLatin1(HeaderValue(client.RequestHead(), "User-Agent"));
    ++result.Pages;

    const int status = client.StatusCode();
    TBrowseAnswer answer;
    // The envelope is parsed only when a status line came back with bytes; otherwise the answer
    // stays default-constructed.
    if (status != 0 && !answerBytes.data().isEmpty())
      answer = ReadBrowseAnswer(answerBytes.data());
    // Checked before the transport result, so a fault sent with an error status ends the call with
    // the fault's own message.
    if (answer.Fault) {
      result.Fault = answer.Fault;
      result.Error = u"%1 of %2 failed: %3"_s.arg(QLatin1StringView(FlagName(AFlag)),
                                                  QuotedEcho(AObjectId), answer.Fault->Message());
      break;
    }
    // An answer cut at its byte bound still lists the objects before the cut
    // (a server that sends everything at once, whatever was asked).
    const bool overBound = done && client.CutOff();
    if (!done) {
      // A 3xx leaves the request not done; its target is quoted in the error, not fetched.
      if (status >= 300 && status <= 399)
        result.Error =
            u"The control URL answered %1, a redirect to %2, which is not followed"_s.arg(
                client.StatusLine(), QuotedEcho(client.Header("Location")));
      else
        result.Error = u"Browse request failed: %1"_s.arg(client.ErrorMessage());
      break;
    }
    // Through the sink: its bound holds for the whole call, not per page.
    for (const TDirObservation &observation : std::as_const(answer.Observations))
      notes.Add(observation);
    // The loop ends here only when there is nothing to parse. A broken envelope that still yields
    // Result or BrokenResult is parsed first, and its error is set after its objects are kept.
    if (!answer.Ok && answer.Result.isEmpty() && answer.BrokenResult.isEmpty()) {
      result.Error = answer.Error;
      break;
    }
    TDidlDocument document = ReadAnswerDidl(answer);
    for (const TDirObservation &observation : std::as_const(document.Observations))
      notes.Add(observation);
    QList<TDidlObject> &page = document.Objects;
    // NumberReturned is compared with the objects actually parsed, not with what was requested.
    if (answer.NumberReturned && *answer.NumberReturned != page.size())
      notes.Add(TDirObservationKind::CountMismatch,
                u"page %1 states NumberReturned %2 but holds %3 objects"_s.arg(result.Pages)
                    .arg(*answer.NumberReturned)
                    .arg(page.size()));
    // Overwritten only when a page states it, so the last stated value is kept.
    if (answer.TotalMatches)
      result.TotalMatches = answer.TotalMatches;

    const QString signature = PageSignature(page);
    // An empty page is never counted as repeated, even though all empty pages share the empty
    // signature.
    const bool repeated = !page.isEmpty() && pagesSeen.contains(signature);
    if (repeated) {
      notes.Add(TDirObservationKind::RepeatedPage,
                u"page %1 (StartingIndex %2) lists the same %3 objects as an earlier page"_s
                    .arg(result.Pages)
                    .arg(start)
                    .arg(page.size()));
      // The server does not page: asking on would only repeat it.
      break;
    }
    pagesSeen.insert(signature);
    // With MaxItems 10000, 9950 kept and a page of 200, the page is cut to 50 and the result is
    // Capped.
    const qint64 room = maxItems - result.Objects.size();
    if (page.size() > room) {
      page.resize(room);
      result.Capped = true;
    }
    result.Objects += page;
    if (overBound) {
      result.Error =
          u"Browse answer cut off at its bound of %1 bytes; the %2 objects before the cut are kept"_s
              .arg(AOptions.MaxAnswerBytes)
              .arg(result.Objects.size());
      break;
    }
    // The page's objects are already kept. The envelope's error wins over the DIDL-Lite error when
    // both are present.
    if (!answer.Ok || !document.Error.isEmpty()) {
      result.Error = !answer.Ok ? answer.Error : document.Error;
      break;
    }
    // A Metadata Browse is always a single page.
    if (result.Capped || AFlag == TBrowseFlag::Metadata)
      break;
    // Reaching MaxItems exactly counts as capped only when the server stated more. With
    // TotalMatches 10000 and MaxItems 10000, Capped stays false.
    if (result.Objects.size() >= maxItems) {
      result.Capped = result.TotalMatches.value_or(0) > result.Objects.size();
      break;
    }
    // Advances by the objects parsed on this page, not by the count asked for, so a short page is
    // continued from where it stopped.
    start += document.Objects.size();
    if (page.isEmpty()) {
      if (result.TotalMatches && *result.TotalMatches > start)
        notes.Add(
            TDirObservationKind::CountMismatch,
            u"TotalMatches is %1 but the listing ended after %2 objects"_s.arg(*result.TotalMatches)
                .arg(start));
      break;
    }
    // Without TotalMatches, one page ends the listing. With TotalMatches 450 and PageSize 200,
    // pages start at 0, 200 and 400; start then reaches 450 and the loop stops.
    if (!result.TotalMatches || start >= *result.TotalMatches)
      break;
  }
  // Only an uncapped listing is compared, since a capped one holds fewer objects by design.
  if (AFlag == TBrowseFlag::DirectChildren && !result.Capped && result.TotalMatches &&
      result.Objects.size() > *result.TotalMatches)
    notes.Add(TDirObservationKind::CountMismatch,
              u"TotalMatches is %1 but the pages held %2 objects"_s.arg(*result.TotalMatches)
                  .arg(result.Objects.size()));
  // childCount is compared only with a complete listing: not capped and without an error.
  if (AFlag == TBrowseFlag::DirectChildren && AOptions.StatedChildCount && !result.Capped &&
      result.Error.isEmpty() && *AOptions.StatedChildCount != result.Objects.size())
    notes.Add(TDirObservationKind::CountMismatch,
              u"childCount of %1 is %2 but its listing held %3 objects"_s.arg(QuotedEcho(AObjectId))
                  .arg(*AOptions.StatedChildCount)
                  .arg(result.Objects.size()),
              0, 0, AObjectId);
  // Closing first puts this sink's overflow lines before the foreign-host and duplicate
  // observations, which come from sinks of their own.
  notes.Close();
  // Runs once over all pages, so each foreign host is noted once per call.
  NoteForeignHosts(result.Objects, description, result.Observations);
  MarkDuplicates(result.Objects, result.Observations);
  result.Ok = result.Error.isEmpty();
  return result;
}
