#pragma once
// The tile of one port of the programmable USB-C hub: port number, power and
// data-role controls, power mode, negotiated data speed and up to four
// sparklines with their latest values. The form pushes values in through the
// slots; the tile reports the user's edits through its signals and never
// touches the device or the record.

#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

class QCustomPlot;
class QLabel;

namespace Ui {
class USBPortForm;
}

struct USBPort_Widget_Config {
  uint8_t portNumber = 0;
  bool vbusVoltageGraph = true;
  bool vbusCurrentGraph = true;
  bool vconnVoltageGraph = true;
  bool vconnCurrentGraph = true;
};

class USBPort_Widget : public QWidget {
  Q_OBJECT

 public:
  enum GraphType : uint8_t {
    VBUS_VOLTAGE = 0,
    VBUS_CURRENT = 1,
    VCONN_VOLTAGE = 2,
    VCONN_CURRENT = 3,
  };
  using GraphType_t = GraphType;
  static constexpr int kGraphs = 4;

  explicit USBPort_Widget(const USBPort_Widget_Config& config, QWidget* parent = nullptr);
  ~USBPort_Widget() override;

  // Large (port page) or small (summary) presentation.
  void setLarge(bool large);
  uint8_t getPortNumber() const { return config.portNumber; }
  // The data-speed bit set as text, long or short naming.
  static QString dataSpeedText(uint8_t speed, bool large);

 public slots:
  void slot_PortMode(const uint32_t& mode);
  void slot_AddSample(const GraphType_t& type, const uint8_t& portNumber, const int32_t& microValue,
                      const double& timekey, const double& historySeconds = 10.0);
  void slot_replotSparkLines();
  void slot_setDataSpeed(const uint8_t& speed);
  void slot_setPowerEnable(const uint8_t& enable);

 signals:
  void sig_USBPortWidget_setPortMode(uint8_t portNumber, uint32_t mode);
  void sig_USBPortWidget_setPowerEnable(uint8_t portNumber, uint8_t powerEnable);
  void sig_PortState(uint8_t portNumber, uint32_t state);

 private slots:
  void on_checkbox_Power_stateChanged(int state);
  void on_comboBox_PortDataRole_currentIndexChanged(int index);
  void on_checkbox_Port_stateChanged(int state);
  void on_checkbox_DataHS_stateChanged(int) {}
  void on_checkbox_DataSS_stateChanged(int) {}
  void on_checkbox_Data_stateChanged(int) {}
  void on_comboBox_PortPowerMode_currentIndexChanged(int) {}

 private:
  void _configureGraph(GraphType type, QCustomPlot* plot);
  // Null for a graph type the configuration leaves out.
  QCustomPlot* _plot(int type) const;
  QLabel* _valueLabel(int type) const;

  Ui::USBPortForm* ui;
  USBPort_Widget_Config config;
  uint32_t portState = 0;
  bool large = false;
  uint32_t portMode = 0xFFFFFFFF;  // nothing shown yet
  std::optional<uint8_t> dataSpeed;
  std::optional<uint8_t> powerEnable;
  std::array<double, kGraphs> sampleTime{};
  std::array<double, kGraphs> historySeconds{};
  std::array<double, kGraphs> sampleValue{};
};
