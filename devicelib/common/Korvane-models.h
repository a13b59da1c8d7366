#pragma once
// Device model classes: one Module per device model whose public members are
// the model's entities, element i of an array bound to entity index i. The
// constructors bind every member and send nothing; connecting is the
// caller's next step. Objects may be deleted through a Module pointer.

#include <stddef.h>
#include <stdint.h>

#include "Korvane-PreRelease.h"
#include "Korvane-core.h"
#include "Korvane-entity.h"

// 40-pin controller modules.
class a40PinModule : public Tessivar::Korvane::Module {
 public:
  a40PinModule(uint8_t address, bool bAutoNetworking, uint8_t model);

  Tessivar::Korvane::AnalogClass analog[4];
  Tessivar::Korvane::AppClass app[4];
  Tessivar::Korvane::ClockClass clock;
  Tessivar::Korvane::DigitalClass digital[15];
  Tessivar::Korvane::I2CClass i2c[2];
  Tessivar::Korvane::PointerClass pointer[4];
  Tessivar::Korvane::RCServoClass servo[8];
  Tessivar::Korvane::StoreClass store[3];
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::TimerClass timer[8];
};

class aPirrel : public a40PinModule {
 public:
  explicit aPirrel(uint8_t address = 2, bool bAutoNetworking = true, uint8_t model = 4);
};

class aWirrel : public a40PinModule {
 public:
  explicit aWirrel(uint8_t address = 2, bool bAutoNetworking = true, uint8_t model = 5);
};

// Module-to-module controllers: the 40-pin set plus signal generators.
class aZorQuelModule : public Tessivar::Korvane::Module {
 public:
  aZorQuelModule(uint8_t address, bool bAutoNetworking, uint8_t model);

  Tessivar::Korvane::AnalogClass analog[4];
  Tessivar::Korvane::AppClass app[4];
  Tessivar::Korvane::ClockClass clock;
  Tessivar::Korvane::DigitalClass digital[15];
  Tessivar::Korvane::I2CClass i2c[2];
  Tessivar::Korvane::PointerClass pointer[4];
  Tessivar::Korvane::RCServoClass servo[8];
  Tessivar::Korvane::SignalClass signal[5];
  Tessivar::Korvane::StoreClass store[3];
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::TimerClass timer[8];
};

class aZorwe : public aZorQuelModule {
 public:
  explicit aZorwe(uint8_t address = 4, bool bAutoNetworking = true, uint8_t model = 15);
};

class aZorvu : public aZorQuelModule {
 public:
  explicit aZorvu(uint8_t address = 4, bool bAutoNetworking = true, uint8_t model = 16);
};

// Digital I/O and serial module.
class aZorlan : public Tessivar::Korvane::Module {
 public:
  explicit aZorlan(uint8_t address = 8, bool bAutoNetworking = true, uint8_t model = 13);

  Tessivar::Korvane::AppClass app[4];
  Tessivar::Korvane::DigitalClass digital[8];
  Tessivar::Korvane::I2CClass i2c;
  Tessivar::Korvane::UARTClass uart[4];
  Tessivar::Korvane::PointerClass pointer[4];
  Tessivar::Korvane::RailClass rail[3];
  Tessivar::Korvane::RCServoClass servo[8];
  Tessivar::Korvane::SignalClass signal[5];
  Tessivar::Korvane::StoreClass store[2];
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::TemperatureClass temperature;
  Tessivar::Korvane::TimerClass timer[8];
  Tessivar::Korvane::USBClass usb;
};

// Power module.
class aZorpa1 : public Tessivar::Korvane::Module {
 public:
  explicit aZorpa1(uint8_t address = 6, bool bAutoNetworking = true, uint8_t model = 14);

  Tessivar::Korvane::AppClass app[4];
  Tessivar::Korvane::DigitalClass digital[2];
  Tessivar::Korvane::I2CClass i2c;
  Tessivar::Korvane::PointerClass pointer[4];
  Tessivar::Korvane::RailClass rail[2];
  Tessivar::Korvane::StoreClass store[2];
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::TemperatureClass temperature;
  Tessivar::Korvane::TimerClass timer[8];
};

// Relay module.
class aZorkal : public Tessivar::Korvane::Module {
 public:
  explicit aZorkal(uint8_t address = 12, bool bAutoNetworking = true, uint8_t model = 18);

  Tessivar::Korvane::AppClass app[4];
  Tessivar::Korvane::DigitalClass digital[4];
  Tessivar::Korvane::I2CClass i2c;
  Tessivar::Korvane::PointerClass pointer[4];
  Tessivar::Korvane::RelayClass relay[4];
  Tessivar::Korvane::StoreClass store[2];
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::TimerClass timer[8];
};

// The two data-acquisition modules share one shape; only the model number
// tells them apart.
class aZordi1 : public Tessivar::Korvane::Module {
 public:
  explicit aZordi1(uint8_t address = 10, bool bAutoNetworking = true, uint8_t model = 20);

  Tessivar::Korvane::AnalogClass analog[18];
  Tessivar::Korvane::AppClass app[4];
  Tessivar::Korvane::DigitalClass digital[2];
  Tessivar::Korvane::I2CClass i2c;
  Tessivar::Korvane::PointerClass pointer[4];
  Tessivar::Korvane::StoreClass store[2];
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::TimerClass timer[8];
};

class aZordi2 : public Tessivar::Korvane::Module {
 public:
  explicit aZordi2(uint8_t address = 10, bool bAutoNetworking = true, uint8_t model = 22);

