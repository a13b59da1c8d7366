// The framework's HTTP server with its default handler (a 12-byte reply),
// for the HTTP benchmark: listens on a loopback port and runs until its
// standard input closes.
//
//   http_bench_server PORT [MAX_CONNECTIONS]

#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "aKorvane2/vqnHTTPServer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: http_bench_server PORT [MAX_CONNECTIONS]\n");
    return 2;
  }
  const unsigned short port = static_cast<unsigned short>(atoi(argv[1]));
  const unsigned limit = argc > 2 ? static_cast<unsigned>(atoi(argv[2])) : 256;
  aIOLibRef lib = nullptr;
  if (aIO_GetLibRef(&lib, nullptr) != 0) return 1;
  {
    vqnHTTPServer server(lib, INADDR_LOOPBACK, port, limit);
    while (!server.port() && !server.failed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (server.failed()) return 1;
    printf("listening on %u\n", server.port());
    fflush(stdout);
    while (getchar() != EOF) {
    }
  }
  aIO_ReleaseLibRef(lib, nullptr);
  return 0;
}
