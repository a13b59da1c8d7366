/*
 * Runs setupUi first, so the Designer widgets exist when the base's build() is called.
 */
#include "Zordi2_Form.h"

#include "ui_Zordi2_Form.h"

Zordi2_Form::Zordi2_Form(QWidget* parent)
    : QuelDataAcquisition_Form(parent, {"Zordi2_Form", "Quelbench_Zordi2 Created"}), ui(new Ui::Zordi2_Form) {
  ui->setupUi(this);
  build();
}

Zordi2_Form::~Zordi2_Form() { delete ui; }
