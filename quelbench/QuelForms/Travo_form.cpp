/*
 * Shows the samples of a USB-C switch and turns the user's edits into requests. A sample enters
 * through updateGUI, which redraws the mux, USB and equalizer sections where they differ from the
 * record shown, then feeds the sparklines and plot windows. An edit goes the other way, from a
 * slot to core.request; port-mode edits pass through _editPortMode, which picks the bits by the
 * firmware's layout. The port state decides whether the alternate-mode and equalizer selectors can
 * be used. The constructor has to build the plot windows before the first sample, because
 * _feedPlots uses them unchecked.
 */
#include "QuelForms/Travo_form.h"

#include <QColor>
#include <QDebug>
#include <QMouseEvent>
#include <QSignalBlocker>

#include <vector>

#include "QuelForms/MultiVoltage_PlotWindow.h"
#include "QuelForms/QuelSparkline.h"
#include "QuelTables.h"
#include "qcustomplot.h"
#include "ui_Travo_form.h"

namespace {

// Upper ends of the sparkline ranges, in volts and amps; the current plots mirror theirs below
// zero.
constexpr float kVoltageSparklineMax = 21.5f;
constexpr float kCCCurrentSparklineMax = 1.2f;
constexpr float kVbusCurrentSparklineMax = 5.1f;

// "%.3f" of a micro-unit reading in units, divided in single precision.
QString reading(int32_t micro, char unit) {
  return QString::asprintf("%.3f%c", static_cast<double>(static_cast<float>(micro) / 1000000.0f), unit);
}

// Divides in single precision like the text does, so a plotted point and the figure beside it come
// from the same value.
double units(int32_t micro) { return static_cast<double>(static_cast<float>(micro) / 1000000.0f); }

// Earlier items go first, so that an item's index is its position in `items`; samples and requests
// carry that index as the setting's value.
void fillSelector(QComboBox* box, const QStringList& items) {
  box->clear();
  box->addItems(items);
  box->setCurrentIndex(0);
}

}  // namespace

Travo_form::Travo_form(QWidget* parent) : QWidget(parent), ui(new Ui::Travo_form) {
  // Has to come first, as it creates the widgets used below. It also connects the on_ slots by
  // widget and signal name, so renaming a widget without its slot breaks the link at run time, not
  // at compile time.
  ui->setupUi(this);
  setupGraphs();
  core.installPanel(this, &Travo_form::_slot_sigForwarder);
  ui->cc1InjectEnableCheckBox->hide();
  ui->cc2InjectEnableCheckBox->hide();
  fillSelector(ui->comboBox_EqTransmitterConfig_3p0, EQ_TRANSMITTER_3P0_NAMES);
  fillSelector(ui->comboBox_EqMuxReceiverConfig_3p0, EQ_RECEIVER_3P0_NAMES);
  fillSelector(ui->comboBox_EqComReceiverConfig_3p0, EQ_RECEIVER_3P0_NAMES);
  fillSelector(ui->comboBox_EqTransmitterConfig_2p0, EQ_TRANSMITTER_2P0_NAMES);
  fillSelector(ui->comboBox_EqMuxReceiverConfig_2p0, EQ_RECEIVER_2P0_NAMES);
  ui->muxConfigurationSelect->setCurrentIndex(0);
}

Travo_form::~Travo_form() { delete ui; }

// ---------------------------------------------------------------- plots

void Travo_form::setupVoltageSparkline(QCustomPlot* plot, float max) {
  quelspark::setup(plot, -0.1, static_cast<double>(max), Qt::blue);
}

// Current may flow either way, so the range is symmetric: a max of 1.2 gives -1.2 to 1.2, with
// zero in the middle.
void Travo_form::setupCurrentSparkline(QCustomPlot* plot, float max) {
  quelspark::setup(plot, -static_cast<double>(max), static_cast<double>(max), Qt::red);
}

