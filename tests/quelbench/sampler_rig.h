#pragma once
// A sampler driven directly on the test's thread: a simulated device served
// over loopback TCP, a connected model object, an engine whose sampler is
// called with the device's current record, and what the engine emitted.
// Requests are read back from the simulator's log as hex strings of their
// data bytes (command, option, index, then any subindex and value).

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuelEngine.h"
#include "Quel_DataStore.h"
#include "sim/entity_kinds.h"
#include "sim/simulated_device.h"
#include "support/sim_link.h"

class QuelSamplerProbe {
 public:
  template <typename M>
  static void sample(QuelEngine& engine, M* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base) {
    engine._sampleDevice(model, current, requested, base);
  }
  static std::optional<size_t> toBytes(QuelEngine& engine, const std::string& text, uint8_t* buffer,
                                       size_t capacity) {
    return engine._convertStringToCharArray(text, buffer, capacity);
  }
  static void forgetFirmwareMessage() { QuelEngine::travoFirmwareMessageSent = false; }
  static std::string toText(QuelEngine& engine, const uint8_t* data, size_t length) {
    return engine._convertCharArrayToString(data, length);
  }

  // The engine's table, passes and discovery, driven on the test's thread.
  static KV_Struct_t* addEntry(QuelEngine& engine, uint32_t serial, int model, uint32_t parent = 0) {
    KV_Struct_t* entry = engine._newEntry(serial, model, parent);
    engine._CreateQuel(entry);
    engine._addDevice(serial, entry);
    return entry;
  }
  static KV_Struct_t* entry(QuelEngine& engine, uint32_t serial) { return engine._find(serial); }
  static void samplePass(QuelEngine& engine) { engine._slot_sampleQuels(); }
  // What the TCP/IP scanner found last; USB enumeration finds nothing here.
  static void setTcpipFound(QuelEngine& engine, std::vector<linkSpec> found) {
    engine.tcpipDiscoveryEnable = true;
    engine.tcpipFound = std::move(found);
  }
  static void discoveryPass(QuelEngine& engine) { engine._slot_discoverDevices(); }
  static void discoverIndirectly(QuelEngine& engine, uint32_t serial) { engine._discoverIndirectly(serial); }
};

