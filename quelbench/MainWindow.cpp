/*
 * Builds the window, runs the engine and the logger on threads of their own, and joins them to the
 * device forms by signals. A device announced by the engine becomes a tree row and, if its model
 * has a form, a page in the stack. The serial number, held as hex text in the row, links row, page
 * and engine entry. Clicks and menu choices go to the engine as queued signals, and samples come
 * back the same way to the form. Page positions shift with each insertion or removal, so they are
 * recomputed then.
 */
#include "MainWindow.h"

#include <QAction>
#include <QDebug>
#include <QHeaderView>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QThread>
#include <QTreeWidget>

#include "QuelDefaults.h"
#include "QuelEngine.h"
#include "QuelForm_Interface.h"
#include "QuelForms/QuelFormTable.h"
#include "QuelTables.h"
#include "quelLogger.h"
#include "ui_MainWindow.h"

const QString MainWindow::DEFAULT_FILE_NAME = QStringLiteral("Enter File Name");

namespace {

// The text is also the key: the menu is filled from this table, and _slot_changeSampleRate finds
// the period again by comparing the action's text with it.
const struct {
  const char* text;
  uint32_t period;
} kSampleRates[] = {{"100 mS", 100}, {"500 mS", 500}, {"1000 mS", 1000}, {"2000 mS", 2000}, {"5000 mS", 5000}};

}  // namespace

QString MainWindow::getString_deviceType(int model, const QString& prefix) {
  return ::getString_deviceType(model, prefix);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow) {
  ui->setupUi(this);

  qDebug() << "Creating Engine and its thread.";
  // Created without a parent, because Qt does not move an object that has one to another thread.
  // The destructor therefore has to delete it, and the same holds for the logger.
  engine = new QuelEngine;
  connect(this, SIGNAL(sig_startEngine()), engine, SLOT(slot_startEngine()));
  engineThread = new QThread;
  engine->moveToThread(engineThread);
  engineThread->start();

  qDebug() << "Starting engine.";
  // The connection picks direct or queued delivery when the signal is emitted. The engine has been
  // moved by now, so slot_startEngine runs on the engine's thread and the timers it creates live
  // there.
  emit sig_startEngine();

  qDebug() << "Creating logger and its thread.";
  logger = new quelLogger;
  loggerThread = new QThread;
  logger->moveToThread(loggerThread);
  qDebug() << "Starting logger";
  loggerThread->start();

  // Signals between threads are queued, and Qt can queue only arguments whose types its meta-type
  // system knows, so the registration comes before the connections below.
  quel_registerMetaTypes();

  connect(engine, &QuelEngine::sig_guiAddDevice, this, &MainWindow::slot_guiAddDevice);
  connect(engine, &QuelEngine::sig_guiRemoveDevice, this, &MainWindow::slot_guiRemoveDevice);
  connect(engine, &QuelEngine::sig_guiSampleReady, this, &MainWindow::slot_guiSampleReady);
  connect(engine, &QuelEngine::sig_messageForwarder, this, &MainWindow::slot_messageForwarder);
  connect(this, &MainWindow::sig_connectToDevice, engine, &QuelEngine::slot_connectToDevice);
  connect(this, &MainWindow::sig_startSamplingDevice, engine, &QuelEngine::slot_startSamplingDevice);
  connect(this, &MainWindow::sig_disconnectFromDevice, engine, &QuelEngine::slot_disconnectFromDevice);
  connect(this, &MainWindow::sig_stopSamplingDevice, engine, &QuelEngine::slot_stopSamplingDevice);
  connect(this, &MainWindow::sig_indirectDiscovery, engine, &QuelEngine::slot_indirectDiscovery);
  connect(this, &MainWindow::sig_tcpipDiscovery, engine, &QuelEngine::slot_tcpipDiscovery);
  connect(this, &MainWindow::sig_changeSampleRate, engine, &QuelEngine::slot_changeSampleRate);
  // The logger's own lines (a log file that did not open) go to the log view.
  connect(logger, &quelLogger::sig_messageForwarder, this, &MainWindow::slot_messageForwarder);

  connect(ui->gui_treeWidget, SIGNAL(itemClicked(QTreeWidgetItem*, int)), this,
          SLOT(_slot_itemClicked(QTreeWidgetItem*, int)));
  // Samples reach the logger straight from the engine, not by way of the window, so logging does
  // not depend on which page is shown.
  connect(engine, SIGNAL(sig_guiSampleReady(Quel_DataStore)), logger, SLOT(slot_logSampleReady(Quel_DataStore)));

  ui->outputTerminal->setReadOnly(true);
  emptyPage = new QWidget;
  emptyPage->setObjectName(QStringLiteral("emptyPage"));
  ui->stackedWidget_Quels->addWidget(emptyPage);
  ui->stackedWidget_Quels->setCurrentWidget(emptyPage);
  // Forms accept no input until a row has been clicked; the Disconnect menu entry disables the
  // stack again.
  ui->stackedWidget_Quels->setEnabled(false);

  _setupMenu();
  _setupRightClickMenu();
  _runAppNapSteps();

  qDebug() << "QuelInfo Size: " << sizeof(Quel_DataStore);
}