void Travo_form::setupGraphs() {
  for (QCustomPlot* plot : {ui->vbusVoltagePlot, ui->muxVbusVoltagePlot0, ui->muxVbusVoltagePlot1,
                            ui->muxVbusVoltagePlot2, ui->muxVbusVoltagePlot3, ui->cc1VoltagePlot, ui->cc2VoltagePlot})
    setupVoltageSparkline(plot, kVoltageSparklineMax);
  setupCurrentSparkline(ui->cc1CurrentPlot, kCCCurrentSparklineMax);
  setupCurrentSparkline(ui->cc2CurrentPlot, kCCCurrentSparklineMax);
  setupCurrentSparkline(ui->vbusCurrentPlot, kVbusCurrentSparklineMax);
  // The plots share one slot, so a sparkline added here also needs a row in
  // handleSparkLineClicked, or pressing it opens nothing.
  for (QCustomPlot* plot : {ui->vbusVoltagePlot, ui->muxVbusVoltagePlot0, ui->muxVbusVoltagePlot1,
                            ui->muxVbusVoltagePlot2, ui->muxVbusVoltagePlot3, ui->cc1VoltagePlot, ui->cc2VoltagePlot,
                            ui->cc1CurrentPlot, ui->cc2CurrentPlot, ui->vbusCurrentPlot})
    connect(plot, &QCustomPlot::mousePress, this, &Travo_form::handleSparkLineClicked);

  struct WindowSetup {
    Window window;
    // Low and high of axis 0, then of axis 1. The current windows put amps in the first pair,
    // because their channels are drawn on axis 0 too.
    double limits[4];
    std::vector<const char*> channels;
    const char* axisLabel;
    const char* title;
  };
  // Channels are numbered from 0 in the order of their names, and _feedPlots must list its values
  // in the same order: in the Vbus voltage window the port is channel 0 and mux channels 0-3 are
  // 1-4.
  const WindowSetup setups[] = {
      {VBUS_VOLTAGE_WINDOW,
       {V_MIN_AXIS, V_MAX_AXIS, I_MIN_AXIS, I_MAX_AXIS},
       {"COM USB Vbus Voltage", "MUX Ch0 Vbus Voltage", "MUX Ch1 Vbus Voltage", "MUX Ch2 Vbus Voltage",
        "MUX Ch3 Vbus Voltage"},
       "Vbus Voltage (V)",
       "Tra-Vo-Mek Vbus Voltage"},
      {VBUS_CURRENT_WINDOW,
       {I_MIN_AXIS, I_MAX_AXIS, I_MIN_AXIS, I_MAX_AXIS},
       {"Vbus Current"},
       "Vbus Current (A)",
       "Tra-Vo-Mek Vbus Current"},
      {CC_CURRENT_WINDOW,
       {-1.5, 1.5, I_MIN_AXIS, I_MAX_AXIS},
       {"COM CC1 Current", "COM CC2 Current"},
       "CC Current (A)",
       "Tra-Vo-Mek CC Current"},
      {CC_VOLTAGE_WINDOW,
       {0, 5, I_MIN_AXIS, I_MAX_AXIS},
       {"COM CC1 Voltage", "COM CC2 Voltage"},
       "CC Voltage (V)",
       "Tra-Vo-Mek CC Voltage"},
  };
  for (const WindowSetup& s : setups) {
    auto* window = new MultiVoltage_PlotWindow(s.limits[0], s.limits[1], s.limits[2], s.limits[3], this);
    int channel = 0;
    for (const char* name : s.channels) {
      window->addChannel(channel, channel, 0, 0, QString::fromLatin1(name), QColor());
      ++channel;
    }
    // Every channel is on the volts axis: the amps axis stays hidden.
    window->yAxisEnable(0, true);
    window->yAxisEnable(1, false);
    window->yAxisSetLabel(0, QString::fromLatin1(s.axisLabel));
    window->setWindowTitle(QString::fromLatin1(s.title));
    windows[s.window] = window;
  }
}

