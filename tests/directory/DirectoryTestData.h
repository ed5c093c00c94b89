/*
 * Builds the bytes a ContentDirectory would answer with, so that each test states only what
 * differs. Item markup is joined between the DIDL-Lite open and close tags, which declare the
 * default, dc, upnp and dlna namespaces. Envelope places that document as text inside a SOAP
 * BrowseResponse. Fault builds a SOAP fault that carries a UPnP error code instead of a result.
 * The typical chain is Item, then Didl, then Envelope. The arguments are inserted as given: only
 * Envelope escapes its DIDL argument, and only when CDATA is not asked for.
 */
#pragma once

// DIDL-Lite documents and SOAP envelopes for the directory tests: built here
// once, so that each case says only what differs.

#include <QByteArray>
#include <QString>

namespace dirtest {

// Item writes dc:title and upnp:class, so these prefixes must stay declared here; removing one
// would make every built document use an undeclared prefix.
inline const QString DidlOpen =
    QStringLiteral("<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                   "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                   "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
                   "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">");
// Used only by Didl, to close the DidlOpen element around any body.
inline const QString DidlClose = QStringLiteral("</DIDL-Lite>");

// One music item with one http-get resource on AHost.
inline QString Item(const QString &AId, const QString &ATitle,
                    const QString &AHost = QStringLiteral("127.0.31.1:8200")) {
  // %1 appears twice, so the id is both the item id and the resource file name: Item("5", "A")
  // gives id="5" and a resource URL ending in /MediaItems/5.mp3. The title is inserted unescaped,
  // so callers pass text that is already valid XML.
  return QStringLiteral(
             "<item id=\"%1\" parentID=\"64\" restricted=\"1\">"
             "<dc:title>%2</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
             "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01\" "
             "size=\"1000\" duration=\"0:00:10.000\">http://%3/MediaItems/%1.mp3</res>"
             "</item>")
      .arg(AId, ATitle, AHost);
}

// An empty ABody gives a DIDL-Lite document with no objects.
inline QString Didl(const QString &ABody) {
  return DidlOpen + ABody + DidlClose;
}

// A Browse answer with the DIDL-Lite text escaped into Result, as most servers send it.
inline QByteArray Envelope(const QString &ADidl, qint64 ANumberReturned, qint64 ATotalMatches,
                           bool ACdata = false) {
  // toHtmlEscaped turns <, >, & and " into entities, so the DIDL travels as the character content
  // of Result. The CDATA form keeps the markup raw inside a CDATA section instead.
  const QString result =
      ACdata ? QStringLiteral("<![CDATA[") + ADidl + QStringLiteral("]]>") : ADidl.toHtmlEscaped();
  // NumberReturned and TotalMatches are written as given and need not agree with the DIDL. For
  // example, Envelope(Didl(Item("1", "A")), 1, 5) states 5 matches while carrying one item.
  // UpdateID is always 7.
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
             "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
             "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
             "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
             "<Result>%1</Result><NumberReturned>%2</NumberReturned>"
             "<TotalMatches>%3</TotalMatches><UpdateID>7</UpdateID>"
             "</u:BrowseResponse></s:Body></s:Envelope>\r\n")
      .arg(result)
      .arg(ANumberReturned)
      .arg(ATotalMatches)
      .toUtf8();
}

// The code is written as a decimal number and ADescription is inserted unescaped. Fault(701, "No
// such object") gives errorCode 701 inside a UPnPError detail, wrapped in an s:Client fault.
inline QByteArray Fault(int ACode, const QByteArray &ADescription) {
  return "<?xml version=\"1.0\"?>\r\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
         "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
         "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
         QByteArray::number(ACode) + "</errorCode><errorDescription>" + ADescription +
         "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>\r\n";
}

} // namespace dirtest
