/*
 * Finds the first ContentDirectory service in a device description and its control URL. The reader
 * keeps a stack of open element names, gathers each element's text, and uses the parent name to
 * decide which device or service a field belongs to. Reading stops at the end tag of the first
 * service whose type has the ContentDirectory prefix. The control URL is then resolved against
 * URLBase, or against the description's own URL.
 */
#include "DirectoryService.h"

#include "GrammarBasics.h"
#include "XmlReading.h"

#include <QStringList>
#include <QUrl>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

TDirectoryServiceLookup ReadDirectoryService(const QByteArray &ADescription,
                                             const QString &ADescriptionUrl) {
  TDirectoryServiceLookup lookup;
  QXmlStreamReader reader(ADescription);
  PrepareReader(reader);
  QString urlBase;
  QStringList path; // local names of the open elements
  QString text;
  QString friendlyName; // of the innermost device read so far
  QString serviceType;  // of the open service
  QString controlUrl;
  bool found = false;
  // The loop ends as soon as a service is found, so a fault later in the document is never seen
  // and does not matter.
  while (!reader.atEnd() && !found) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::DTD) {
      RefuseDtd(reader);
      break;
    }
    if (token == QXmlStreamReader::StartElement) {
      path << reader.name().toString();
      text.clear();
      // Clears the previous service's fields, so a control URL from an earlier, non-matching
      // service cannot be reported for a later one.
      if (path.last() == "service"_L1) {
        serviceType.clear();
        controlUrl.clear();
      }
    } else if (token == QXmlStreamReader::Characters) {
      text += reader.text();
    } else if (token == QXmlStreamReader::EndElement) {
      const QString name = path.isEmpty() ? QString() : path.takeLast();
      const QString parent = path.isEmpty() ? QString() : path.last();
      // After takeLast a path size of 1 means URLBase sat directly under the root element, so a
      // URLBase nested deeper is ignored.
      if (name == "URLBase"_L1 && path.size() == 1)
        urlBase = text.trimmed();
      else if (name == "friendlyName"_L1 && parent == "device"_L1)
        friendlyName = text.trimmed();
      else if (name == "serviceType"_L1 && parent == "service"_L1)
        serviceType = text.trimmed();
      else if (name == "controlURL"_L1 && parent == "service"_L1)
        controlUrl = text.trimmed();
      else if (name == "service"_L1 &&
               serviceType.startsWith("urn:schemas-upnp-org:service:ContentDirectory:"_L1))
        found = true;
      // Clearing here keeps a parent's text to what follows its last child, such as whitespace,
      // which trimmed() then removes.
      text.clear();
    }
  }
  if (!found) {
    // A refused DTD also sets the reader's error, so that case is reported as not well-formed,
    // with its reason.
    lookup.Error = reader.hasError()
                       ? u"The description is not well-formed XML at "_s + WhereAndWhy(reader)
                       : u"The description lists no ContentDirectory service"_s;
    return lookup;
  }
  if (controlUrl.isEmpty()) {
    lookup.Error = u"The ContentDirectory service has no control URL"_s;
    return lookup;
  }
  // Relative URLs resolve against URLBase when the description gives one.
  const QUrl base(urlBase.isEmpty() ? ADescriptionUrl : urlBase, QUrl::StrictMode);
  TDirectoryService service;
  service.DescriptionUrl = ADescriptionUrl;
  service.ControlUrl =
      base.resolved(QUrl(controlUrl, QUrl::StrictMode)).toString(QUrl::FullyEncoded);
  service.ServiceType = serviceType;
  lookup.Service = service;
  lookup.FriendlyName = friendlyName;
  return lookup;
}