void Travo_form::_feedPlots(const Quel_DataStore& r) {
  // Taken once, in seconds, so that all values of a sample land at the same place on the time
  // axis. Points are added even when nothing changed, which keeps steady values scrolling.
  const double t = static_cast<double>(quelspark::wallClock()) / 1000.0;
  const std::pair<QCustomPlot*, int32_t> sparklines[] = {
      {ui->vbusVoltagePlot, r.usbPortVoltage[0]},    {ui->vbusCurrentPlot, r.usbPortCurrent[0]},
      {ui->cc1VoltagePlot, r.usbCC1Voltage[0]},      {ui->cc2VoltagePlot, r.usbCC2Voltage[0]},
      {ui->cc1CurrentPlot, r.usbCC1Current[0]},      {ui->cc2CurrentPlot, r.usbCC2Current[0]},
      {ui->muxVbusVoltagePlot0, r.muxChannelVoltage[0]}, {ui->muxVbusVoltagePlot1, r.muxChannelVoltage[1]},
      {ui->muxVbusVoltagePlot2, r.muxChannelVoltage[2]}, {ui->muxVbusVoltagePlot3, r.muxChannelVoltage[3]},
  };
  for (const auto& [plot, micro] : sparklines) quelspark::addPoint(plot, t, units(micro), SPARKLINE_SECONDS);

  // Each window's channels, in channel order.
  struct Feed {
    Window window;
    // How many leading entries of `values` are used. The CC windows fill two; the other three are
    // zero and are not plotted.
    int channels;
    int32_t values[5];
  };
  const Feed feeds[] = {
      {VBUS_VOLTAGE_WINDOW,
       5,
       {r.usbPortVoltage[0], r.muxChannelVoltage[0], r.muxChannelVoltage[1], r.muxChannelVoltage[2],
        r.muxChannelVoltage[3]}},
      {VBUS_CURRENT_WINDOW, 1, {r.usbPortCurrent[0]}},
      {CC_VOLTAGE_WINDOW, 2, {r.usbCC1Voltage[0], r.usbCC2Voltage[0]}},
      {CC_CURRENT_WINDOW, 2, {r.usbCC1Current[0], r.usbCC2Current[0]}},
  };
  for (const Feed& feed : feeds) {
    for (int c = 0; c < feed.channels; ++c) windows[feed.window]->addMeasurement(c, t, units(feed.values[c]));
    windows[feed.window]->updatePlot();
  }
}

// Works only when run by a plot's signal, since sender() tells which plot was pressed; a sender
// without a row in the table is ignored.
void Travo_form::handleSparkLineClicked(QMouseEvent*) {
  // The sparkline that took the press picks the window.
  const QObject* pressed = sender();
  const std::pair<const QCustomPlot*, Window> targets[] = {
      {ui->vbusVoltagePlot, VBUS_VOLTAGE_WINDOW},     {ui->muxVbusVoltagePlot0, VBUS_VOLTAGE_WINDOW},
      {ui->muxVbusVoltagePlot1, VBUS_VOLTAGE_WINDOW}, {ui->muxVbusVoltagePlot2, VBUS_VOLTAGE_WINDOW},
      {ui->muxVbusVoltagePlot3, VBUS_VOLTAGE_WINDOW}, {ui->cc1VoltagePlot, CC_VOLTAGE_WINDOW},
      {ui->cc2VoltagePlot, CC_VOLTAGE_WINDOW},        {ui->cc1CurrentPlot, CC_CURRENT_WINDOW},
      {ui->cc2CurrentPlot, CC_CURRENT_WINDOW},        {ui->vbusCurrentPlot, VBUS_CURRENT_WINDOW},
  };
  for (const auto& [plot, window] : targets) {
    if (plot == pressed) {
      windows[window]->bringToFront();
      return;
    }
  }
}

// ---------------------------------------------------------------- samples

