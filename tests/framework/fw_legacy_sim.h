#pragma once
// A simulated module of the older protocol served on a loopback port, and
// a vqnQuel connected to it through a settings table.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "aKorvane2/aSettingFile.h"
#include "aKorvane2/vqnQuel.h"
#include "sim/legacy_module.h"
#include "sim/legacy_server.h"

class FwLegacyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, aIO_GetLibRef(&lib, nullptr));
    // A table without a file: the name names no file that exists.
    ASSERT_EQ(0, aSettingFile_Create(lib, "no-such-settings-file", &settings, nullptr));
    module = std::make_unique<korvsim::LegacyModule>(config);
    server = std::make_unique<korvsim::LegacyServer>(*module);
    setKey("linktype", "ip");
    setKey("ip_address", "127.0.0.1");
    setKey("ip_port", std::to_string(server->port()));
    setKey("timeout", "300");
  }
  void TearDown() override {
    quel.reset();
    server.reset();
    aSettingFile_Destroy(lib, settings, nullptr);
    aIO_ReleaseLibRef(lib, nullptr);
  }
  void setKey(const char* key, const std::string& value) {
    ASSERT_EQ(0, aSettingFile_SetKey(lib, settings, key, value.c_str(), nullptr));
  }
  // Starts the connection's link thread.
  void start() {
    quel = std::make_unique<vqnQuel>();
    ASSERT_EQ(aErrNone, quel->startLinkThread(settings));
  }
  // Posts a packet to the module.
  void send(const std::vector<uint8_t>& data, uint8_t address = 2) {
    quel->sendPacket(quel->createPacket(address, static_cast<uint8_t>(data.size()), data.data()));
  }
  // Waits until every byte the module put out so far was written to the
  // connection (a late reply released by the test reached the host).
  bool delivered() {
    return eventually([&] {
      if (!module->outputEmpty()) return false;
      return server->bytesDone() >= module->stats().bytesTaken;
    });
  }
  // Waits for a condition for at most 5 s on the monotonic clock.
  template <class F>
  static bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  korvsim::LegacyConfig config;
  aIOLibRef lib = nullptr;
  aSettingFileRef settings = nullptr;
  std::unique_ptr<korvsim::LegacyModule> module;
  std::unique_ptr<korvsim::LegacyServer> server;
  std::unique_ptr<vqnQuel> quel;
};
