/*
 * Creates the Designer widgets before build() runs, so the base finds them in place.
 */
#include "Zordi1_Form.h"

#include "ui_Zordi1_Form.h"

Zordi1_Form::Zordi1_Form(QWidget* parent)
    : QuelDataAcquisition_Form(parent, {"Zordi1_Form", "Quelbench_Zordi1 Created"}), ui(new Ui::Zordi1_Form) {
  ui->setupUi(this);
  build();
}

Zordi1_Form::~Zordi1_Form() { delete ui; }