void Travo_form::updateGUI(Quel_DataStore* data) {
  const Quel_DataStore& record = *data;
  // The first sample is drawn whole: the controls still hold their initial state, and a section
  // equal to the record compared with would otherwise be skipped.
  const bool all = !firstUpdateDone;
  // Just bits 18-19 count: 0x80000 opens the gate, while 0xC0000 and 0x40000 leave it closed.
  const bool configurable = TravoControlWords::configurable(record.usbPortState[0]);
  core.show(record, [&](const Quel_DataStore& shown) {
    _setConfigurable(configurable);
    if (all || !record.sameMux(shown)) _showMux(record);
    if (all || !record.sameUSB(shown)) _showUSB(record, configurable);
    // Selectors kept from samples while the gate was closed are redrawn
    // once it opens.
    if (configurable) _showEqualizers(record, shown, all || !wasConfigurable);
    _feedPlots(record);
  });
  // Stored after the callback, which still needs the previous sample's gate to notice that it has
  // just opened.
  wasConfigurable = configurable;
  firstUpdateDone = true;
}

void Travo_form::_setConfigurable(bool configurable) {
  // The list type is spelled out because combo boxes and labels are different pointer types, from
  // which the compiler can't deduce a common one. Disabled selectors keep their index.
  for (QWidget* w : std::initializer_list<QWidget*>{
           ui->comboBox_AltModeConfig, ui->comboBox_EqTransmitterConfig_2p0, ui->comboBox_EqMuxReceiverConfig_2p0,
           ui->comboBox_EqTransmitterConfig_3p0, ui->comboBox_EqComReceiverConfig_3p0,
           ui->comboBox_EqMuxReceiverConfig_3p0, ui->label_EqTransmitterConfig_2p0,
           ui->label_EqMuxReceiverConfig_2p0, ui->label_EqTransmitterConfig_3p0, ui->label_EqComReceiverConfig_3p0,
           ui->label_EqMuxReceiverConfig_3p0})
    w->setEnabled(configurable);
}

void Travo_form::_showMux(const Quel_DataStore& r) {
  QLabel* const texts[] = {ui->muxVbusVoltageText0, ui->muxVbusVoltageText1, ui->muxVbusVoltageText2,
                           ui->muxVbusVoltageText3};
  for (int c = 0; c < 4; ++c) texts[c]->setText(reading(r.muxChannelVoltage[c], 'V'));
  ui->muxConfigurationSelect->setCurrentIndex(r.muxConfiguration);
  ui->channelSelect->setCurrentIndex(r.muxChannel);
  const bool split = r.muxConfiguration == 1;
  // In split mode each signal group has its own channel, so the single channel selector is
  // disabled and the split controls below are enabled instead.
  ui->channelSelect->setEnabled(!split);
  ui->kacEnableCheckBox->setEnabled(!split);

  // Unsigned, so that the shifts bring in no sign bits. For example, 0x200005 ticks Vbus channel 1
  // (bit 21) and shows SBU on channel 1 (5 & 3).
  const auto word = static_cast<uint32_t>(r.muxSplitMode);
  QCheckBox* const vbus[] = {ui->checkbox_splitVBUS_Ch0, ui->checkbox_splitVBUS_Ch1, ui->checkbox_splitVBUS_Ch2,
                             ui->checkbox_splitVBUS_Ch3};
  for (int c = 0; c < 4; ++c) {
    vbus[c]->setChecked(vbusRouted(word, c));
    vbus[c]->setEnabled(split);
  }
  const std::pair<QComboBox*, SplitGroup> selectors[] = {
      {ui->splitUSB3BChannelSelect, SPLIT_USB3B}, {ui->splitUSB3AChannelSelect, SPLIT_USB3A},
      {ui->splitUSB2BChannelSelect, SPLIT_USB2B}, {ui->splitUSB2AChannelSelect, SPLIT_USB2A},
      {ui->splitCC2ChannelSelect, SPLIT_CC2},     {ui->splitCC1ChannelSelect, SPLIT_CC1},
      {ui->splitSBUChannelSelect, SPLIT_SBU},
  };
  for (const auto& [box, group] : selectors) {
    box->setCurrentIndex(splitChannel(word, group));
    box->setEnabled(split);
  }
  ui->muxGroupBox->setChecked(r.muxEnable != 0);
  ui->muxGroupBox->setTitle(QStringLiteral("MUX CH Output Enable"));
  ui->muxSplitGroupBox->setTitle(QStringLiteral(" "));
}

