// Stand-alone simulated LPC17xx boot loader: prints the terminal path to open
// on the first line and serves until it is interrupted or stdin closes.

#include <stdio.h>
#include <unistd.h>

#include "lpc_isp_sim.h"

int main() {
  bootsim::LpcIspSim sim;
  if (sim.path().empty()) {
    fprintf(stderr, "lpc-isp-sim: no pseudo-terminal\n");
    return 1;
  }
  printf("%s\n", sim.path().c_str());
  fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  return 0;
}
