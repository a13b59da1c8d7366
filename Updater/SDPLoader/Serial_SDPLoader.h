#pragma once
// The serial download protocol over a serial port: raw 8N1 at 115200 bit/s;
// the report identifier of a packet does not travel over the line.

#include <memory>
#include <string>

#include "SDPLoader_Interface.h"

class Serial_SDPLoader : public SDPLoader_Interface {
 public:
  // A port that takes no byte for this long fails the write.
  static const unsigned WRITE_STALL_MS = 2000;
  // An answer over the line: the protocol's word and a status or data word.
  static const size_t ANSWER_LENGTH = 8;

  explicit Serial_SDPLoader(const char* port);
  ~Serial_SDPLoader() override;

  bool init() override;
  ssize_t writeData(const std::vector<uint8_t>& packet) override;
  ssize_t readData(std::vector<uint8_t>& response, unsigned timeoutMs) override;
  bool getDataFromBuffer(const std::vector<uint8_t>& response, unsigned index, unsigned& value) override;

 private:
  struct State;
  std::unique_ptr<State> state;
};
