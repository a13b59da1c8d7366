// The kinds of entity a model can have (digital pins, rails, USB ports, ...)
// as option lists without counts; a model turns a kind into an entity table
// with its own number of entities, and of channels where options carry a
// channel subindex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/entity_table.h"

namespace korvsim {

// Subindex count of an option that is filled in per model (a USB block's or
// a multiplexer's channels).
constexpr uint16_t kChannels = 0xFFFF;

struct OptionSpec {
  uint8_t option;
  uint8_t width;  // 1, 2 or 4; 0 for a call
  uint8_t access;
  uint32_t defaultValue;
  AfterSetFn afterSet;
  uint16_t subindexCount;  // 0: none; kChannels: the model's channel count
  const char* name;
};

struct EntityKind {
  uint8_t command;
  const char* name;
  const OptionSpec* options;
  size_t count;
};

// Command codes of the entity kinds.
namespace cmd {
constexpr uint8_t kApp = 0x05;
constexpr uint8_t kMux = 0x06;
constexpr uint8_t kPointer = 0x07;
constexpr uint8_t kI2C = 0x08;  // raw bus transactions, not an entity table
constexpr uint8_t kServo = 0x0D;
constexpr uint8_t kSignal = 0x0E;
constexpr uint8_t kEqualizer = 0x0F;
constexpr uint8_t kUSB = 0x12;
constexpr uint8_t kAnalog = 0x1E;
constexpr uint8_t kDigital = 0x1F;
constexpr uint8_t kRail = 0x20;
constexpr uint8_t kTemperature = 0x21;
constexpr uint8_t kRelay = 0x22;
constexpr uint8_t kUART = 0x23;
constexpr uint8_t kPowerDelivery = 0x24;
constexpr uint8_t kPort = 0x25;
constexpr uint8_t kUSBSystem = 0x26;
constexpr uint8_t kStore = 0x4D;
constexpr uint8_t kTimer = 0x4F;
constexpr uint8_t kClock = 0x53;
}  // namespace cmd

const EntityKind& appKind();
const EntityKind& muxKind();
const EntityKind& pointerKind();
const EntityKind& servoKind();
const EntityKind& signalKind();
const EntityKind& equalizerKind();
const EntityKind& usbKind();
const EntityKind& analogKind();
const EntityKind& digitalKind();
const EntityKind& railKind();
const EntityKind& temperatureKind();
const EntityKind& relayKind();
const EntityKind& uartKind();
const EntityKind& powerDeliveryKind();
const EntityKind& portKind();
const EntityKind& usbSystemKind();
const EntityKind& storeKind();
const EntityKind& timerKind();
const EntityKind& clockKind();

// The table of `count` entities of a kind (indexes 0 .. count-1), options
// marked kChannels taking `channels` subindexes. The rows live as long as
// the program.
EntityTable makeEntityTable(const EntityKind& kind, uint8_t count, uint16_t channels = 0);

}  // namespace korvsim
