// form_probe: Quelbench's main window, with its engine and logger, run as a
// child program on the emulated USB bus and driven line by line from its
// standard input, so that a test acts on a device's form as a user would.
//
//   form_probe SERIAL       waits until USB discovery lists the device,
//                           clicks its row and waits for its first sample
//                           on the form (a hub page: on its embedded hub
//                           window): "ready", or "no device" (exit 2)
// then, one command a line, one answer a line:
//   click NAME              clicks the button                  "done"
//   edit NAME VALUE         types VALUE into the spin box and
//                           finishes the edit                  "done"
//   pick NAME INDEX         the user picks item INDEX          "done"
//   check NAME ROW          the user ticks or unticks the check box of
//                           row ROW of the item view           "done"
//   After each of these the widget is put back as it was, its signals
//   blocked, so that only a sample can show the new value.
//   wait NAME PROP VALUE    until the widget's property PROP reads VALUE,
//                           up to 10 s                         "ok" or "timeout PROP=actual"
//                           (an item view's "checked@ROW": "true" or "false")
//   quit                    closes the window and exits 0
// NAME is a widget's object name on the device's form, "NAME@N" its N-th
// widget of that name (rows of the same kind share their names), and
// "OUTER/NAME" the one inside the widget OUTER. An unknown widget or command
// answers "error ...".
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMetaProperty>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStringList>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <string>

#include "MainWindow.h"

namespace {

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

bool processUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// "NAME", "NAME@N" or "OUTER/NAME" on the form.
QWidget* find(QWidget* form, const QString& path) {
  QWidget* w = form;
  for (const QString& step : path.split('/')) {
    const QStringList parts = step.split('@');
    const QList<QWidget*> all = w->findChildren<QWidget*>(parts[0]);
    const int n = parts.size() > 1 ? parts[1].toInt() : 0;
    if (n >= all.size()) return nullptr;
    w = all[n];
  }
  return w;
}

// The check-box item of an item view's row, or null.
QStandardItem* checkItem(QWidget* w, int row) {
  auto* view = qobject_cast<QAbstractItemView*>(w);
  auto* model = view ? qobject_cast<QStandardItemModel*>(view->model()) : nullptr;
  QStandardItem* item = model ? model->item(row, 0) : nullptr;
  return item && item->isCheckable() ? item : nullptr;
}

// A widget's property as text; an item view's "checked@ROW" its row's tick.
QString readProperty(QWidget* w, const QString& name) {
  if (name.startsWith(QLatin1String("checked@"))) {
    QStandardItem* item = checkItem(w, name.mid(8).toInt());
    return item ? QVariant(item->checkState() == Qt::Checked).toString() : QStringLiteral("(no item)");
  }
  return w->property(name.toLatin1()).toString();
}

// Runs the user's action, then restores the widget's user property
// (checked, value, current index) without a signal.
QString act(QWidget* w, const std::function<void()>& action) {
  const QMetaObject* meta = w->metaObject();
  // A combo box's user property is its text, which need not be unique.
  const QMetaProperty property = qobject_cast<QComboBox*>(w)
                                     ? meta->property(meta->indexOfProperty("currentIndex"))
                                     : meta->userProperty();
  const QVariant before = property.read(w);
  action();
  const QSignalBlocker blocker(w);
  property.write(w, before);
  return QStringLiteral("done");
}

QString run(QWidget* form, const QStringList& words) {
  const QString& command = words.value(0);
  QWidget* w = words.size() > 1 ? find(form, words[1]) : nullptr;
  if (!w) return "error no widget " + words.value(1);
  if (auto* button = qobject_cast<QAbstractButton*>(w); button && command == "click")
    return act(w, [&] { button->click(); });
  if (auto* box = qobject_cast<QDoubleSpinBox*>(w); box && command == "edit" && words.size() == 3) {
    return act(w, [&] {
      box->setValue(words[2].toDouble());
      emit box->editingFinished();
    });
  }
  if (auto* combo = qobject_cast<QComboBox*>(w); combo && command == "pick" && words.size() == 3)
    return act(w, [&] { combo->setCurrentIndex(words[2].toInt()); });
  if (QStandardItem* item = checkItem(w, words.value(2).toInt()); item && command == "check" && words.size() == 3) {
    const Qt::CheckState before = item->checkState();
    item->setCheckState(before == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    const QSignalBlocker blocker(item->model());
    item->setCheckState(before);
    return QStringLiteral("done");
  }
  if (command == "wait" && words.size() == 4) {
    const bool ok = processUntil([&] { return readProperty(w, words[2]) == words[3]; }, 10000);
    return ok ? QStringLiteral("ok") : "timeout " + words[2] + "=" + readProperty(w, words[2]);
  }
  return "error bad command " + words.join(' ');
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: form_probe SERIAL\n");
    return 1;
  }
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  const uint32_t serial = static_cast<uint32_t>(std::stoul(argv[1], nullptr, 16));
  const QString serialText = QString::asprintf("%08X", serial);

  MainWindow window;
  window.show();
  auto* tree = window.findChild<QTreeWidget*>("gui_treeWidget");
  auto row = [&]() -> QTreeWidgetItem* {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(1) == serialText) return tree->topLevelItem(i);
    return nullptr;
  };
  if (!processUntil([&] { return row() != nullptr; }, 30000)) {
    say("no device");
    return 2;
  }
  emit tree->itemClicked(row(), 0);
  QWidget* form = window.pageOf(serial);
  // A device form's own label, or the one of the hub window a hub page embeds.
  const auto sampled = [&] {
    auto* own = form->findChild<QLabel*>("label_SerialNumber");
    auto* hub = form->findChild<QLabel*>("labelSerialNumber");
    return (own && own->text() == serialText) || (hub && hub->text() == "0x" + serialText);
  };
  if (!form || !processUntil(sampled, 20000)) {
    say("no device");
    return 2;
  }
  say("ready");

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[512];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input.setEnabled(false);
      app.quit();
      return;
    }
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const QString line = QString::fromStdString(pending.substr(0, end)).trimmed();
      pending.erase(0, end + 1);
      if (line == "quit") {
        app.quit();
        return;
      }
      input.setEnabled(false);  // a wait runs the event loop: no nested reads
      say(run(form, line.split(' ', Qt::SkipEmptyParts)));
      input.setEnabled(true);
    }
  });
  return app.exec();
}
