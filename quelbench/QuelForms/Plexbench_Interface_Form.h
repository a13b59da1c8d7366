#pragma once
// The page of the two USB hub models without a form of their own (17, 19):
// while the main window samples its hub, it holds the hub window, which does
// all device work itself. The page stays bound to its own serial number: a
// hub not found on USB gets no window, the page says so, and the next start
// looks again.

#include <QWidget>

#include <cstdint>
#include <string>

#include "QuelForm_Interface.h"
#include "Quel_DataStore.h"
#include "aDiscover.h"

class Plexbench;

namespace Ui {
class Plexbench_Interface_Form;
}

class Plexbench_Interface_Form : public QWidget, public QuelForm_Interface {
  Q_OBJECT

 public:
  // Finds a hub by serial number; a new specifier, or null.
  using HubLookup = linkSpec* (*)(uint32_t serialNumber);

  Plexbench_Interface_Form(uint32_t serialNumber, uint8_t model, QWidget* parent = nullptr);
  ~Plexbench_Interface_Form() override;

  void updateGUI(Quel_DataStore*) override {}
  QWidget* getWidget() override { return this; }

  // The embedded hub window while sampling runs, or null.
  Plexbench* hubWindowShown() const { return hubWindow; }
  // Replaces the USB look-up (the default is a USB discovery).
  void setHubLookup(HubLookup lookup) { hubLookup = lookup; }

 public slots:
  void slot_startSamplingDevice(uint32_t sn);
  void slot_stopSamplingDevice(uint32_t sn);

 signals:
  // Wired by signature as on every form; this page sends none of them.
  void sig_quelUpdate(Quel_DataStore data);
  void sig_logStartLogging(Quel_DataStore data, std::string fileName);
  void sig_logStopLogging(Quel_DataStore data);
  void sig_messageForwarder(QString text);

 private:
  void _removeHubWindow();

  Ui::Plexbench_Interface_Form* ui;
  Plexbench* hubWindow = nullptr;
  uint32_t serialNumber;
  uint8_t model;
  HubLookup hubLookup;
};