MainWindow::~MainWindow() {
  appNap.resume();
  // The engine and the logger are deleted on their own threads before the
  // threads end, so that their links, timers and files close where they live.
  disconnect(engine, nullptr, this, nullptr);
  disconnect(logger, nullptr, this, nullptr);
  QuelEngine* e = engine;
  // The deletion is queued behind the calls already waiting for the engine. quit() then ends the
  // thread's event loop, which lets wait() return. The pointer is copied into a local so that the
  // lambda does not reach into the window.
  QMetaObject::invokeMethod(engine, [e] {
    delete e;
    QThread::currentThread()->quit();
  }, Qt::QueuedConnection);
  engineThread->wait();
  // The logger ends after the engine: by now no new sample can be sent to it, and those already
  // queued are handled before its deletion.
  quelLogger* l = logger;
  QMetaObject::invokeMethod(logger, [l] {
    delete l;
    QThread::currentThread()->quit();
  }, Qt::QueuedConnection);
  loggerThread->wait();
  delete engineThread;
  delete loggerThread;
  for (auto& entry : widgetInfo) delete entry.second;
  widgetInfo.clear();
  delete ui;
}

void MainWindow::_runAppNapSteps() {
  defaults_run(QStringLiteral("defaults write Quelbench NSAppSleepDisabled -bool YES"), 30000);
  defaults_run(QStringLiteral("defaults write Quelbench LSAppSleepDisabled -bool YES"), 30000);
  appNap.suspend();
}

void MainWindow::_setupMenu() {
  const bool indirect = engine->get_IndirectDiscoveryEnable();
  ui->IndirectDiscoveryEnable->setChecked(indirect);
  ui->IndirectDiscoveryDisable->setChecked(!indirect);
  slot_messageForwarder(indirect ? QStringLiteral("Korvane network discovery is currently Enabled")
                                 : QStringLiteral("Korvane network discovery is currently Disabled"));
  const bool tcpip = engine->get_tcpipDiscoveryEnable();
  ui->tcpipDiscoveryEnable->setChecked(tcpip);
  ui->tcpipDiscoveryDisable->setChecked(!tcpip);
  slot_messageForwarder(tcpip ? QStringLiteral("TCPIP discovery is currently Enabled")
                              : QStringLiteral("TCPIP discovery is currently Disabled"));
}

