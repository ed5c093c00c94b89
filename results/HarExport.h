#pragma once

// The requests of one run as an HTTP Archive (HAR 1.2), for the network panel
// of a browser and other tools that read it: one entry per exchange with its
// request and response heads, status and libcurl's timings. Bodies are not
// included (only their sizes). Each test that made requests is a page.

#include "RunModel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

struct THarCreator {
  QString Name;    // "ovseektest"
  QString Version; // "1.0.0"
};

// HAR's phases of one request in milliseconds, made from libcurl's cumulative
// times (each measured from the start of the request):
//   dns     = name lookup
//   connect = connect − name lookup
//   send    = pre-transfer − connect (protocol set-up and the request going out)
//   wait    = first byte − pre-transfer
//   receive = total − first byte
// blocked and ssl are −1 (not measured apart). A time libcurl did not reach
// (−1, e.g. no first byte) ends its phase at the next known time, so send,
// wait and receive are never negative and their sum with dns and connect is
// the total.
struct THarTimings {
  double Blocked = -1;
  double Dns = -1;
  double Connect = -1;
  double Send = 0;
  double Wait = 0;
  double Receive = 0;
  double Ssl = -1;

  double Sum() const; // the entry's "time": the phases that apply
};
THarTimings HarTimings(const TExchangeTimings &ATimings);

// The whole document: {"log": {...}}; a page per test that made requests
// ("test_2.1"); the log's comment says when the run was interrupted.
QJsonObject HarDocument(const TRunModel &ARun, const THarCreator &ACreator);
// The same as indented UTF-8 JSON, ready to be written to a .har file.
QByteArray HarExport(const TRunModel &ARun, const THarCreator &ACreator);