void Travo_form::_showUSB(const Quel_DataStore& r, bool configurable) {
  ui->vbusVoltageText->setText(reading(r.usbPortVoltage[0], 'V'));
  ui->vbusCurrentText->setText(reading(r.usbPortCurrent[0], 'A'));

  // The same word reads differently by firmware: 0x20 ticks the USB2B box from 0x24000007 on, but
  // the Vbus box before that.
  const uint32_t word = r.usbPortMode[0];
  const uint32_t fw = r.firmwareVersion;
  const std::pair<QCheckBox*, Control> boxes[] = {
      {ui->vbusEnableCheckBox, VBUS}, {ui->usb2ADataEnableCheckBox, HSA}, {ui->usb2BDataEnableCheckBox, HSB},
      {ui->ss1enableCheckBox, SS1},   {ui->ss2enableCheckBox, SS2},       {ui->kacEnableCheckBox, KAC},
      {ui->cc1EnableCheckBox, CC1},   {ui->cc2EnableCheckBox, CC2},       {ui->sbuEnableCheckBox, SBU},
      {ui->ccFlipEnableStateCheckBox, CC_FLIP}, {ui->ssFlipEnableStateCheckBox, SS_FLIP},
      {ui->sbuFlipEnableCheckBox, SBU_FLIP},
  };
  for (const auto& [box, control] : boxes) box->setChecked(isOn(word, fw, control));
  // The earlier layout has no USB 2.0 flip.
  if (currentLayout(fw)) ui->usb2FlipEnableCheckBox->setChecked(isOn(word, fw, USB2_FLIP));

  // A group counts as on just when all its boxes are ticked. isOn with DATA_GROUP wouldn't do, as
  // it is true for a single set bit; the boxes are read instead, so the loop above must have run.
  const bool data = ui->usb2ADataEnableCheckBox->isChecked() && ui->usb2BDataEnableCheckBox->isChecked() &&
                    ui->ss1enableCheckBox->isChecked() && ui->ss2enableCheckBox->isChecked();
  const bool usbC =
      ui->cc1EnableCheckBox->isChecked() && ui->cc2EnableCheckBox->isChecked() && ui->sbuEnableCheckBox->isChecked();
  ui->dataGroupBox->setChecked(data);
  ui->usbPDGroupBox->setChecked(usbC);
  // Any flip box of the layout: the earlier one's "USB2 Flip" is not shown.
  const bool anyFlip = isOn(word, fw, CABLE_FLIP_GROUP);
  // One flip bit is enough here, unlike the groups above. The check mark must be set before
  // _showUsb2FlipGate, which reads it.
  ui->cableFlipGroupBox->setChecked(anyFlip);
  _showUsb2FlipGate(currentLayout(fw));

  ui->cc1VoltageText->setText(reading(r.usbCC1Voltage[0], 'V'));
  ui->cc1CurrentText->setText(reading(r.usbCC1Current[0], 'A'));
  ui->cc2VoltageText->setText(reading(r.usbCC2Voltage[0], 'V'));
  ui->cc2CurrentText->setText(reading(r.usbCC2Current[0], 'A'));

  ui->portGroupBox->setChecked(data && usbC && ui->vbusEnableCheckBox->isChecked());
  // After the setChecked calls, because unchecking a group box disables its children.
  _enableAll({ui->usbPDGroupBox, ui->dataGroupBox, ui->altModeGroupBox, ui->powerGoupBox,
              ui->usb2ADataEnableCheckBox, ui->usb2BDataEnableCheckBox, ui->ss1enableCheckBox, ui->ss2enableCheckBox,
              ui->vbusEnableCheckBox, ui->cc1EnableCheckBox, ui->cc2EnableCheckBox, ui->sbuEnableCheckBox});
  // Left out of the list above, since split mode keeps this box disabled.
  ui->kacEnableCheckBox->setEnabled(r.muxConfiguration != 1);
  if (configurable) ui->comboBox_AltModeConfig->setCurrentIndex(static_cast<int>(r.usbAltModeConfig[0]));
}

