#include "DirectoryWalk.h"

#include "HttpClient.h"

#include <QBuffer>
#include <QUrl>
#include <QXmlStreamReader>

#include <curl/curl.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int TimeoutMs = 5000;
constexpr qsizetype MaxAnswer = 8 * 1024 * 1024;
constexpr int MaxPages = 100;
// Two servers change their answers by User-Agent: one that names no client.
constexpr auto UserAgent = "DirectoryWalk/1.0 UPnP/1.0";

size_t Collect(char *AData, size_t ASize, size_t ACount, void *ATarget) {
  auto *target = static_cast<QByteArray *>(ATarget);
  const size_t bytes = ASize * ACount;
  if (target->size() + static_cast<qsizetype>(bytes) > MaxAnswer)
    return 0; // ends the transfer with an error
  target->append(AData, static_cast<qsizetype>(bytes));
  return bytes;
}

using TCurl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using TCurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// GET (empty ABody) or POST; true for a 200 answer, whose body is in AAnswer.
bool Exchange(const QString &AUrl, const QByteArray &ABody, const QList<QByteArray> &AHeaders,
              QByteArray *AAnswer, QString *AError) {
  THttpClient::GlobalInit();
  TCurl curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    *AError = u"cannot make a libcurl handle"_s;
    return false;
  }
  const QByteArray url = AUrl.toUtf8();
  curl_slist *raw = nullptr;
  for (const QByteArray &header : AHeaders)
    raw = curl_slist_append(raw, header.constData());
  const TCurlList headers(raw, &curl_slist_free_all);
  CURL *h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.constData());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, UserAgent);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(TimeoutMs));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, AAnswer);
  if (!ABody.isEmpty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, ABody.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(ABody.size()));
  }
  AAnswer->clear();
  const CURLcode result = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (result != CURLE_OK) {
    *AError = u"%1: %2"_s.arg(AUrl, QString::fromUtf8(curl_easy_strerror(result)));
    return false;
  }
  if (status != 200) {
    *AError =
        u"%1 answered %2: %3"_s.arg(AUrl).arg(status).arg(QString::fromUtf8(AAnswer->left(500)));
    return false;
  }
  return true;
}

QString XmlEscaped(const QString &AText) {
  return AText.toHtmlEscaped();
}

// Reads <res> (the reader on its start element) into the object.
void ReadResource(QXmlStreamReader &AReader, TDirectoryObject &AObject) {
  TDirectoryResource resource;
  for (const QXmlStreamAttribute &attribute : AReader.attributes())
    resource.Attributes.insert(attribute.name().toString(), attribute.value().toString());
  resource.Url = AReader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
  AObject.Resources.append(resource);
}

bool ParseDidl(const QString &ADidl, QList<TDirectoryObject> *AObjects, QString *AError) {
  QXmlStreamReader reader(ADidl);
  TDirectoryObject current;
  bool inObject = false;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      const auto name = reader.name();
      if (!inObject && (name == "item"_L1 || name == "container"_L1)) {
        current = TDirectoryObject();
        current.IsContainer = name == "container"_L1;
        current.Id = reader.attributes().value("id"_L1).toString();
        current.ParentId = reader.attributes().value("parentID"_L1).toString();
        inObject = true;
      } else if (inObject && name == "title"_L1) {
        current.Title = reader.readElementText(QXmlStreamReader::IncludeChildElements);
      } else if (inObject && name == "class"_L1) {
        current.Class = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
      } else if (inObject && name == "res"_L1) {
        ReadResource(reader, current);
      }
    } else if (reader.isEndElement() && inObject &&
               (reader.name() == "item"_L1 || reader.name() == "container"_L1)) {
      AObjects->append(current);
      inObject = false;
    }
  }
  // Undeclared prefixes occur in real answers; only structural errors count.
  if (reader.hasError() && reader.error() != QXmlStreamReader::CustomError &&
      !reader.errorString().contains("namespace"_L1, Qt::CaseInsensitive)) {
    *AError = u"DIDL-Lite does not parse at line %1, column %2: %3"_s.arg(reader.lineNumber())
                  .arg(reader.columnNumber())
                  .arg(reader.errorString());
    return false;
  }
  return true;
}

} // namespace

