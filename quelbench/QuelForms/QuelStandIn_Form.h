#pragma once
// The empty page of a device whose model's form does not exist yet. It has
// the signals and slots every form is wired with, so the main window treats
// it like any form, and keeps the last sample it was given.

#include <QWidget>

#include <cstdint>
#include <string>

#include "QuelForm_Interface.h"
#include "Quel_DataStore.h"

class QuelStandIn_Form : public QWidget, public QuelForm_Interface {
  Q_OBJECT

 public:
  QuelStandIn_Form(uint32_t serialNumber, int model, QWidget* parent);
  ~QuelStandIn_Form() override;

  void updateGUI(Quel_DataStore* data) override;
  QWidget* getWidget() override { return this; }

  uint32_t serialNumber() const { return serial; }
  int model() const { return modelNumber; }
  const Quel_DataStore& cache() const { return cached; }
  int samplesShown() const { return shown; }
  bool holdsHubWindow() const { return hubWindowOpen; }

 public slots:
  // The hub models' form opens its hub window on the first and closes it on
  // the second; the stand-in keeps only whether it would hold one.
  void slot_startSamplingDevice(uint32_t serialNumber);
  void slot_stopSamplingDevice(uint32_t serialNumber);

 signals:
  void sig_quelUpdate(Quel_DataStore data);
  void sig_logStartLogging(Quel_DataStore data, std::string fileName);
  void sig_logStopLogging(Quel_DataStore data);
  void sig_messageForwarder(QString text);

 private:
  uint32_t serial;
  int modelNumber;
  Quel_DataStore cached;
  int shown = 0;
  bool hubWindowOpen = false;
};