void Travo_form::_showUsb2FlipGate(bool currentLayout) {
  QCheckBox* box = ui->usb2FlipEnableCheckBox;
  if (!currentLayout) {
    box->setEnabled(false);  // stays off whatever its group does
    return;
  }
  // Like the other flip boxes: enabled while "Cable Flip" is checked, and
  // left for the group box to enable again when it is not.
  const bool follow = ui->cableFlipGroupBox->isChecked();
  box->setEnabled(follow);
  // setEnabled(false) marks the box as explicitly disabled, and a group box passes over such
  // children when it is checked. Clearing the mark lets "Cable Flip" enable this box again; in the
  // earlier layout the mark stays, so the box remains off.
  if (!follow) box->setAttribute(Qt::WA_ForceDisabled, false);
}

void Travo_form::_showEqualizers(const Quel_DataStore& r, const Quel_DataStore& shown, bool redraw) {
  // USB 2.0 and 3.0 settings are compared apart, so a change in one leaves the other's selectors
  // alone. `redraw` overrides both comparisons.
  if (redraw || !r.sameEq2p0(shown)) {
    ui->comboBox_EqTransmitterConfig_2p0->setCurrentIndex(r.eq2p0TransmitterConfig);
    ui->comboBox_EqMuxReceiverConfig_2p0->setCurrentIndex(r.eq2p0ReceiverConfig);
  }
  if (redraw || !r.sameEq3p0(shown)) {
    ui->comboBox_EqTransmitterConfig_3p0->setCurrentIndex(r.eq3p0TransmitterConfig);
    ui->comboBox_EqComReceiverConfig_3p0->setCurrentIndex(r.eq3p0ComReceiverConfig);
    ui->comboBox_EqMuxReceiverConfig_3p0->setCurrentIndex(r.eq3p0MuxReceiverConfig);
  }
}

// ---------------------------------------------------------------- requests

void Travo_form::_enableAll(std::initializer_list<QWidget*> widgets) {
  // Undoes what Qt does when a checkable group box is unchecked, namely disabling its children, so
  // single boxes stay clickable while their group is off.
  for (QWidget* w : widgets) w->setEnabled(true);
}

void Travo_form::_enableData() {
  _enableAll({ui->usb2ADataEnableCheckBox, ui->usb2BDataEnableCheckBox, ui->ss1enableCheckBox, ui->ss2enableCheckBox});
}

void Travo_form::_enableCC() { _enableAll({ui->cc1EnableCheckBox, ui->cc2EnableCheckBox}); }

void Travo_form::_enablePower() {
  _enableAll({ui->powerGoupBox, ui->vbusEnableCheckBox});
  ui->kacEnableCheckBox->setEnabled(core.cache().muxConfiguration != 1);
}

// Changes the bits of one control and keeps the rest: with current firmware, clearing HSA turns
// 0x50 into 0x40. The word and the firmware version are read inside the edit, from the record
// being edited, so the result doesn't depend on what the check boxes show. A null debugText skips
// the log line.
void Travo_form::_editPortMode(Control control, bool checked, const char* debugText) {
  if (debugText) qDebug() << debugText << (checked ? "true" : "false");
  core.request([&](Quel_DataStore& r) {
    r.usbPortMode[0] = setControl(r.usbPortMode[0], r.firmwareVersion, control, checked);
  });
}

