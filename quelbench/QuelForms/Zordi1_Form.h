#pragma once
// The form of the data-acquisition module Zordi1 (model 20): the shared
// data-acquisition design with its own Designer form and texts.

#include "QuelForms/QuelDataAcquisition_Form.h"

namespace Ui {
class Zordi1_Form;
}

class Zordi1_Form : public QuelDataAcquisition_Form {
  Q_OBJECT

 public:
  explicit Zordi1_Form(QWidget* parent = nullptr);
  ~Zordi1_Form() override;

 private:
  Ui::Zordi1_Form* ui;
};
