#pragma once
// The device side of Quelbench. Lives on a thread of its own and does all
// device work for every model but the two USB hubs: keeps the device table,
// discovers devices (USB; TCP/IP and behind routing modules when switched
// on), connects, samples each started device at its period, applies the
// forms' requests and reports everything through queued signals.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "KV_Struct_t.h"
#include "Quel_DataStore.h"
#include "aDiscover.h"
#include "aError.h"

class CallText;
class KorvaneError;
struct QuelNoModelClass;
class QuelTcpipScanner;
class aPirrel;
class aWirrel;
class aZorwe;
class aZorvu;
class aZorlan;
class aZorpa1;
class aZorkal;
class aZordi1;
class aZordi2;
class aZorbel1;
class aVsk9Fennick;
class aTravo;
class aOvra9;
namespace Tessivar {
namespace Korvane {
class ClockClass;
class DigitalClass;
class SystemClass;
}  // namespace Korvane
}  // namespace Tessivar

class QuelEngine : public QObject {
  Q_OBJECT

 public:
  explicit QuelEngine(QObject* parent = nullptr);
  // Removes every entry (disconnect, delete the model object,
  // sig_guiRemoveDevice); call on the engine's thread or after it ended.
  ~QuelEngine() override;

  // Read from the GUI thread while it builds its discovery menu.
  bool get_IndirectDiscoveryEnable() const { return indirectDiscoveryEnable; }
  bool get_tcpipDiscoveryEnable() const { return tcpipDiscoveryEnable; }

  // The number of emitted samples kept per device as bases for requests.
  static constexpr std::size_t kRecentSamples = 8;
  // The longest period a device is sampled at: elapsedMs counts in steps of
  // 100 in 16 bits, so it reaches 65500 and no more before wrapping.
  static constexpr uint16_t kMaxSamplePeriodMs = 65500;

  // The sampler of model class M, as the model registry files it: the
  // _sampleDevice overload of M; nothing for the hubs, which have no class.
  template <typename M>
  static void sampleAs(QuelEngine& engine, Tessivar::Korvane::Module* module, Quel_DataStore* current,
                       Quel_DataStore* requested, const Quel_DataStore* base) {
    if constexpr (!std::is_same_v<M, QuelNoModelClass>)
      engine._sampleDevice(static_cast<M*>(module), current, requested, base);
  }

 public slots:
  void slot_startEngine();
  void slot_connectToDevice(uint32_t serialNumber);
  void slot_disconnectFromDevice(uint32_t serialNumber);
  void slot_reconnect(uint32_t serialNumber);
  void slot_indirectDiscovery(bool enable);
  void slot_tcpipDiscovery(bool enable);
  void slot_messageForwarder(QString s);
  void slot_startSamplingDevice(uint32_t serialNumber);
  void slot_stopSamplingDevice(uint32_t serialNumber);
  void slot_changeSampleRate(uint32_t serialNumber, uint32_t sampleRate);
  void slot_deviceUpdate(Quel_DataStore requested);

 signals:
  void sig_guiAddDevice(uint32_t _sn, int _model, uint32_t parentSN = 0);
  void sig_guiRemoveDevice(uint32_t _sn);
  void sig_guiSampleReady(Quel_DataStore data);
  void sig_messageForwarder(QString s);

 private slots:
  void _slot_discoverDevices();
  void _slot_sampleQuels();

 private:
  using Module = Tessivar::Korvane::Module;

  // Device table.
  KV_Struct_t* _find(uint32_t serialNumber);
  KV_Struct_t* _newEntry(uint32_t serialNumber, int model, uint32_t parentSerialNumber);
  void _addDevice(uint32_t serialNumber, KV_Struct_t* entry);
  void _removeDevice(uint32_t serialNumber);
  void _removeChildren(uint32_t serialNumber);
  void _removeSelf(uint32_t serialNumber);
  void _CreateQuel(KV_Struct_t* entry);
  void _CreateQuel(KV_Struct_t* entry, int address);
  void _DestoryQuel(KV_Struct_t* entry);

  // Connections.
  aErr _connectDevice(KV_Struct_t* entry);
  aErr _connectDevice_indirect(KV_Struct_t* entry);
  aErr _disconnectDevice(KV_Struct_t* entry);
  bool _isConnected(KV_Struct_t* entry);

  // Discovery.
  void _discoverIndirectly(uint32_t serialNumber);
  void _checkForMissingDevices(const std::list<linkSpec>& found);

  // Sampling and requests (QuelSampling.cpp).
  void _sampleDeviceCoordinator(KV_Struct_t* device, Quel_DataStore* requested);
  const Quel_DataStore* _requestBase(const KV_Struct_t* device, const Quel_DataStore& requested);

