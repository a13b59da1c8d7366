#pragma once
// The dialog that plots one hub port's voltage and current over time: a
// sliding 32-second window or every point ("Log Data"), a linear or
// logarithmic current axis (double click), and export to CSV.

#include <QDialog>

#include <cstdint>

#include "qcustomplot.h"

namespace Ui {
class PlotWindow;
}

class PlotWindow : public QDialog {
  Q_OBJECT

 public:
  PlotWindow(int port, long long startMs, QWidget* parent = nullptr);
  ~PlotWindow() override;

  // Titles, axes and graphs; only for the dialog's own port.
  void setupVandIplots(int port);

 public slots:
  void handlePortVoltageCurrent(int channel, int32_t microVolts, int32_t microAmps);
  void updatePlots();
  void handleAxisDoubleClicked(QCPAxis* axis, QCPAxis::SelectablePart part, QMouseEvent* event);
  void handleCurrentAxisRangeChange(QCPRange newRange, QCPRange oldRange);
  void handleVoltageAxisRangeChange(QCPRange newRange, QCPRange oldRange);
  void on_saveCsvButton_clicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  double nowKey() const;

  Ui::PlotWindow* ui;
  int port;
  QCPGraph* voltageGraph = nullptr;
  QCPGraph* currentGraph = nullptr;
  QCPAxisRect* voltageRect = nullptr;
  QCPAxisRect* currentRect = nullptr;
  long long startMs;
};
