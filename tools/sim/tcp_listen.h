// The listening socket and wake pipe of a simulated device's TCP end (its
// front end, or a relay in front of it).
#pragma once

#include <cstdint>
#include <string>

namespace korvsim {

// A socket listening on `address` (an IPv4 literal) and `port` (0: any free
// one), non-blocking and closed on exec; its bound port in *bound. Throws
// std::invalid_argument for an address that is not an IPv4 literal and
// std::system_error when the socket cannot be set up.
int listenOn(const std::string& address, uint16_t port, uint16_t* bound);

// A non-blocking pipe whose write end wakes the serving thread's poll().
// Throws std::system_error after closing `owner` (the listening socket made
// before it) when there is none.
void openWakePipe(int owner, int* readEnd, int* writeEnd);

}  // namespace korvsim
