/*
 * Supplies the in-place editors of the rule table: a combo box for the kind of a rule and a spin
 * box for its numbers. The view creates an editor, fills it from the cell, and later has its value
 * written back through the model's setData(). Both delegates share a base that fits the editor to
 * the cell and reports mouse presses. The spin box also reads the raw word of its row, so its
 * upper limit follows the rule being edited.
 */
#include "QuelForms/PowerRuleDelegates.h"

#include <QComboBox>
#include <QDebug>
#include <QMouseEvent>
#include <QSpinBox>

#include <algorithm>

#include "models/PowerRuleEditor_Model.h"

void QuelRuleCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const {
  editor->setGeometry(option.rect);
}

bool QuelRuleCellDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem&,
                                       const QModelIndex&) {
  if (event->type() == QEvent::MouseButtonPress) {
    emit sig_singleClick(static_cast<QMouseEvent*>(event)->localPos().toPoint());
  }
  // False leaves the press unhandled, so the view still selects the cell and opens editors as
  // usual.
  return false;
}

QWidget* ComboBox_Delegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
  auto* combo = new QComboBox(parent);
  combo->addItems(PDO_KIND_NAMES);
  combo->installEventFilter(const_cast<ComboBox_Delegate*>(this));
  // A kind picked from the list is a finished choice.
  connect(combo, QOverload<int>::of(&QComboBox::activated), this, &ComboBox_Delegate::sig_doneEditing);
  return combo;
}

void ComboBox_Delegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = static_cast<QComboBox*>(editor);
  const int at = combo->findText(index.data(Qt::DisplayRole).toString());
  // A text that is not among the kinds gives -1, and the combo then keeps its current item.
  if (at >= 0) combo->setCurrentIndex(at);
}

void ComboBox_Delegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

bool ComboBox_Delegate::eventFilter(QObject*, QEvent*) {
  // Not the base's key and focus handling: the combo stays open until a kind
  // is picked or another cell becomes current.
  return false;
}

SpinBox_Delegate::SpinBox_Delegate(int step, int minimum, int maximum, QObject* parent)
    : QuelRuleCellDelegate(parent), step_(step), minimum_(minimum), maximum_(maximum) {}

QWidget* SpinBox_Delegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
  auto* box = new QSpinBox(parent);
  box->setFrame(false);
  int maximum = maximum_;
  const QString raw = index.sibling(index.row(), PowerRuleEditor_Model::COLUMN_RAW).data(Qt::DisplayRole).toString();
  const QVariant largest = PowerRuleEditor_Model::largestValue(
      PowerRuleEditor_Model::wordFromRawText(raw),
      static_cast<PowerRuleEditor_Model::COLUMNS>(index.column()));
  // The smaller limit wins: with a configured maximum of 5000, a largest value of 3000 gives 3000,
  // and 20000 gives 5000. An invalid result leaves the configured maximum. The comparison is
  // unsigned, so that maximum must not be negative.
  if (largest.isValid()) maximum = static_cast<int>(std::min<uint>(static_cast<uint>(maximum), largest.toUInt()));
  box->setMinimum(minimum_);
  box->setMaximum(maximum);
  box->setSingleStep(step_);
  qDebug() << "SpinBox Creation - min: " << minimum_ << " max: " << maximum;
  return box;
}

void SpinBox_Delegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // Text that is not a plain whole number becomes 0, and the spin box then moves the value into
  // its range.
  const int value = index.data(Qt::DisplayRole).toString().toInt();
  qDebug() << "SpinBox Value: " << value;
  static_cast<QSpinBox*>(editor)->setValue(value);
}

void SpinBox_Delegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  auto* box = static_cast<QSpinBox*>(editor);
  // Takes in typed text that the box has not yet turned into a value.
  box->interpretText();
  int value = box->value();
  // The single step governs the arrows but not typing, so a typed value is cut down to a multiple
  // here: with step 50, 1234 / 50 = 24 and 1200 is stored. The test for a positive step also
  // prevents a division by zero.
  if (step_ > 0 && value % step_ != 0) value = value / step_ * step_;
  model->setData(index, value, Qt::EditRole);
}