void Travo_form::on_portGroupBox_clicked(bool checked) {
  _enableAll({ui->usbPDGroupBox, ui->dataGroupBox, ui->altModeGroupBox, ui->usb2ADataEnableCheckBox,
              ui->usb2BDataEnableCheckBox, ui->ss1enableCheckBox, ui->ss2enableCheckBox, ui->cc1EnableCheckBox,
              ui->cc2EnableCheckBox, ui->sbuEnableCheckBox});
  _enablePower();
  // In the current layout this moves the bits 0x71F0 together: power, data, CC and SBU. The KAC
  // bit 0x4 and the flip bits keep their state.
  _editPortMode(PORT_GROUP, checked, "Port Enable Clicked: ");
}

void Travo_form::on_vbusEnableCheckBox_clicked(bool checked) {
  _enablePower();
  _editPortMode(VBUS, checked, "Power Enable Clicked: ");
}

void Travo_form::on_kacEnableCheckBox_clicked(bool checked) {
  _enablePower();
  _editPortMode(KAC, checked, "KAC Clicked: ");
}

void Travo_form::on_dataGroupBox_clicked(bool checked) {
  _enableData();
  _editPortMode(DATA_GROUP, checked, "Data Enable Clicked: ");
}

void Travo_form::on_usb2ADataEnableCheckBox_clicked(bool checked) {
  _enableData();
  _editPortMode(HSA, checked, "USB2A Clicked: ");
}

void Travo_form::on_usb2BDataEnableCheckBox_clicked(bool checked) {
  _enableData();
  // In the earlier layout HSA and HSB are both bit 0x10, so either box switches both pairs, and
  // the next redraw ticks or clears the two together.
  _editPortMode(HSB, checked, "USB2B Clicked: ");
}

void Travo_form::on_ss1enableCheckBox_clicked(bool checked) {
  _enableData();
  _editPortMode(SS1, checked, "SS1 Clicked: ");
}

void Travo_form::on_ss2enableCheckBox_clicked(bool checked) {
  _enableData();
  _editPortMode(SS2, checked, "SS2 Clicked: ");
}

void Travo_form::on_usbPDGroupBox_clicked(bool checked) {
  _enableAll({ui->usbPDGroupBox, ui->altModeGroupBox, ui->cc1EnableCheckBox, ui->cc2EnableCheckBox,
              ui->sbuEnableCheckBox});
  _editPortMode(USB_C_GROUP, checked, "CC_PD Enable Clicked: ");
}

void Travo_form::on_cc1EnableCheckBox_clicked(bool checked) {
  _enableCC();
  _editPortMode(CC1, checked, "CC1 Clicked: ");
}

void Travo_form::on_cc2EnableCheckBox_clicked(bool checked) {
  _enableCC();
  _editPortMode(CC2, checked, "CC2 Clicked: ");
}

void Travo_form::on_cc1InjectEnableCheckBox_clicked(bool checked) {
  _enableCC();
  _editPortMode(CC1_PU, checked, "CC1 inject Clicked: ");
}

void Travo_form::on_cc2InjectEnableCheckBox_clicked(bool checked) {
  _editPortMode(CC2_PU, checked, "CC2 inject Clicked: ");
}

void Travo_form::on_sbuEnableCheckBox_clicked(bool checked) { _editPortMode(SBU, checked, nullptr); }
// Sets or clears every flip bit of the layout at once: 0x78000 in the current one, 0x38000 in the
// earlier one, which lacks the USB 2.0 flip.
void Travo_form::on_cableFlipGroupBox_clicked(bool checked) { _editPortMode(CABLE_FLIP_GROUP, checked, nullptr); }
void Travo_form::on_ccFlipEnableStateCheckBox_clicked(bool checked) { _editPortMode(CC_FLIP, checked, nullptr); }
void Travo_form::on_ssFlipEnableStateCheckBox_clicked(bool checked) { _editPortMode(SS_FLIP, checked, nullptr); }
void Travo_form::on_sbuFlipEnableCheckBox_clicked(bool checked) { _editPortMode(SBU_FLIP, checked, nullptr); }
// The mask is 0 in the earlier layout, so there the word would stay unchanged.
void Travo_form::on_usb2FlipEnableCheckBox_clicked(bool checked) { _editPortMode(USB2_FLIP, checked, nullptr); }

