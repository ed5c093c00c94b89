#pragma once

#include <string>
#include <vector>

// Moves the calling process into a private network namespace of its own, with
// only a loopback interface that is up and multicast-capable. Must be called
// before any thread is started. As root only the network namespace is made;
// otherwise a user namespace that maps the caller to root comes first.
// Returns an empty string on success, else the reason.
std::string EnterPrivateNetworkNamespace();

// EnterPrivateNetworkNamespace succeeded in this process: changing routes and
// interfaces, and starting servers that announce themselves by multicast,
// touch nothing outside it.
bool InPrivateNetworkNamespace();

// Network set-up inside the private namespace, through iproute2's "ip" (the
// calling process is root there). Each returns an empty string on success,
// else the reason; each refuses outside a private namespace, and each may be
// called again (it then changes nothing).
//
// Multicast leaves through the loopback interface with source 127.0.0.1 (a
// server that reads its own address from the route announces it then).
std::string RouteMulticastThroughLoopback();
// A veth pair ANAME/APEER, both up, ANAME multicast-capable with the address
// AAddress/32 and no IPv6 address: some servers refuse the loopback interface,
// and an IPv6 link-local address still in duplicate detection makes others
// fail to bind.
std::string AddVethInterface(const std::string &AName, const std::string &APeer,
                             const std::string &AAddress);
