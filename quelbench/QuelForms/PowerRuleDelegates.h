#pragma once
// The item delegates of the power-rule editor's table: the kind column's
// combo box, the value columns' spin boxes and the raw column, which only
// reports clicks. Each reports a mouse press on a cell of its column, so that
// the editor can open a cell's editor with one press.

#include <QPoint>
#include <QStyledItemDelegate>

// What the three delegates share: the press report and the editor's place.
class QuelRuleCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
  // A mouse-button press reports its position (viewport coordinates); the
  // event is never consumed.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 signals:
  void sig_singleClick(QPoint index);
};

// The kind column: a combo box of the kind names. Picking a kind reports the
// choice as finished; keys and focus changes neither commit nor close it.
class ComboBox_Delegate : public QuelRuleCellDelegate {
  Q_OBJECT

 public:
  using QuelRuleCellDelegate::QuelRuleCellDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

 signals:
  void sig_doneEditing(int pdoIndex);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// A value column: a frameless spin box with the column's step and range. Its
// maximum is further capped at the largest value the row's kind can hold, so
// that a typed value never wraps into another one.
class SpinBox_Delegate : public QuelRuleCellDelegate {
  Q_OBJECT

 public:
  SpinBox_Delegate(int step, int minimum, int maximum, QObject* parent = nullptr);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  // Commits the value rounded down to a multiple of the step.
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

  int step() const { return step_; }
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }

 private:
  int step_;
  int minimum_;
  int maximum_;
};

// The raw column: never editable, so it only reports presses.
class HexSpinBox_Delegate : public QuelRuleCellDelegate {
  Q_OBJECT

 public:
  using QuelRuleCellDelegate::QuelRuleCellDelegate;
};
