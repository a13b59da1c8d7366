#pragma once
// The one window of Quelbench: the device tree, one form per device in a
// stack of pages, the log view and the Discovery menu. It creates the device
// engine and the CSV logger on threads of their own and wires them to itself
// and to the forms; it never talks to a device itself.

#include <QMainWindow>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <map>

#include "AppNapSuspender.h"
#include "Quel_DataStore.h"

class QAction;
class QMenu;
class QThread;
class QTreeWidgetItem;
class QuelEngine;
class QuelForm_Interface;
struct QuelFormInfo;
class quelLogger;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  // Resumes App Nap, ends the engine's and the logger's threads and waits
  // for both; the forms go with the window's widgets.
  ~MainWindow() override;

  static const QString DEFAULT_FILE_NAME;
  static QString getString_deviceType(int model, const QString& prefix = QString());

  // The form page of a device, or null when it has none.
  QWidget* pageOf(uint32_t serialNumber);

  // One device's form and its page.
  struct _widgetInfo_t {
    uint32_t serialNumber = 0;
    int model = 0;
    int index = -1;  // position of the form in the page stack
    QuelForm_Interface* form = nullptr;
  };

 public slots:
  void slot_guiAddDevice(uint32_t serialNumber, int model, uint32_t parentSerialNumber = 0);
  void slot_guiRemoveDevice(uint32_t serialNumber);
  void slot_guiSampleReady(Quel_DataStore data);
  void slot_messageForwarder(QString text);

 signals:
  void sig_startEngine();
  void sig_connectToDevice(uint32_t serialNumber);
  void sig_startSamplingDevice(uint32_t serialNumber);
  void sig_disconnectFromDevice(uint32_t serialNumber);
  void sig_stopSamplingDevice(uint32_t serialNumber);
  void sig_indirectDiscovery(bool enable);
  void sig_tcpipDiscovery(bool enable);
  void sig_changeSampleRate(uint32_t serialNumber, uint32_t sampleRate);

 private slots:
  void _slot_itemClicked(QTreeWidgetItem* item, int column);
  void _slot_setupRightClickMenu(const QPoint pos);
  void _slot_disconnectMenu();
  void _slot_changeSampleRate();
  void on_IndirectDiscoveryEnable_triggered(bool checked);
  void on_IndirectDiscoveryDisable_triggered(bool checked);
  void on_tcpipDiscoveryEnable_triggered(bool checked);
  void on_tcpipDiscoveryDisable_triggered(bool checked);

 private:
  void _runAppNapSteps();
  void _setupMenu();
  void _setupRightClickMenu();
  QTreeWidgetItem* _find_QTreeWidgetItem(uint32_t serialNumber);

  // Form table.
  _widgetInfo_t* _findWidgetInfo(uint32_t serialNumber);
  int _widgetIndex(uint32_t serialNumber);
  bool _addWidgetInfo(_widgetInfo_t* info);
  void _remapWidgetInfoIndexs();
  void _removeForm(_widgetInfo_t* info);
  void _connectForm(QuelForm_Interface* form, const QuelFormInfo& info);
  // Shows the page at `index`, or the empty page for -1.
  void _showPage(int index);

  Ui::MainWindow* ui;
  QThread* engineThread = nullptr;
  QuelEngine* engine = nullptr;
  QThread* loggerThread = nullptr;
  quelLogger* logger = nullptr;
  std::map<uint32_t, _widgetInfo_t*> widgetInfo;
  uint32_t selectedSerialNumber = 0;
  QMenu* rightClickMenu = nullptr;
  QMenu* sampleRateMenu = nullptr;
  QWidget* emptyPage = nullptr;  // shown for a row without a form
  AppNapSuspender appNap;
  bool parseOk = false;
};