void MainWindow::_setupRightClickMenu() {
  ui->gui_treeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ui->gui_treeWidget, SIGNAL(customContextMenuRequested(const QPoint&)), this,
          SLOT(_slot_setupRightClickMenu(const QPoint)));
  rightClickMenu = new QMenu(this);
  rightClickMenu->setObjectName(QStringLiteral("rightClickMenu"));
  QAction* disconnectAction = rightClickMenu->addAction(QStringLiteral("Disconnect"));
  connect(disconnectAction, &QAction::triggered, this, &MainWindow::_slot_disconnectMenu);
  sampleRateMenu = new QMenu(QStringLiteral("Sample Rate"), rightClickMenu);
  sampleRateMenu->setObjectName(QStringLiteral("sampleRateMenu"));
  for (const auto& rate : kSampleRates) {
    QAction* action = sampleRateMenu->addAction(QString::fromLatin1(rate.text));
    connect(action, &QAction::triggered, this, &MainWindow::_slot_changeSampleRate);
  }
  rightClickMenu->addMenu(sampleRateMenu);
}

// Rows are matched by hex text without leading zeros: serial 0x00A1B2C3 becomes "a1b2c3" here and
// "A1B2C3" in the row, hence the comparison that ignores case. Looking at top-level items is
// enough, because child devices are top-level rows too.
QTreeWidgetItem* MainWindow::_find_QTreeWidgetItem(uint32_t serialNumber) {
  const QString text = QString::number(serialNumber, 16);
  QTreeWidgetItem* found = nullptr;
  for (int i = 0; i < ui->gui_treeWidget->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ui->gui_treeWidget->topLevelItem(i);
    if (item->text(1).compare(text, Qt::CaseInsensitive) == 0) found = item;
  }
  return found;
}

void MainWindow::slot_guiAddDevice(uint32_t serialNumber, int model, uint32_t parentSerialNumber) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, getString_deviceType(model, parentSerialNumber ? QStringLiteral(" ¬") : QString()));
  item->setText(1, QString::number(serialNumber, 16).toUpper());
  qDebug() << "MainWindow Adding Device: " << serialNumber;

  QTreeWidget* tree = ui->gui_treeWidget;
  if (parentSerialNumber == 0) {
    tree->addTopLevelItem(item);
  } else if (QTreeWidgetItem* parentItem = _find_QTreeWidgetItem(parentSerialNumber)) {
    // A child is not nested but put directly below its parent's row, so with several children the
    // newest stands first. If the parent has no row, the child goes to the end of the tree.
    tree->insertTopLevelItem(tree->indexOfTopLevelItem(parentItem) + 1, item);
  } else {
    tree->addTopLevelItem(item);
    qDebug() << "wwWhat..? error.";
  }
  tree->resizeColumnToContents(0);
  tree->resizeColumnToContents(1);

  const QuelFormInfo* formInfo = quelFormInfo(model);
  // A model without a form keeps its row but gets no table entry; clicking it leads to index -1
  // and so to the empty page.
  if (!formInfo) {
    item->setText(0, QStringLiteral("Unknown Device"));
    return;
  }
  if (_findWidgetInfo(serialNumber)) return;  // the engine removes a device before it announces it again

  auto* info = new _widgetInfo_t;
  info->serialNumber = serialNumber;
  info->model = model;
  info->form = formInfo->create(serialNumber, model, this);
  _connectForm(info->form, *formInfo);
  // Forms go before the empty page, which stays last.
  QStackedWidget* stack = ui->stackedWidget_Quels;
  info->index = stack->insertWidget(stack->indexOf(emptyPage), info->form->getWidget());
  // The new record is not in the table yet and has its index from insertWidget; this call
  // refreshes the records already there.
  _remapWidgetInfoIndexs();
  _addWidgetInfo(info);
}

