#pragma once
// The form of the data-acquisition module Zordi2 (model 22): the shared
// data-acquisition design with its own Designer form and texts.

#include "QuelForms/QuelDataAcquisition_Form.h"

namespace Ui {
class Zordi2_Form;
}

class Zordi2_Form : public QuelDataAcquisition_Form {
  Q_OBJECT

 public:
  explicit Zordi2_Form(QWidget* parent = nullptr);
  ~Zordi2_Form() override;

 private:
  Ui::Zordi2_Form* ui;
};