  // Controller samplers (samplers/ControllerSampler.cpp). `base` is the
  // record a request is compared with; null when `requested` is.
  void _sampleDevice(aPirrel* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  void _sampleDevice(aWirrel* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  void _sampleDevice(aZorwe* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  void _sampleDevice(aZorvu* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  // The samplers of the other models (samplers/), one file per kind.
  void _sampleDevice(aZorlan* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  void _sampleDevice(aZorpa1* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  void _sampleDevice(aZorkal* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  void _sampleDevice(aZordi1* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  void _sampleDevice(aZordi2* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  void _sampleDevice(aZorbel1* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  void _sampleDevice(aOvra9* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  void _sampleDevice(aTravo* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  void _sampleDevice(aVsk9Fennick* model, Quel_DataStore* current, Quel_DataStore* requested,
                     const Quel_DataStore* base);
  // A command text with backslash escapes as the bytes stored on the
  // fixture, written to at most `capacity` bytes of `buffer`; nullopt, with
  // a line for the log view, when it does not fit.
  std::optional<size_t> _convertStringToCharArray(const std::string& text, uint8_t* buffer,
                                                  size_t capacity);
  // Stored command bytes back as text, escapes for the bytes that have one.
  std::string _convertCharArrayToString(const uint8_t* data, size_t length);
  template <typename M>
  void _sampleDataAcquisition(M* model, Quel_DataStore* current, Quel_DataStore* requested,
                              const Quel_DataStore* base);
  template <typename M>
  void _sampleController(M* model, Quel_DataStore* current, Quel_DataStore* requested,
                         const Quel_DataStore* base, bool analogByFlags, bool readsHardwareOffset);

  // Parts every sampler shares (QuelSampling.cpp).
  // Call texts with their values, formatted only if the call fails.
  static CallText _callText(const char* format, int index);
  static CallText _callText(const char* format, int index, int value);
  static CallText _callText(const char* format, int index, const char* text);
  // The digital block of a request, configuration before state. The texts
  // carry the index, and the value too when `withValues`; `marksReread` sets
  // digitalConfigReread after a configuration write.
  void _applyDigital(Tessivar::Korvane::DigitalClass* digital, int count, const Quel_DataStore* requested,
                     const Quel_DataStore* base, Quel_DataStore* current, KorvaneError& err,
                     bool withValues, bool marksReread);
  // The system block of a request; false when it took the reset path, after
  // which the device's entry no longer exists.
  bool _applySystem(Tessivar::Korvane::SystemClass& system, const Quel_DataStore* requested,
                    const Quel_DataStore* base, KorvaneError& err,
                    const char* ledText = "quel.system.setLED(LED);");
  // Read-backs; false at a stop point that found the error limit reached.
  bool _readDigital(Tessivar::Korvane::DigitalClass* digital, int count, Quel_DataStore* current,
                    KorvaneError& err);
  // Every pin's state and configuration in every call, a stop after each
  // pin; the read flag is left alone. Null texts report the empty text.
  bool _readDigitalAlways(Tessivar::Korvane::DigitalClass* digital, int count, Quel_DataStore* current,
                          KorvaneError& err, const char* stateText, const char* configText);
  // Configuration first, the state only of a pin not configured as 4; a
  // stop after each pin.
  bool _readDigitalConfigFirst(Tessivar::Korvane::DigitalClass* digital, int count,
                               Quel_DataStore* current, KorvaneError& err);
  bool _readClock(Tessivar::Korvane::ClockClass& clock, Quel_DataStore* current, KorvaneError& err);
  bool _readSystemTail(Tessivar::Korvane::SystemClass& system, Quel_DataStore* current,
                       bool readsHardwareOffset, KorvaneError& err,
                       const char* ledText = "quel.system.getLED(&LED);",
                       bool readsOffsetsAndRouter = true);
  void _emitSample(Quel_DataStore* current);
  // The local date and time of a sample.
  QDateTime _localNow();

  // Tests drive the samplers directly with connected model objects.
  friend class QuelSamplerProbe;

  // The USB-C switches' firmware message has been shown in this program run.
  static bool travoFirmwareMessageSent;

  std::map<uint32_t, KV_Struct_t*> devices;
  std::atomic<bool> indirectDiscoveryEnable{false};
  std::atomic<bool> tcpipDiscoveryEnable{false};
  bool resetRequested = false;
  QTimer* discoveryTimer = nullptr;
  QTimer* samplingTimer = nullptr;
  QString scratchText;
  uint8_t commandBuffer[16000] = {};
  // The local zone is taken once, and its offset from UTC is kept until the
  // zone's next transition: reading the local time through the C library
  // loads the zone again at every sample.
  const QTimeZone localZone = QTimeZone::systemTimeZone();
  int localOffsetSeconds = 0;
  qint64 localOffsetFromMs = 0;   // the offset holds from here
  qint64 localOffsetUntilMs = 0;  // up to here (the next transition)

  std::unique_ptr<QuelTcpipScanner> tcpipScanner;
  std::vector<linkSpec> tcpipFound;  // the newest finished TCP/IP enumeration
};
