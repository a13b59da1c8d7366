/*
 * Creates a device's form from the model registry, feeds it records and collects what its signals
 * send back. show() hands a record to updateGUI and keeps it in `shown`, next() builds the
 * following sample on it, and takeRequests() and expectEditedCopy() empty the spy on
 * sig_quelUpdate. A QApplication has to exist before a harness, so ensureApplication() comes
 * first.
 */
#include "form_harness.h"

#include <QDateTime>
#include <QDoubleSpinBox>
#include <QStandardPaths>
#include <QTest>

#include "QuelModelRegistry.h"

namespace formtest {

namespace {

// The application lives from the first test to the last; deleting it frees
// what Qt keeps for the program's lifetime (fonts, the platform).
class Application : public ::testing::Environment {
 public:
  void TearDown() override { delete QApplication::instance(); }
};
const auto* const application = ::testing::AddGlobalTestEnvironment(new Application);

}  // namespace

void ensureApplication() {
  if (QApplication::instance()) return;
  QStandardPaths::setTestModeEnabled(true);
  quel_registerMetaTypes();
  // QApplication holds a reference to argc and uses argv for as long as it lives, so these must be
  // static; locals would dangle once this function returns.
  static int argc = 1;
  static char name[] = "quel_forms_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

Quel_DataStore sample(uint32_t serial, int model) {
  // The stamp starts at the host's time and rises by 1 ms a call, so two samples made within the
  // same millisecond still differ and keep their order.
  static qint64 stamp = QDateTime::currentMSecsSinceEpoch();
  Quel_DataStore r;
  r.serialNumber = serial;
  r.model = model;
  r.versionRequest = 0;
  r.digitalConfigReread = 0;
  r.sampleTime = QDateTime::fromMSecsSinceEpoch(++stamp);
  return r;
}

namespace {
QWidget* objectOf(QuelForm_Interface* f) { return f ? f->getWidget() : nullptr; }
}  // namespace

// Members initialize in their order in the class, not in this list: iface, then page taken from
// it, then the spies that connect to page.
FormHarness::FormHarness(int m, uint32_t sn)
    : model(m),
      serial(sn),
      shown(),
      iface(quelFormInfo(m) ? quelFormInfo(m)->create(sn, m, nullptr) : nullptr),
      page(objectOf(iface)),
      requests(page ? new QSignalSpy(page, SIGNAL(sig_quelUpdate(Quel_DataStore))) : nullptr),
      starts(page, SIGNAL(sig_logStartLogging(Quel_DataStore, std::string))),
      stops(page, SIGNAL(sig_logStopLogging(Quel_DataStore))) {
  EXPECT_NE(page, nullptr) << "model " << m;
  // The placeholder goes on the next turn of the event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

FormHarness::~FormHarness() {
  requests.reset();
  delete iface;
}

const Quel_DataStore& FormHarness::show(const Quel_DataStore& record) {
  // updateGUI takes a non-const pointer, so it gets a copy and `shown` holds the record as the
  // caller gave it.
  Quel_DataStore copy = record;
  iface->updateGUI(&copy);
  shown = record;
  return shown;
}

Quel_DataStore FormHarness::next() const {
  Quel_DataStore r = shown;
  const Quel_DataStore fresh = sample(serial, model);
  r.serialNumber = serial;
  r.model = model;
  r.sampleTime = fresh.sampleTime;
  return r;
}

std::vector<Quel_DataStore> FormHarness::takeRequests() {
  std::vector<Quel_DataStore> out;
  for (const QList<QVariant>& args : *requests) out.push_back(args.at(0).value<Quel_DataStore>());
  requests->clear();
  return out;
}

void FormHarness::expectEditedCopy(const Quel_DataStore& base,
                                   const std::function<void(Quel_DataStore&)>& edit) {
  const auto sent = takeRequests();
  ASSERT_EQ(sent.size(), 1u);
  Quel_DataStore expected = base;
  if (edit) edit(expected);
  EXPECT_TRUE(sent[0] == expected);
}

std::string FormHarness::startedFile(int i) const { return starts.at(i).at(1).value<std::string>(); }

void FormHarness::editSpin(const char* name, double value) {
  auto* box = widget<QDoubleSpinBox>(name);
  if (!box) return;
  box->setValue(value);
  // setValue() alone does not emit editingFinished, the signal that ends a user's edit.
  emit box->editingFinished();
}

void FormHarness::focus(QWidget* w) {
  page->show();
  page->activateWindow();
  QApplication::setActiveWindow(page);
  EXPECT_TRUE(QTest::qWaitForWindowActive(page));
  w->setFocus(Qt::MouseFocusReason);
  EXPECT_TRUE(w->hasFocus());
}

std::vector<int> modelsWithForms() {
  const auto rows = quelRegistryColumns([](const auto& row) {
    return std::make_pair(row.model, !(row.flags & kQuelHub));
  });
  std::vector<int> models;
  for (const auto& [model, real] : rows)
    if (real) models.push_back(model);
  return models;
}

}  // namespace formtest
