#pragma once
// The four analog channels and the real-time clock that the two controller
// forms share (the 40-pin and the module-to-module form): widgets found by
// their object names, the display of a channel's value, the channel-3 value
// requests and the clock.

#include <QString>

#include <array>

#include "QuelForms/QuelFormCore.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;
class QWidget;

class QuelControllerAnalog {
 public:
  static constexpr int kChannels = 4;

  // Finds the channel widgets, clock label and value spin box under `form`.
  void bind(QWidget* form);
  // Common set-up, form signals blocked: labels "Analog k:", sliders
  // 0..33000, "Volts/Raw" unchecked, the spin box focused by click only, 2
  // decimals, 0..3.3, value 0.
  void setup();

  // Slider k and, for channels 0-2, the value label.
  void showChannel(const Quel_DataStore& record, int k);
  // The channel-3 spin box in the mode of its "Volts/Raw" box, unless the
  // user is editing it.
  void showSpinBox(const ChannelData_t& channel);
  // "Volts/Raw" of channel 3 clicked: decimals, range and value of the
  // cached channel in the new mode, the step left alone.
  void switchSpinBoxMode(const ChannelData_t& channel, bool raw);
  void showClock(const Quel_DataStore& record);

  // Requests. The spin box's value (after it gives up the focus) when channel
  // 3 is an output (`isOutput`), the slider's value when the cache reports an
  // output, the host's local time for the clock; each emits a copy even when
  // no field was set.
  // Channel 3's direction button: configuration and its flag.
  static void requestDirection(QuelFormCore& core, bool output);
  void requestSpinBoxValue(QuelFormCore& core, bool isOutput);
  void requestSliderValue(QuelFormCore& core);
  static void requestHostClock(QuelFormCore& core);

  QPushButton* button(int k) const { return buttons[k]; }
  QSlider* slider(int k) const { return sliders[k]; }
  QDoubleSpinBox* spinBox() const { return spin; }
  bool rawMode(int k) const;

 private:
  std::array<QPushButton*, kChannels> buttons{};
  std::array<QSlider*, kChannels> sliders{};
  std::array<QCheckBox*, kChannels> rawBoxes{};
  std::array<QLabel*, kChannels> names{};
  std::array<QLabel*, kChannels - 1> values{};
  QDoubleSpinBox* spin = nullptr;
  QLabel* clockLabel = nullptr;
};
