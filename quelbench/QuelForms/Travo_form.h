#pragma once
// The form of the USB-C switch (model 21): system panel, the common port's
// controls (VBUS, data pairs, CC and SBU lines, cable flip, alternate mode),
// the mux (output enable, channel, Default or Split routing), the USB 2.0 and
// 3.0 equalizers, a value label and a sparkline for every measured voltage
// and current, and four plot windows that a click on a sparkline opens.
// Every edit leaves as one edited copy of the last sample; the words and
// their two firmware layouts are in TravoControlWords.h.

#include <QWidget>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "QuelForm_Interface.h"
#include "QuelForms/QuelFormCore.h"
#include "QuelForms/TravoControlWords.h"
#include "Quel_DataStore.h"

class MultiVoltage_PlotWindow;
class QCustomPlot;
class QMouseEvent;

namespace Ui {
class Travo_form;
}

class Travo_form : public QWidget, public QuelForm_Interface, public TravoControlWords {
  Q_OBJECT

 public:
  // Limits of the VBUS windows: the volts axis of the voltage window, the
  // amps axis of every window (and both axes of the current window).
  static constexpr double V_MIN_AXIS = -0.5;
  static constexpr double V_MAX_AXIS = 20.5;
  static constexpr double I_MIN_AXIS = -5.2;
  static constexpr double I_MAX_AXIS = 5.2;
  // Seconds a sparkline shows.
  static constexpr double SPARKLINE_SECONDS = 32.0;

  explicit Travo_form(QWidget* parent = nullptr);
  ~Travo_form() override;

  void updateGUI(Quel_DataStore* data) override;
  QWidget* getWidget() override { return this; }

 signals:
  void sig_quelUpdate(Quel_DataStore data);
  // Declared for the main window's wiring; this form never emits them.
  void sig_UpdateQuel();
  void sig_logStartLogging(Quel_DataStore data, std::string fileName);
  void sig_logStopLogging(Quel_DataStore data);
  void sig_messageForwarder(QString text);

 public slots:
  void _slot_sigForwarder(Quel_DataStore data) { emit sig_quelUpdate(data); }
  // Opens the plot window of the sparkline that was pressed.
  void handleSparkLineClicked(QMouseEvent* event);

 private slots:
  void on_portGroupBox_clicked(bool checked);
  void on_vbusEnableCheckBox_clicked(bool checked);
  void on_kacEnableCheckBox_clicked(bool checked);
  void on_dataGroupBox_clicked(bool checked);
  void on_usb2ADataEnableCheckBox_clicked(bool checked);
  void on_usb2BDataEnableCheckBox_clicked(bool checked);
  void on_ss1enableCheckBox_clicked(bool checked);
  void on_ss2enableCheckBox_clicked(bool checked);
  void on_usbPDGroupBox_clicked(bool checked);
  void on_cc1EnableCheckBox_clicked(bool checked);
  void on_cc2EnableCheckBox_clicked(bool checked);
  void on_cc1InjectEnableCheckBox_clicked(bool checked);
  void on_cc2InjectEnableCheckBox_clicked(bool checked);
  void on_sbuEnableCheckBox_clicked(bool checked);
  void on_cableFlipGroupBox_clicked(bool checked);
  void on_ccFlipEnableStateCheckBox_clicked(bool checked);
  void on_ssFlipEnableStateCheckBox_clicked(bool checked);
  void on_sbuFlipEnableCheckBox_clicked(bool checked);
  void on_usb2FlipEnableCheckBox_clicked(bool checked);

  void on_muxGroupBox_clicked(bool checked);
  void on_channelSelect_currentIndexChanged(int index);
  void on_muxConfigurationSelect_currentIndexChanged(int index);
  void on_checkbox_splitVBUS_Ch0_clicked(bool checked) { _routeVbus(0, checked); }
  void on_checkbox_splitVBUS_Ch1_clicked(bool checked) { _routeVbus(1, checked); }
  void on_checkbox_splitVBUS_Ch2_clicked(bool checked) { _routeVbus(2, checked); }
  void on_checkbox_splitVBUS_Ch3_clicked(bool checked) { _routeVbus(3, checked); }
  void on_splitUSB2AChannelSelect_currentIndexChanged(int index) { _route(SPLIT_USB2A, index); }
  void on_splitUSB2BChannelSelect_currentIndexChanged(int index) { _route(SPLIT_USB2B, index); }
  void on_splitUSB3AChannelSelect_currentIndexChanged(int index) { _route(SPLIT_USB3A, index); }
  void on_splitUSB3BChannelSelect_currentIndexChanged(int index) { _route(SPLIT_USB3B, index); }
  void on_splitCC1ChannelSelect_currentIndexChanged(int index) { _route(SPLIT_CC1, index); }
  void on_splitCC2ChannelSelect_currentIndexChanged(int index) { _route(SPLIT_CC2, index); }
  void on_splitSBUChannelSelect_currentIndexChanged(int index) { _route(SPLIT_SBU, index); }

  void on_comboBox_AltModeConfig_currentIndexChanged(int index);
  void on_comboBox_EqTransmitterConfig_2p0_currentIndexChanged(int index);
  void on_comboBox_EqMuxReceiverConfig_2p0_currentIndexChanged(int index);
  void on_comboBox_EqTransmitterConfig_3p0_currentIndexChanged(int index);
  void on_comboBox_EqComReceiverConfig_3p0_currentIndexChanged(int index);
  void on_comboBox_EqMuxReceiverConfig_3p0_currentIndexChanged(int index);

 private:
  enum Window { VBUS_VOLTAGE_WINDOW, VBUS_CURRENT_WINDOW, CC_CURRENT_WINDOW, CC_VOLTAGE_WINDOW, WINDOWS };

  void setupGraphs();
  void setupVoltageSparkline(QCustomPlot* plot, float max);
  void setupCurrentSparkline(QCustomPlot* plot, float max);
  void _feedPlots(const Quel_DataStore& record);

  void _showMux(const Quel_DataStore& record);
  void _showUSB(const Quel_DataStore& record, bool configurable);
  // "USB2 Flip": off in the earlier layout, else following "Cable Flip".
  void _showUsb2FlipGate(bool currentLayout);
  void _showEqualizers(const Quel_DataStore& record, const Quel_DataStore& shown, bool redraw);
  void _setConfigurable(bool configurable);

  // The members of "Power" (with "KAC" only outside the Split configuration),
  // and the other groups' members, enabled again after their group box
  // unchecked and disabled them.
  void _enablePower();
  void _enableData();  // HSA, HSB, SS1, SS2
  void _enableCC();    // CC1, CC2
  void _enableAll(std::initializer_list<QWidget*> widgets);
  // The request of a port-mode control: `control`'s bits set or cleared in
  // the cached word, in the layout of the cached firmware.
  void _editPortMode(Control control, bool checked, const char* debugText);
  void _route(SplitGroup group, int index);
  void _routeVbus(int channel, bool checked);
  // The 8-bit record field of a selector, set to the index.
  void _selectByte(uint8_t Quel_DataStore::*field, int index);

  Ui::Travo_form* ui;
  QuelFormCore core{this};
  MultiVoltage_PlotWindow* windows[WINDOWS] = {};  // Qt children of the form
  bool firstUpdateDone = false;
  bool wasConfigurable = false;  // the port-state gate of the last sample
};