QString ContentDirectoryControlUrl(const QString &ADescriptionUrl, QString *AError) {
  QByteArray document;
  if (!Exchange(ADescriptionUrl, {}, {}, &document, AError))
    return {};
  QXmlStreamReader reader(document);
  QUrl base(ADescriptionUrl);
  QString serviceType;
  QString controlUrl;
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement())
      continue;
    if (reader.name() == "URLBase"_L1) {
      const QUrl urlBase(reader.readElementText().trimmed());
      if (urlBase.isValid() && !urlBase.isRelative())
        base = urlBase;
    } else if (reader.name() == "service"_L1) {
      serviceType.clear();
    } else if (reader.name() == "serviceType"_L1) {
      serviceType = reader.readElementText().trimmed();
    } else if (reader.name() == "controlURL"_L1 &&
               serviceType.startsWith("urn:schemas-upnp-org:service:ContentDirectory:"_L1) &&
               controlUrl.isEmpty()) {
      controlUrl = reader.readElementText().trimmed();
    }
  }
  if (controlUrl.isEmpty()) {
    *AError = u"%1 names no ContentDirectory control URL"_s.arg(ADescriptionUrl);
    return {};
  }
  return base.resolved(QUrl(controlUrl)).toString();
}

bool BrowsePage(const QString &AControlUrl, const QString &AObjectId, int AStart, int ACount,
                TBrowsePage *APage, QString *AError) {
  const QByteArray body = (u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
                           "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
                           "<ObjectID>%1</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
                           "<Filter>*</Filter><StartingIndex>%2</StartingIndex>"
                           "<RequestedCount>%3</RequestedCount><SortCriteria></SortCriteria>"
                           "</u:Browse></s:Body></s:Envelope>\n"_s)
                              .arg(XmlEscaped(AObjectId))
                              .arg(AStart)
                              .arg(ACount)
                              .toUtf8();
  QByteArray answer;
  if (!Exchange(AControlUrl, body,
                {"Content-Type: text/xml; charset=\"utf-8\"",
                 "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"",
                 "Expect:"},
                &answer, AError))
    return false;

  // The envelope holds the DIDL-Lite document as escaped text: reading the
  // envelope unescapes it once.
  QXmlStreamReader reader(answer);
  QString didl;
  bool haveResult = false;
  *APage = TBrowsePage();
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement())
      continue;
    if (reader.name() == "Result"_L1) {
      didl = reader.readElementText();
      haveResult = true;
    } else if (reader.name() == "NumberReturned"_L1) {
      APage->NumberReturned = reader.readElementText().trimmed().toInt();
    } else if (reader.name() == "TotalMatches"_L1) {
      APage->TotalMatches = reader.readElementText().trimmed().toInt();
    }
  }
  if (reader.hasError() || !haveResult) {
    *AError = u"the Browse answer of %1 for %2 holds no Result: %3"_s.arg(
        AControlUrl, AObjectId,
        reader.hasError() ? reader.errorString() : QString::fromUtf8(answer.left(500)));
    return false;
  }
  return ParseDidl(didl, &APage->Objects, AError);
}

bool BrowseChildren(const QString &AControlUrl, const QString &AObjectId,
                    QList<TDirectoryObject> *AChildren, QString *AError, int APageSize) {
  int start = 0;
  for (int page = 0; page < MaxPages; ++page) {
    TBrowsePage answer;
    if (!BrowsePage(AControlUrl, AObjectId, start, APageSize, &answer, AError))
      return false;
    AChildren->append(answer.Objects);
    start += static_cast<int>(answer.Objects.size());
    if (answer.Objects.isEmpty() || (answer.TotalMatches > 0 && start >= answer.TotalMatches))
      return true;
  }
  *AError = u"%1 still has children after %2 pages"_s.arg(AObjectId).arg(MaxPages);
  return false;
}

TDirectoryWalk WalkDirectory(const QString &AControlUrl, int AMaxContainers, int AMaxDepth) {
  TDirectoryWalk walk;
  struct TPending {
    QString Id;
    int Depth;
  };
  QList<TPending> pending{{u"0"_s, 0}};
  int browsed = 0;
  while (!pending.isEmpty()) {
    const TPending next = pending.takeLast();
    if (++browsed > AMaxContainers) {
      walk.Error = u"more than %1 containers"_s.arg(AMaxContainers);
      return walk;
    }
    QList<TDirectoryObject> children;
    if (!BrowseChildren(AControlUrl, next.Id, &children, &walk.Error))
      return walk;
    QList<TPending> below;
    for (const TDirectoryObject &child : children) {
      if (!child.IsContainer) {
        walk.Items.append(child);
        continue;
      }
      walk.Containers.append(child);
      // A server that lists a container as its own descendant would loop.
      if (next.Depth + 1 < AMaxDepth && child.Id != next.Id)
        below.append({child.Id, next.Depth + 1});
    }
    // Depth first, in the server's order.
    for (auto it = below.rbegin(); it != below.rend(); ++it)
      pending.append(*it);
  }
  return walk;
}
