// form_probe: Quelbench's main window, with its engine and logger, run as a
// child program on the emulated USB bus and driven line by line from its
// standard input, so that a test acts on devices' forms as a user would.
//
//   form_probe SERIAL       opens the device's form as "open SERIAL" does:
//                           "ready", or "no device" (exit 2)
//   form_probe              "ready" once the window shows
// then, one command a line, one answer a line:
//   tcpip                   switches TCP/IP discovery on from the menu  "done"
//   open SERIAL...          waits until discovery lists each device, clicks
//                           their rows, then waits for each one's first
//                           sample on its form (a hub page: on its embedded
//                           hub window); later commands act on the last
//                           one's form   "form CLASS..." (one page class per
//                           device), "no device SERIAL" or "no sample CLASS";
//                           a form opened before is only made current again
//   click NAME              clicks the button                  "done"
//   edit NAME VALUE         types VALUE into the spin box and
//                           finishes the edit                  "done"
//   pick NAME INDEX         the user picks item INDEX          "done"
//   check NAME ROW          the user ticks or unticks the check box of
//                           row ROW of the item view           "done"
//   After each of these the widget is put back as it was, its signals
//   blocked, so that only a sample can show the new value.
//   wait NAME PROP VALUE    until the widget's property PROP reads VALUE,
//                           up to 20 s                         "ok" or "timeout PROP=actual"
//                           (an item view's "checked@ROW": "true" or "false")
//   log start PATH          logs the form's samples into PATH.csv (PATH
//                           absolute) with its logging controls, choosing
//                           PATH's folder where the form asks for one  "logging"
//   log stop                stops that log                     "stopped"
//   quit                    closes the window and exits 0
// NAME is a widget's object name on the device's form, "NAME@N" its N-th
// widget of that name (rows of the same kind share their names), and
// "OUTER/NAME" the one inside the widget OUTER. An unknown widget or command
// answers "error ...".
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QLabel>
#include <QMetaProperty>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <vector>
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

// Starts or stops the form's log with its logging button; a form that asks
// for the folder gets PATH's folder, with PATH's file name in its name edit.
QString log(QWidget* form, const QStringList& words) {
  auto* button = form->findChild<QPushButton*>("pushButton_startLogging");
  auto* name = form->findChild<QLineEdit*>("lineEdit_fileName");
  if (!button || !name) return QStringLiteral("error no logging controls");
  if (words.value(1) == "start" && words.size() == 3) {
    const QFileInfo file(words[2]);
    name->setText(file.absoluteFilePath());
    QTimer::singleShot(0, [file, name] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      name->setText(file.fileName());
      dialog->setDirectory(file.absolutePath());
      dialog->selectFile(file.absolutePath());
      QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
    button->click();
    return button->text() == "Stop Logging" ? QStringLiteral("logging") : "error button reads " + button->text();
  }
  if (words.value(1) == "stop" && words.size() == 2) {
    button->click();
    return button->text() == "Start Logging" ? QStringLiteral("stopped") : "error button reads " + button->text();
  }
  return "error bad command " + words.join(' ');
}

QString run(QWidget* form, const QStringList& words) {
  if (words.value(0) == "log") return log(form, words);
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
    const bool ok = processUntil([&] { return readProperty(w, words[2]) == words[3]; }, 20000);
    return ok ? QStringLiteral("ok") : "timeout " + words[2] + "=" + readProperty(w, words[2]);
  }
  return "error bad command " + words.join(' ');
}

// Whether a sample of the device reached its form: a device form's own
// serial number label, or the one of the hub window a hub page embeds.
bool showsSample(QWidget* form, uint32_t serial) {
  const QString serialText = QString::asprintf("%08X", serial);
  auto* own = form->findChild<QLabel*>("label_SerialNumber");
  auto* hub = form->findChild<QLabel*>("labelSerialNumber");
  return (own && own->text() == serialText) || (hub && hub->text() == "0x" + serialText);
}

// Opens the devices' forms as a user does (see "open" above): every row is
// clicked before the first sample is awaited, so that the engine connects
// them all at once; *form becomes the last one's.
QString open(MainWindow& window, const QStringList& serialTexts, QWidget** form) {
  static QSet<uint32_t> opened;
  std::vector<uint32_t> serials;
  for (const QString& text : serialTexts) {
    bool ok = false;
    serials.push_back(text.toUInt(&ok, 16));
    if (!ok) return "error bad serial number " + text;
  }
  auto* tree = window.findChild<QTreeWidget*>("gui_treeWidget");
  // The row shows the serial number in hexadecimal, without leading zeros.
  auto row = [&](uint32_t serial) -> QTreeWidgetItem* {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(1).toUInt(nullptr, 16) == serial) return tree->topLevelItem(i);
    return nullptr;
  };
  for (uint32_t serial : serials) {
    if (opened.contains(serial) && window.pageOf(serial)) continue;
    if (!processUntil([&] { return row(serial) != nullptr; }, 30000))
      return QString::asprintf("no device %08X", serial);
    emit tree->itemClicked(row(serial), 0);
  }
  QStringList classes;
  for (uint32_t serial : serials) {
    QWidget* page = window.pageOf(serial);
    if (!page) return QString::asprintf("no device %08X", serial);
    const QString name = page->metaObject()->className();
    if (!opened.contains(serial) && !processUntil([&] { return showsSample(page, serial); }, 30000))
      return "no sample " + name;
    opened.insert(serial);
    classes << name;
    *form = page;
  }
  return "form " + classes.join(' ');
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: form_probe [SERIAL]\n");
    return 1;
  }
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);

  MainWindow window;
  window.show();
  QWidget* form = nullptr;
  if (argc == 2 && !open(window, {argv[1]}, &form).startsWith(QLatin1String("form "))) {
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
      const QStringList words = line.split(' ', Qt::SkipEmptyParts);
      if (words.value(0) == "tcpip") {
        window.findChild<QAction*>("tcpipDiscoveryEnable")->trigger();
        say(QStringLiteral("done"));
      } else if (words.value(0) == "open" && words.size() >= 2) {
        say(open(window, words.mid(1), &form));
      } else {
        say(form ? run(form, words) : QStringLiteral("error no form open"));
      }
      input.setEnabled(true);
    }
  });
  return app.exec();
}
