#pragma once

// The ContentDirectory's browse-level faults (--cd-fault NAME), one named
// switch per thing a server does wrong in its SOAP answers or its
// description. Faults about one item are track switches (SimTracks.h); the
// face itself is served by ServeDirectory (SimServices.h).

#include <bitset>
#include <cstddef>
#include <vector>

namespace ovsim {

enum class TDirectoryFault {
  bhLyingTotal,
  bhRepeatingPages,
  bhDoubleEscaped,
  bhXmlDeclaration,
  bhCdataResult,
  bhSortFault,
  bhRootMetadata500,
  bhUnquotedSoapAction,
  bhResultNotXml,
  bhControlRedirect,
  bhControlOffHost,
  // Bad input for the client's bounds and its XML reader.
  bhHugeAnswer,
  bhEndlessAnswer,
  bhTrickleAnswer,
  bhBillionLaughs,
  bhExternalEntity,
  bhDidlEntities,
  bhCount
};

struct TDirectoryFaultInfo {
  TDirectoryFault Fault;
  const char *Name;
  const char *Help;
};

// Every directory fault with its command-line name and a one-line description.
const std::vector<TDirectoryFaultInfo> &DirectoryFaultTable();

using TDirectoryFaults = std::bitset<static_cast<std::size_t>(TDirectoryFault::bhCount)>;

// Items in the answer of huge-answer.
constexpr int CHugeAnswerItems = 100000;

} // namespace ovsim