void MainWindow::_connectForm(QuelForm_Interface* form, const QuelFormInfo& info) {
  QWidget* w = form->getWidget();
  // A hub form is only told when sampling starts or stops. It has no connection here to the
  // engine's update slot or to the logger.
  if (info.hub) {
    connect(this, SIGNAL(sig_startSamplingDevice(uint32_t)), w, SLOT(slot_startSamplingDevice(uint32_t)));
    connect(this, SIGNAL(sig_stopSamplingDevice(uint32_t)), w, SLOT(slot_stopSamplingDevice(uint32_t)));
    return;
  }
  // The concrete form class is not known here, so the signals are named as strings. The form must
  // declare exactly these signatures; a mismatch is not a compile error but a warning at run time
  // and a missing connection.
  connect(w, SIGNAL(sig_quelUpdate(Quel_DataStore)), engine, SLOT(slot_deviceUpdate(Quel_DataStore)));
  connect(w, SIGNAL(sig_logStartLogging(Quel_DataStore, std::string)), logger,
          SLOT(slot_logStartLogging(Quel_DataStore, std::string)));
  connect(w, SIGNAL(sig_logStopLogging(Quel_DataStore)), logger, SLOT(slot_logStopLogging(Quel_DataStore)));
  if (info.forwardsMessages)
    connect(w, SIGNAL(sig_messageForwarder(QString)), this, SLOT(slot_messageForwarder(QString)));
}

void MainWindow::slot_guiRemoveDevice(uint32_t serialNumber) {
  QTreeWidgetItem* item = _find_QTreeWidgetItem(serialNumber);
  if (!item) {
    qDebug() << "Failure to find and remove item.";
    return;
  }
  // Deleting an item also takes it out of its tree.
  delete item;

  _widgetInfo_t* info = _findWidgetInfo(serialNumber);
  if (!info) return;
  QStackedWidget* stack = ui->stackedWidget_Quels;
  // removeWidget only takes the page out of the stack and does not delete it, so the form is still
  // valid until _removeForm.
  if (info->form) stack->removeWidget(info->form->getWidget());
  if (stack->currentIndex() < 0) stack->setCurrentWidget(emptyPage);
  // Pages behind the removed one move up: with pages 0, 1 and 2, removing page 1 turns 2 into 1. A
  // stale index would open another device's form.
  _remapWidgetInfoIndexs();
  _removeForm(info);
  widgetInfo.erase(serialNumber);
  delete info;
}

void MainWindow::slot_guiSampleReady(Quel_DataStore data) {
  _widgetInfo_t* info = _findWidgetInfo(data.serialNumber);
  // A device without a form has no record, so its sample is dropped here; the logger still gets it
  // through its own connection.
  if (info && info->form) info->form->updateGUI(&data);
}

void MainWindow::slot_messageForwarder(QString text) {
  // Device-supplied text is shown as it is, never read as markup.
  ui->outputTerminal->appendPlainText(text);
  qDebug().noquote() << text;
}

void MainWindow::_showPage(int index) {
  QStackedWidget* stack = ui->stackedWidget_Quels;
  // An index beyond the stack is treated like -1, so a wrong index shows the empty page instead of
  // leaving the previous device's form visible.
  if (index >= 0 && index < stack->count())
    stack->setCurrentIndex(index);
  else
    stack->setCurrentWidget(emptyPage);
  // A page opens at its top, wherever the page before was scrolled to.
  ui->scrollArea->verticalScrollBar()->setValue(0);
  ui->scrollArea->horizontalScrollBar()->setValue(0);
}

void MainWindow::_slot_itemClicked(QTreeWidgetItem* item, int) {
  const uint32_t serial = item->text(1).toUInt(&parseOk, 16);
  _showPage(_widgetIndex(serial));
  // Both signals are queued to the engine in this order, so it tries to connect before sampling
  // starts. The second one also reaches each hub form, which gets the serial number as its
  // argument.
  emit sig_connectToDevice(serial);
  emit sig_startSamplingDevice(serial);
  ui->stackedWidget_Quels->setEnabled(true);
}

void MainWindow::_slot_setupRightClickMenu(const QPoint pos) {
  QTreeWidgetItem* item = ui->gui_treeWidget->itemAt(pos);
  if (!item) return;
  // Stored for the menu's handlers, which receive no row. exec() runs an event loop, so the row
  // itself may be removed while the menu is open.
  selectedSerialNumber = item->text(1).toUInt(&parseOk, 16);
  // Hub rows have no sample rate: their window polls the hub itself.
  const _widgetInfo_t* info = _findWidgetInfo(selectedSerialNumber);
  const QuelFormInfo* formInfo = info ? quelFormInfo(info->model) : nullptr;
  sampleRateMenu->setEnabled(!(formInfo && formInfo->hub));
  rightClickMenu->exec(ui->gui_treeWidget->viewport()->mapToGlobal(pos));
}