void Travo_form::on_muxGroupBox_clicked(bool checked) {
  ui->channelSelect->setEnabled(checked);
  ui->channelSelectLabel->setEnabled(checked);
  core.request([&](Quel_DataStore& r) { r.muxEnable = checked ? 1 : 0; });
}

// Unlike clicked, currentIndexChanged is also emitted when code changes the index, so the
// setCurrentIndex calls of the display methods matter to the selector slots too.
void Travo_form::on_channelSelect_currentIndexChanged(int index) { _selectByte(&Quel_DataStore::muxChannel, index); }

void Travo_form::on_muxConfigurationSelect_currentIndexChanged(int index) {
  // The first item requests 0 and any other 1, the value _showMux takes as split mode when a
  // sample brings it back.
  core.request([&](Quel_DataStore& r) { r.muxConfiguration = muxConfiguration(index); });
}

void Travo_form::_route(SplitGroup group, int index) {
  // Just the group's own bits change: USB2B to channel 2 clears 0xC000 and sets 0x8000. SBU to
  // channel 2 writes 0xA, the index in both of its bit pairs. An index outside 0-3 leaves the
  // group on channel 0.
  core.request([&](Quel_DataStore& r) {
    r.muxSplitMode = static_cast<int32_t>(setSplitChannel(static_cast<uint32_t>(r.muxSplitMode), group, index));
  });
}

void Travo_form::_routeVbus(int channel, bool checked) {
  // Each channel has its own bit, so Vbus can be on several at once; channel 3 is bit 23.
  core.request([&](Quel_DataStore& r) {
    r.muxSplitMode = static_cast<int32_t>(setVbusRouted(static_cast<uint32_t>(r.muxSplitMode), channel, checked));
  });
}

void Travo_form::_selectByte(uint8_t Quel_DataStore::*field, int index) {
  // The member pointer lets one method serve every one-byte selector field; the cast keeps the low
  // 8 bits of the index.
  core.request([&](Quel_DataStore& r) { r.*field = static_cast<uint8_t>(index); });
}

void Travo_form::on_comboBox_AltModeConfig_currentIndexChanged(int index) {
  core.request([&](Quel_DataStore& r) { r.usbAltModeConfig[0] = static_cast<uint32_t>(index); });
}

void Travo_form::on_comboBox_EqTransmitterConfig_2p0_currentIndexChanged(int index) {
  qDebug() << "on_comboBox_EqTransmitterConfig_2p0_currentIndexChanged: " << index;
  _selectByte(&Quel_DataStore::eq2p0TransmitterConfig, index);
}

void Travo_form::on_comboBox_EqMuxReceiverConfig_2p0_currentIndexChanged(int index) {
  _selectByte(&Quel_DataStore::eq2p0ReceiverConfig, index);
}

void Travo_form::on_comboBox_EqTransmitterConfig_3p0_currentIndexChanged(int index) {
  _selectByte(&Quel_DataStore::eq3p0TransmitterConfig, index);
}

void Travo_form::on_comboBox_EqComReceiverConfig_3p0_currentIndexChanged(int index) {
  _selectByte(&Quel_DataStore::eq3p0ComReceiverConfig, index);
}

void Travo_form::on_comboBox_EqMuxReceiverConfig_3p0_currentIndexChanged(int index) {
  // The mux and Com receivers share one list of names but write separate fields, the same ones
  // _showEqualizers reads.
  _selectByte(&Quel_DataStore::eq3p0MuxReceiverConfig, index);
}
