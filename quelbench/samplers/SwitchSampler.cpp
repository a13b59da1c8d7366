// Sampler of the USB-C switch: the common port (USB channel 0), the mux, the
// two equalizers and the system values. The firmware version is read in
// every call: only firmware newer than 2.6.0 reports the mux configuration
// and split mode.

#include <QDebug>

#include "Korvane-entity.h"
#include "Korvane-models.h"
#include "KorvaneError.h"
#include "QuelEngine.h"
#include "aVersion.h"

// Static, so all engines share it: the update message goes out once for the whole program, not
// once per device or per sample.
bool QuelEngine::travoFirmwareMessageSent = false;

namespace {

constexpr uint8_t kPort = 0;
constexpr int kMuxChannels = 4;

// Compares field by field, the major number first, so a later field counts only when the earlier
// ones are equal. 2.6.0 gives false and 2.6.1 true; 2.10.0 is true because 10 > 6 as numbers, and
// 3.0.0 is true whatever follows the major number.
bool newerThan260(uint32_t version) {
  const uint32_t major = aVersion_ParseMajor(version);
  const uint32_t minor = aVersion_ParseMinor(version);
  const uint32_t patch = aVersion_ParsePatch(version);
  return major > 2 || (major == 2 && (minor > 6 || (minor == 6 && patch > 0)));
}

// Alternate-mode and equalizer values can be read only in this port state.
bool portStateAllowsConfigReads(uint32_t state) { return (state & 0xC0000) == 0x80000; }

}  // namespace