  Tessivar::Korvane::AnalogClass analog[18];
  Tessivar::Korvane::AppClass app[4];
  Tessivar::Korvane::DigitalClass digital[2];
  Tessivar::Korvane::I2CClass i2c;
  Tessivar::Korvane::PointerClass pointer[4];
  Tessivar::Korvane::StoreClass store[2];
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::TimerClass timer[8];
};

// USB-C switch.
class aTravo : public Tessivar::Korvane::Module {
 public:
  // Positions in `equalizer`.
  static const uint8_t equalizer2p0 = 0;
  static const uint8_t equalizer3p0 = 1;
  // Channel subindex of EqualizerClass::setReceiverConfig and getReceiverConfig.
  enum EQUALIZER_CHANNELS { BOTH = 0, MUX = 1, COMMON = 2 };

  explicit aTravo(uint8_t address = 6, bool bAutoNetworking = true, uint8_t model = 21);

  Tessivar::Korvane::AppClass app[4];
  Tessivar::Korvane::MuxClass mux;
  Tessivar::Korvane::PointerClass pointer[4];
  Tessivar::Korvane::StoreClass store[2];
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::TimerClass timer[8];
  Tessivar::Korvane::USBClass usb;
  Tessivar::Korvane::EqualizerClass equalizer[2];
};

// Electronic load.
class aZorbel1 : public Tessivar::Korvane::Module {
 public:
  explicit aZorbel1(uint8_t address = 14, bool bAutoNetworking = true, uint8_t model = 23);

  Tessivar::Korvane::AppClass app[4];
  Tessivar::Korvane::DigitalClass digital[4];
  Tessivar::Korvane::I2CClass i2c;
  Tessivar::Korvane::PointerClass pointer[4];
  Tessivar::Korvane::RailClass rail[1];
  Tessivar::Korvane::StoreClass store[2];
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::TemperatureClass temperature;
  Tessivar::Korvane::TimerClass timer[8];
};

// The USB-C hub's USB block: the system USB entity and its seven ports. The
// owning model binds both (it has no init of its own).
class HubClass : public Tessivar::Korvane::USBSystemClass {
 public:
  Tessivar::Korvane::PortClass port[7];
};

// Programmable USB-C hub.
class aOvra9 : public Tessivar::Korvane::Module {
 public:
  explicit aOvra9(uint8_t address = 6, bool bAutoNetworking = true, uint8_t model = 24);

  Tessivar::Korvane::AppClass app[4];
  Tessivar::Korvane::PointerClass pointer[4];
  Tessivar::Korvane::StoreClass store[2];
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::TemperatureClass temperature;
  Tessivar::Korvane::TimerClass timer[8];
  HubClass hub;
  Tessivar::Korvane::PowerDeliveryClass pd[7];
  Tessivar::Korvane::RailClass rail[7];
};

// Custom test fixture: a controller wired to a device under test. Its nested
// classes name the fixture's functions and map them onto plain entities;
// their own entity part stays unbound.
class aVsk9Fennick : public Tessivar::Korvane::Module {
 public:
  // The device under test: input voltage (analog 0), ID voltage (analog 1)
  // and four DIP switches (digital 16-19, reported inverted).
  class DUTClass : public Tessivar::Korvane::EntityClass {
   public:
    void init(Tessivar::Korvane::Module* pModule, uint8_t index);
    aErr getInputVoltage(int32_t* voltage);
    aErr setIDVoltage(int32_t voltage);
    aErr getIDVoltage(int32_t* voltage);
    // 1 when the switch's pin reads 0; reported even when the read fails.
    aErr getDIPSwitchState(uint8_t n, uint8_t* state);

   private:
    Tessivar::Korvane::AnalogClass m_inputVoltage;
    Tessivar::Korvane::AnalogClass m_idVoltage;
    Tessivar::Korvane::DigitalClass m_dipSwitch[4];
  };

  // Button n: its command bytes live in store 0, slot n; pressing runs
  // application 0 with the value n.
  class ButtonClass : public Tessivar::Korvane::EntityClass {
   public:
    ButtonClass();
    void init(Tessivar::Korvane::Module* pModule, uint8_t index);
    aErr setCommand(const uint8_t* data, size_t length);
    aErr getCommand(uint8_t* buffer, size_t* length, size_t bufferLength);
    aErr getCommandLength(size_t* length);
    aErr sendCommand();

   private:
    uint8_t m_slot;
    Tessivar::Korvane::StoreClass m_store;
    Tessivar::Korvane::AppClass m_app;
  };

  // LED n on digital 6 + n, active low.
  class LEDClass : public Tessivar::Korvane::EntityClass {
   public:
    void init(Tessivar::Korvane::Module* pModule, uint8_t index);
    aErr setState(uint8_t on);
    // Reports on (1) when the pin reads 0, and when the read fails.
    aErr getState(uint8_t* on);

   private:
    Tessivar::Korvane::DigitalClass m_pin;
  };

  // The engine files the fixture under its own model number; the module
  // itself matches any model.
  explicit aVsk9Fennick(uint8_t address = 2, bool bAutoNetworking = true);

  DUTClass DUT;
  ButtonClass button[4];
  LEDClass LED[2];
  Tessivar::Korvane::DigitalClass digital[6];
  Tessivar::Korvane::SystemClass system;
  Tessivar::Korvane::TimerClass timer[8];
};
