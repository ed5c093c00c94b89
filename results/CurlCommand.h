#pragma once

// The shell command that sends one request of a run again with the curl
// program: the same method, request target, HTTP version and header fields
// in the same order, so that a server's developer can reproduce a verdict
// from a terminal. What the command prints is the response head.
//
// Every value is single-quoted for a POSIX shell ("'" as '\''); a byte that a
// terminal or a page would not show as itself (a control, DEL, anything
// beyond ASCII) is written as a printf octal escape outside the quotes, so
// that no text a server controls (a URL from its directory, a value it
// announced) can end the quoting, add a command, or hide in the page.

#include "ResultEvents.h"

#include <QByteArray>
#include <QString>

// The run's bounds, passed to curl so that the command ends as the request
// did when the server is silent; 0: not given.
struct TCurlBounds {
  int ConnectTimeoutMs = 0;
  int ReadTimeoutMs = 0;
};

// AText as one shell word: single-quoted, with the bytes described above as
// "$(printf '\NNN')" (a line feed stays inside the quotes). An empty text is ''.
QString ShellWord(const QByteArray &AText);

// The command for AExchange, one line; empty when the exchange holds no
// request head (it was never sent).
QString CurlCommand(const TExchangeEvent &AExchange, const TCurlBounds &ABounds = {});