// The version comes first because it steers the mux reads further down. Then the differences
// between requested and base are written, and the port, the mux and the equalizers are read back
// into current. The port state read on the way decides which configuration values are read at all.
// _emitSample is reached only when no step has returned early, and base must be valid whenever
// requested is.
void QuelEngine::_sampleDevice(aTravo* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  KorvaneError err(current->serialNumber, "Travo", this, 0);
  auto& usb = model->usb;
  auto& mux = model->mux;
  auto& eq2 = model->equalizer[aTravo::equalizer2p0];
  auto& eq3 = model->equalizer[aTravo::equalizer3p0];

  // A failed read leaves 0: old firmware.
  uint32_t version = 0;
  err.e(model->system.getVersion(&version), __LINE__, "quel.system.getVersion(&build);");
  const bool newFirmware = newerThan260(version);
  if (!newFirmware && !travoFirmwareMessageSent) {
    emit sig_messageForwarder(
        "An Updated firwmare exists for this Travo. This adds mux-config and split-mode functionality.");
    travoFirmwareMessageSent = true;
  }

  if (requested) {
    // The same pattern holds for all four blocks: a comparison of the whole group first, then one
    // per field, so only changed values are sent. Both sides are requested and base; current plays
    // no part in the choice, so a value the device changed by itself is not written back here.
    if (!requested->sameUSB(*base)) {
      if (requested->usbPortMode[kPort] != base->usbPortMode[kPort]) {
        qDebug() << "usb -> setPortMode";
        err.e(usb.setPortMode(kPort, requested->usbPortMode[kPort]), __LINE__,
              "quel.usb.setPortMode(channel, portMode);");
      }
      if (requested->usbConnectMode[kPort] != base->usbConnectMode[kPort]) {
        qDebug() << "usb -> connectMode";
        err.e(usb.setConnectMode(kPort, requested->usbConnectMode[kPort]), __LINE__,
              "quel.usb.setConnectMode(channel, mode);");
      }
      if (requested->usbAltModeConfig[kPort] != base->usbAltModeConfig[kPort]) {
        qDebug() << "usb -> altModeConfig";
        err.e(usb.setAltModeConfig(kPort, requested->usbAltModeConfig[kPort]), __LINE__,
              "quel.usb.setAltModeConfig(channel, config);");
      }
    }
    // The firmware gate does not apply to writes.
    if (!requested->sameMux(*base)) {
      // Changed mux values go out in a fixed order: enable, channel, split mode, configuration.
      // Each write stands alone, and a failure of one does not hold back the next, since err is
      // not tested between them.
      if (requested->muxEnable != base->muxEnable) {
        qDebug() << "mux -> setEnable";
        err.e(mux.setEnable(requested->muxEnable), __LINE__, "quel.mux.setExternalEnable(externalEnable);");
      }
      if (requested->muxChannel != base->muxChannel) {
        qDebug() << "mux -> setChannel";
        err.e(mux.setChannel(requested->muxChannel), __LINE__, "quel.mux.setChannel(channel);");
      }
      if (requested->muxSplitMode != base->muxSplitMode) {
        qDebug() << "mux -> setSplitMode";
        err.e(mux.setSplitMode(requested->muxSplitMode), __LINE__, "quel.mux.setSplitMode(splitmode);");
      }
      if (requested->muxConfiguration != base->muxConfiguration) {
        qDebug() << "mux -> setConfiguration";
        err.e(mux.setConfiguration(requested->muxConfiguration), __LINE__,
              "quel.mux.setConfiguration(configuration);");
      }
    }
    if (!requested->sameEq2p0(*base)) {
      if (requested->eq2p0TransmitterConfig != base->eq2p0TransmitterConfig) {
        qDebug() << "eq 2.0 -> setTransmitterConfig " << requested->eq2p0TransmitterConfig;
        err.e(eq2.setTransmitterConfig(requested->eq2p0TransmitterConfig), __LINE__,
              "quel.equalizer[equalizer2p0].setTransmitterConfig(config);");
      }
      if (requested->eq2p0ReceiverConfig != base->eq2p0ReceiverConfig) {
        qDebug() << "eq 2.0 -> setReceiverConfig both";
        // The 2.0 equalizer has one receiver value, written to both sides in one call. The 3.0
        // equalizer below keeps separate values for its mux and common sides and so needs two.
        err.e(eq2.setReceiverConfig(aTravo::BOTH, requested->eq2p0ReceiverConfig), __LINE__,
              "quel.equalizer[equalizer2p0].setReceiverConfig(aTravo::EQUALIZER_CHANNELS::BOTH, config);");
      }
    }
    if (!requested->sameEq3p0(*base)) {
      if (requested->eq3p0TransmitterConfig != base->eq3p0TransmitterConfig) {
        qDebug() << "eq 3.0 -> setTransmitterConfig";
        err.e(eq3.setTransmitterConfig(requested->eq3p0TransmitterConfig), __LINE__,
              "quel.equalizer[equalizer3p0].setTransmitterConfig(config);");
      }
      if (requested->eq3p0MuxReceiverConfig != base->eq3p0MuxReceiverConfig) {
        qDebug() << "eq 3.0 -> setReceiverConfig MUX";
        err.e(eq3.setReceiverConfig(aTravo::MUX, requested->eq3p0MuxReceiverConfig), __LINE__,
              "quel.equalizer[equalizer3p0].setReceiverConfig(aTravo::EQUALIZER_CHANNELS::MUX, config);");
      }
      if (requested->eq3p0ComReceiverConfig != base->eq3p0ComReceiverConfig) {
        qDebug() << "eq 3.0 -> setReceiverConfig Com";
        err.e(eq3.setReceiverConfig(aTravo::COMMON, requested->eq3p0ComReceiverConfig), __LINE__,
              "quel.equalizer[equalizer3p0].setReceiverConfig(aTravo::EQUALIZER_CHANNELS::COMMON, config);");
      }
    }
    // The error limit has not been tested since the writes began; a false result here ends the
    // call before the reads.
    if (!_applySystem(model->system, requested, base, err)) return;
  }

  // Reading starts after the writes, so the sample shows the device as the request left it.
  err.e(usb.getPortMode(kPort, &current->usbPortMode[kPort]), __LINE__, "quel.usb.getPortMode(0, &portMode);");
  err.e(usb.getPortState(kPort, &current->usbPortState[kPort]), __LINE__,
        "quel.usb.getPortState(channel, &state);");
  err.e(usb.getPortVoltage(kPort, &current->usbPortVoltage[kPort]), __LINE__,
        "quel.usb.getPortVoltage(channel, &voltage);");
  err.e(usb.getPortCurrent(kPort, &current->usbPortCurrent[kPort]), __LINE__,
        "quel.usb.getPortCurrent(channel, &current);");
  err.e(usb.getCC1Voltage(kPort, &current->usbCC1Voltage[kPort]), __LINE__,
        "quel.usb.getCC1Voltage(channel, &voltage);");
  if (err.atErrorLimit()) return;
  err.e(usb.getCC1Current(kPort, &current->usbCC1Current[kPort]), __LINE__,
        "quel.usb.getCC1Current(channel, &current);");
  err.e(usb.getCC2Voltage(kPort, &current->usbCC2Voltage[kPort]), __LINE__,
        "quel.usb.getCC2Voltage(channel, &voltage);");
  err.e(usb.getCC2Current(kPort, &current->usbCC2Current[kPort]), __LINE__,
        "quel.usb.getCC2Current(channel, &current);");
  err.e(usb.getConnectMode(kPort, &current->usbConnectMode[kPort]), __LINE__,
        "quel.usb.getConnectMode(channel, &connectMode);");
  // Tested on the state as it now stands (the previous one after a failed read).
  const bool configReads = portStateAllowsConfigReads(current->usbPortState[kPort]);
  if (configReads) {
    err.e(usb.getAltModeConfig(kPort, &current->usbAltModeConfig[kPort]), __LINE__,
          "quel.usb.getAltModeConfig(channel, &config);");
  }
  if (err.atErrorLimit()) return;

  // The configuration must be read before the test below, which depends on it. With old firmware
  // neither value is requested, and both fields in current stay as they were.
  if (newFirmware) {
    err.e(mux.getConfiguration(&current->muxConfiguration), __LINE__, "quel.mux.getConfiguration(&configuration)");
    err.e(mux.getSplitMode(&current->muxSplitMode), __LINE__, "quel.mux.getSplitMode(&splitmode)");
  }
  // Channel and enable are skipped only when new firmware reports configuration 1; their fields
  // then keep their earlier values. The firmware test stands first because with old firmware
  // muxConfiguration was not refreshed in this call and must not decide anything.
  if (!newFirmware || current->muxConfiguration != 1) {
    err.e(mux.getChannel(&current->muxChannel), __LINE__, "quel.mux.getChannel(&channel)");
    err.e(mux.getEnable(&current->muxEnable), __LINE__, "quel.mux.getEnable(&enable)");
  }
  // The channel voltages are read whatever the firmware or the configuration, with the limit
  // tested only after all four.
  for (int c = 0; c < kMuxChannels; ++c) {
    err.e(mux.getChannelVoltage(static_cast<uint8_t>(c), &current->muxChannelVoltage[c]), __LINE__,
          _callText("quel.mux.getChannelVoltage(%d, &channelVoltage)", c));
  }
  if (err.atErrorLimit()) return;

  // In any other port state the five equalizer fields are left alone, so the sample carries their
  // previous values and not zeros.
  if (configReads) {
    err.e(eq2.getTransmitterConfig(&current->eq2p0TransmitterConfig), __LINE__,
          "quel.equalizer[equalizer2p0].getTransmitterConfig(config);");
    err.e(eq2.getReceiverConfig(aTravo::BOTH, &current->eq2p0ReceiverConfig), __LINE__,
          "quel.equalizer[equalizer2p0].getReceiverConfig(aTravo::EQUALIZER_CHANNELS::BOTH, &config);");
    err.e(eq3.getTransmitterConfig(&current->eq3p0TransmitterConfig), __LINE__,
          "quel.equalizer[equalizer3p0].getTransmitterConfig(config);");
    err.e(eq3.getReceiverConfig(aTravo::COMMON, &current->eq3p0ComReceiverConfig), __LINE__,
          "quel.equalizer[equalizer3p0].getReceiverConfig(aTravo::EQUALIZER_CHANNELS::COMMON, &config);");
    err.e(eq3.getReceiverConfig(aTravo::MUX, &current->eq3p0MuxReceiverConfig), __LINE__,
          "quel.equalizer[equalizer3p0].getReceiverConfig(aTravo::EQUALIZER_CHANNELS::MUX, &config);");
    if (err.atErrorLimit()) return;
  }

  if (!_readSystemTail(model->system, current, false, err, "quel.system.getLED(&LED);", false)) return;
  _emitSample(current);
}