namespace sampler_test {

using korvsim::packVersion;
namespace cmd = korvsim::cmd;
constexpr uint8_t kSys = 0x03;
constexpr uint8_t kRefused = 2;  // a device's refusal: counted, never reconnects

inline void ensureApp() {
  static int argc = 1;
  static char name[] = "quel_sampler_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  quel_registerMetaTypes();
}

using support::hex;

// Expected requests.
inline std::string get(uint8_t command, uint8_t option, int index) {
  return hex({command, static_cast<uint8_t>(option | 0x40), static_cast<uint8_t>(index | 0x20)});
}
inline std::string getSub(uint8_t command, uint8_t option, int index, int sub) {
  return hex({command, static_cast<uint8_t>(option | 0x40), static_cast<uint8_t>(index | 0x20),
              static_cast<uint8_t>(sub)});
}
inline std::vector<uint8_t> bigEndian(uint32_t v, int width) {
  std::vector<uint8_t> b;
  for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
inline std::string set(uint8_t command, uint8_t option, int index, uint32_t v, int width = 1) {
  std::vector<uint8_t> b = {command, static_cast<uint8_t>(option | 0x80), static_cast<uint8_t>(index | 0x20)};
  for (uint8_t x : bigEndian(v, width)) b.push_back(x);
  return hex(b);
}
inline std::string setSub(uint8_t command, uint8_t option, int index, int sub, uint32_t v, int width = 1) {
  std::vector<uint8_t> b = {command, static_cast<uint8_t>(option | 0x80), static_cast<uint8_t>(index | 0x20),
                            static_cast<uint8_t>(sub)};
  for (uint8_t x : bigEndian(v, width)) b.push_back(x);
  return hex(b);
}
inline std::string call(uint8_t command, uint8_t option, int index) {
  return hex({command, static_cast<uint8_t>(option | 0x80), static_cast<uint8_t>(index | 0x20)});
}

using Requests = std::vector<std::string>;
inline Requests& operator+=(Requests& a, const Requests& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The common tail: LED, input voltage, model, module, software offset,
// hardware offset (when read), router, version (while requested).
inline Requests systemTail(bool hardwareOffset, bool version) {
  Requests r = {get(kSys, 0x04, 0), get(kSys, 0x0C, 0), get(kSys, 0x08, 0), get(kSys, 0x01, 0),
                get(kSys, 0x0F, 0)};
  if (hardwareOffset) r.push_back(get(kSys, 0x0D, 0));
  r.push_back(get(kSys, 0x02, 0));
  if (version) r.push_back(get(kSys, 0x07, 0));
  return r;
}

// Where a simulated device served on loopback TCP is reached.
inline linkSpec loopbackSpec(const korvsim::SimulatedDevice& sim, uint32_t serial, uint8_t model) {
  return support::loopbackSpec(serial, model, sim.port());
}

template <typename M>
class Bench {
 public:
  Bench(uint8_t model, uint32_t serial, uint32_t version = packVersion(2, 3, 4))
      : sim(config(model, serial, version)) {
    ensureApp();
    connected = module.connectFromSpec(loopbackSpec(sim, serial, model)) == aErrNone;
    current.serialNumber = serial;
    current.model = model;
    QObject::connect(&engine, &QuelEngine::sig_guiSampleReady, [this](Quel_DataStore d) { samples.push_back(d); });
    QObject::connect(&engine, &QuelEngine::sig_messageForwarder, [this](QString s) { messages.push_back(s); });
  }
  ~Bench() { module.disconnect(); }

  korvsim::Device& device() { return sim.device(); }

  // One sampler call; a request is compared with `base`, or with the
  // current record as it stands before the call.
  void run(const Quel_DataStore* requested = nullptr, const Quel_DataStore* base = nullptr) {
    device().log().clear();
    samples.clear();
    messages.clear();
    Quel_DataStore before = base ? *base : current;
    Quel_DataStore request = requested ? *requested : Quel_DataStore();
    QuelSamplerProbe::sample(engine, &module, &current, requested ? &request : nullptr,
                             requested ? &before : nullptr);
  }

  // The entity requests sent to the device in the last call, in order.
  Requests requests() const {
    Requests r;
    const uint8_t address = sim_address();
    for (const korvsim::LoggedFrame& f : const_cast<korvsim::SimulatedDevice&>(sim).device().log().frames(
             korvsim::Direction::Received)) {
      if (f.address() != address || f.dataLength() < 3) continue;
      const int kind = f.data(1) & 0xC0;
      if ((kind != 0x40 && kind != 0x80) || !(f.data(2) & 0x20)) continue;
      r.push_back(hex(std::vector<uint8_t>(f.bytes.begin() + 2, f.bytes.end())));
    }
    return r;
  }

  // The lines the error counter reported, without the model and serial.
  std::vector<std::string> errorTexts() const {
    std::vector<std::string> texts;
    for (const QString& m : messages) {
      const int at = m.indexOf(" CMD: ");
      if (at >= 0) texts.push_back(m.mid(at + 6).toStdString());
    }
    return texts;
  }

  korvsim::SimulatedDevice sim;
  M module;
  QuelEngine engine;
  Quel_DataStore current;
  std::vector<Quel_DataStore> samples;
  std::vector<QString> messages;
  bool connected = false;

 private:
  static korvsim::DeviceConfig config(uint8_t model, uint32_t serial, uint32_t version) {
    korvsim::DeviceConfig c;
    c.serial = serial;
    c.model = model;
    c.version = version;
    return c;
  }
  uint8_t sim_address() const { return const_cast<korvsim::SimulatedDevice&>(sim).device().moduleAddress(); }
};

}  // namespace sampler_test