void MainWindow::_slot_disconnectMenu() {
  // Sampling is stopped first, so the engine handles the stop before it closes the link.
  emit sig_stopSamplingDevice(selectedSerialNumber);
  emit sig_disconnectFromDevice(selectedSerialNumber);
  ui->stackedWidget_Quels->setEnabled(false);
}

void MainWindow::_slot_changeSampleRate() {
  // One slot serves each rate entry, so the action that was clicked has to be taken from sender().
  auto* action = qobject_cast<QAction*>(sender());
  for (const auto& rate : kSampleRates) {
    if (action && action->text() == QLatin1String(rate.text)) {
      qDebug() << rate.period;
      emit sig_changeSampleRate(selectedSerialNumber, rate.period);
      return;
    }
  }
  qDebug() << "No Idea who this is...";
}

// setupUi connects this slot through its name, on_<object>_<signal>, so renaming the action or the
// slot breaks the link without a compile error. A click toggles a checkable action; setting both
// entries here keeps exactly one checked, even when the active one is clicked. setChecked does not
// emit triggered, so the two slots do not call each other.
void MainWindow::on_IndirectDiscoveryEnable_triggered(bool) {
  ui->IndirectDiscoveryEnable->setChecked(true);
  ui->IndirectDiscoveryDisable->setChecked(false);
  emit sig_indirectDiscovery(true);
}

void MainWindow::on_IndirectDiscoveryDisable_triggered(bool) {
  ui->IndirectDiscoveryDisable->setChecked(true);
  ui->IndirectDiscoveryEnable->setChecked(false);
  emit sig_indirectDiscovery(false);
}

// Works like the pair above. The engine answers the switch with a message that appears in the log
// view.
void MainWindow::on_tcpipDiscoveryEnable_triggered(bool) {
  ui->tcpipDiscoveryEnable->setChecked(true);
  ui->tcpipDiscoveryDisable->setChecked(false);
  emit sig_tcpipDiscovery(true);
}

void MainWindow::on_tcpipDiscoveryDisable_triggered(bool) {
  ui->tcpipDiscoveryDisable->setChecked(true);
  ui->tcpipDiscoveryEnable->setChecked(false);
  emit sig_tcpipDiscovery(false);
}

MainWindow::_widgetInfo_t* MainWindow::_findWidgetInfo(uint32_t serialNumber) {
  auto it = widgetInfo.find(serialNumber);
  return it == widgetInfo.end() ? nullptr : it->second;
}

int MainWindow::_widgetIndex(uint32_t serialNumber) {
  _widgetInfo_t* info = _findWidgetInfo(serialNumber);
  return info ? info->index : -1;
}

// emplace leaves an existing record in place and returns false; the table has then not taken over
// the new pointer.
bool MainWindow::_addWidgetInfo(_widgetInfo_t* info) {
  return widgetInfo.emplace(info->serialNumber, info).second;
}

void MainWindow::_remapWidgetInfoIndexs() {
  for (auto& entry : widgetInfo) {
    _widgetInfo_t* info = entry.second;
    // Needs the forms still alive, since each position is looked up by the form's widget; a widget
    // no longer in the stack gives -1.
    info->index = info->form ? ui->stackedWidget_Quels->indexOf(info->form->getWidget()) : -1;
  }
}

QWidget* MainWindow::pageOf(uint32_t serialNumber) {
  _widgetInfo_t* info = _findWidgetInfo(serialNumber);
  return info && info->form ? info->form->getWidget() : nullptr;
}

void MainWindow::_removeForm(_widgetInfo_t* info) {
  delete info->form;
  // The other methods test this pointer before they use the form, so it must not keep the deleted
  // address.
  info->form = nullptr;
}
