// Stand-alone simulated boot loader, for trying the updater's recovery by
// hand:
//
//   bootsim lpc       an LPC17xx serial boot loader
//   bootsim imx       an i.MX boot ROM (serial download protocol)
//
// Prints the terminal path to open on the first line and serves until it is
// interrupted or stdin closes.

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "imx_sdp_sim.h"
#include "lpc_isp_sim.h"

namespace {

template <typename Sim>
int Serve() {
  Sim sim;
  if (sim.path().empty()) {
    fprintf(stderr, "bootsim: no pseudo-terminal\n");
    return 1;
  }
  printf("%s\n", sim.path().c_str());
  fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "lpc") == 0) return Serve<bootsim::LpcIspSim>();
  if (argc == 2 && strcmp(argv[1], "imx") == 0) return Serve<bootsim::ImxSdpSim>();
  fprintf(stderr, "usage: bootsim lpc|imx\n");
  return 2;
}
