// IPv4 address services: this host's address, name to address and address
// to name.

#include <netdb.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "../aIOInternal.h"
#include "aKorvane2/aStreamDevice.h"
#include "unix_aNet.h"

namespace {

// Answers three IPv4 questions through the system resolver: which address this host has, which
// address a name has, and which name an address has. Callers see addresses in host byte order; the
// conversion to and from network order happens next to the resolver calls. Each function checks
// ref first and reports through sResult, and nothing is kept between calls.
const uint32_t kLoopback = 0x7F000001;

}  // namespace

extern "C" int aIO_GetIP4Address(aIOLibRef ref, uint32_t* pAddress, aErr* pErr) {
  if (!sLibValid(ref) || !pAddress) return sResult(aErrParam, pErr);
  char name[256];
  if (gethostname(name, sizeof name) != 0) return sResult(aErrIO, pErr);
  name[sizeof name - 1] = '\0';

  // The reentrant form: several threads may ask at once.
  hostent entry;
  hostent* found = nullptr;
  int error = 0;
  std::vector<char> scratch(1024);
  int result;
  // ERANGE means that scratch is too small for the answer, so it doubles from 1024 bytes up to a
  // last try at 1 MiB. The address list found here points into scratch, which must therefore stay
  // untouched until the list has been read.
  while ((result = gethostbyname_r(name, &entry, scratch.data(), scratch.size(), &found, &error)) == ERANGE &&
         scratch.size() < (1u << 20))
    scratch.resize(scratch.size() * 2);
  if (result != 0 || !found || found->h_addrtype != AF_INET || found->h_length != 4 || !found->h_addr_list[0])
    return sResult(aErrIO, pErr);

  uint32_t chosen = kLoopback;
  // The first address that differs from kLoopback wins. If the list holds nothing else, chosen
  // keeps kLoopback and the call still succeeds.
  for (char** a = found->h_addr_list; *a; ++a) {
    in_addr address;
    memcpy(&address, *a, sizeof address);
    uint32_t host = ntohl(address.s_addr);
    if (host != kLoopback) {
      chosen = host;
      break;
    }
  }
  *pAddress = chosen;
  return sResult(aErrNone, pErr);
}

int aIO_GetNamedHostIP4Address(aIOLibRef ref, uint32_t& address, const vqnString& hostName, aErr* pErr) {
  if (!sLibValid(ref)) return sResult(aErrParam, pErr);
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int result = getaddrinfo(hostName.c_str(), nullptr, &hints, &found);
  if (result == EAI_NONAME || result == EAI_NODATA || result == EAI_ADDRFAMILY) return sResult(aErrNotFound, pErr);
  if (result != 0 || !found) return sResult(aErrAny, pErr);
  address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return sResult(aErrNone, pErr);
}

int aIO_GetIP4FQDomainName(aIOLibRef ref, vqnString& name, unsigned long address, aErr* pErr) {
  if (!sLibValid(ref)) return sResult(aErrParam, pErr);
  sockaddr_in socketAddress = sIP4Address(static_cast<uint32_t>(address), 0);
  char host[1025];
  // With flags 0 an address that has no name is no failure: host then receives its numeric text.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host, sizeof host, nullptr,
                  0, 0) != 0)
    return sResult(aErrAny, pErr);
  name = host;
  return sResult(aErrNone, pErr);
}
