#pragma once
// The "System Information" panel that every device form embeds: the device's
// identity and system values, and the system commands (save, reset, user
// LED, software offset; the router command is hidden). Its requests leave
// through the form that holds it.

#include <QString>
#include <QWidget>

#include <cstdint>

#include "QuelForms/QuelShownRecord.h"
#include "Quel_DataStore.h"

namespace Ui {
class moduleInfo_form;
}

class ModuleInfo_Form : public QWidget {
  Q_OBJECT

 public:
  explicit ModuleInfo_Form(QWidget* parent = nullptr);
  ~ModuleInfo_Form() override;

  // Shows one sample; the labels change only when the system block differs
  // from what they show.
  void updateGUI(const Quel_DataStore& record);

  // "major.minor.patch" of a packed firmware version word; reentrant (the
  // logger's thread calls it too).
  static QString unpackVersion(uint32_t version);

 signals:
  void sig_quelUpdate(const Quel_DataStore& record);

 private slots:
  void on_Save_clicked();
  void on_Reset_clicked();
  void on_LED_clicked(bool checked);
  void on_apply_Router_clicked();
  void on_apply_SoftwareOffset_clicked();

 private:
  void _setupButtons();
  template <class Edit>
  void _request(Edit edit);

  Ui::moduleInfo_form* ui;
  QuelShownRecord cached;  // the last sample, and the edits of requests sent since
  QString serialNumberText;
};
