// What every device form of the registry does alike, run over each of them:
// the panel in the place of the placeholder, a sample never makes a request,
// the panel's requests leave through the form with one field set, the
// panel's display, the digital pin rows, the logging button, the wheel on
// a scrolling page, and spin boxes whose edit ends unchanged.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QAbstractItemView>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

#include "QuelForms/ModuleInfo_Form.h"
#include "QuelWheelFocus.h"
#include "aVersion.h"
#include "form_harness.h"
#include "support/wheel_events.h"

namespace {

using formtest::FormHarness;

class FormPattern : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  void SetUp() override { h = std::make_unique<FormHarness>(GetParam()); }

  int pinCount() const { return static_cast<int>(h->form()->findChildren<QComboBox*>(QRegularExpression("^digitalConfig_\\d+$")).size()); }

  std::unique_ptr<FormHarness> h;
};

std::string modelName(const ::testing::TestParamInfo<int>& info) {
  return "Model" + std::to_string(info.param);
}

TEST_P(FormPattern, PanelTakesThePlaceOfThePlaceholder) {
  EXPECT_EQ(h->form()->findChild<QWidget*>("moduleInfoPlaceholder"), nullptr);
  auto* panel = h->form()->findChild<ModuleInfo_Form*>();
  ASSERT_NE(panel, nullptr);
  // The load's form holds the panel in its "SystemInfo:" group box.
  EXPECT_EQ(panel->parentWidget(),
            h->model == 23 ? h->form()->findChild<QWidget*>("systemlayout") : h->form());
  // The panel sits in one of the form's layouts, nested ones and those of
  // the form's group boxes included.
  std::function<bool(QLayout*)> holds = [&](QLayout* layout) {
    if (layout->indexOf(panel) >= 0) return true;
    for (int i = 0; i < layout->count(); ++i) {
      QLayoutItem* item = layout->itemAt(i);
      if (QLayout* inner = item->layout(); inner && holds(inner)) return true;
      if (QWidget* w = item->widget(); w && w != panel && w->layout() && holds(w->layout())) return true;
    }
    return false;
  };
  EXPECT_TRUE(holds(h->form()->layout()));
}

TEST_P(FormPattern, SamplesNeverMakeRequests) {
  // Every section changes twice, pin configurations included (their combo
  // handlers run during the update), with values a device could misreport.
  for (int round = 0; round < 2; ++round) {
    Quel_DataStore r = h->next();
    r.userLed = round;
    r.inputVoltage = 5000000 + round;
    r.firmwareVersion = 0x12000100u + round;
    for (int i = 0; i < 15; ++i) {
      r.digitalConfig[i] = static_cast<uint8_t>((i + round) % 6 == 5 ? 200 : (i + round) % 6);
      r.digitalState[i] = static_cast<uint8_t>((i + round) % 2);
    }
    for (int k = 0; k < 4; ++k) {
      r.analog[k].configuration = static_cast<uint8_t>((k + round) % 2);
      r.analog[k].voltage = 1000000 * k + round;
      r.analog[k].rawValue = static_cast<uint16_t>(100 * k + round);
    }
    r.clock = {1, 2, 3, 4, static_cast<uint8_t>(5 + round), 2024};
    r.dutIdVoltage = 1800000 + round;
    r.dipSwitchState = {static_cast<uint8_t>(round), 0, 0, 0};
    r.button[1].command = round ? "x" : "y";
    r.ledState = {static_cast<uint8_t>(round), 1};
    h->show(r);
  }
  EXPECT_TRUE(h->takeRequests().empty());
}

TEST_P(FormPattern, PanelRequestsLeaveThroughTheFormWithOneFieldSet) {
  Quel_DataStore base = h->next();
  base.userLed = 0;
  base.softwareOffset = 4;
  base.router = 10;
  base.inputVoltage = 4900000;
  base.digitalState[1] = 1;
  h->show(base);
  auto* spin = h->widget<QSpinBox>("spinBox_SoftOffset");
  spin->setValue(6);
  const struct {
    const char* button;
    std::function<void(Quel_DataStore&)> edit;
  } cases[] = {
      {"Save", [](Quel_DataStore& r) { r.saveRequest = 1; }},
      {"Save", [](Quel_DataStore& r) { r.saveRequest = 1; }},  // again: a second save
      {"Reset", [](Quel_DataStore& r) { r.resetRequest = 1; }},
      {"LED", [](Quel_DataStore& r) { r.userLed = 1; }},
      {"LED", [](Quel_DataStore& r) { r.userLed = 0; }},  // toggled back
      {"apply_SoftwareOffset", [](Quel_DataStore& r) { r.softwareOffset = 6; }},
  };
  for (const auto& c : cases) {
    h->widget<QPushButton>(c.button)->click();
    const auto requests = h->takeRequests();
    ASSERT_EQ(requests.size(), 1u) << c.button;
    Quel_DataStore expected = base;
    c.edit(expected);
    EXPECT_TRUE(requests[0] == expected) << c.button;
  }
}

TEST_P(FormPattern, PanelShowsTheSystemBlockOnlyWhenItChanges) {
  EXPECT_EQ(h->widget<QLabel>("label_SerialNumber")->text(), "");
  EXPECT_TRUE(h->widget<QSpinBox>("spinBox_Router")->isHidden());
  EXPECT_TRUE(h->widget<QPushButton>("apply_Router")->isHidden());
  Quel_DataStore r = formtest::sample(0x1A2B, h->model);
  r.inputVoltage = 5012345;
  r.firmwareVersion = (1u << 28) | (2u << 24) | 300u;
  r.modelByte = 4;
  r.moduleAddress = 2;
  r.hardwareOffset = 8;
  r.router = 12;
  r.softwareOffset = 6;
  r.userLed = 1;
  h->show(r);
  const std::pair<const char*, const char*> labels[] = {
      {"label_SerialNumber", "00001A2B"}, {"label_Model", "4"},          {"label_Firmware", "1.2.300"},
      {"label_Module", "2"},              {"label_HardwareOffset", "8"}, {"label_Voltage", "5.012"},
      {"label_Router", "12"},             {"label_SoftwareOffset", "6"},
  };
  for (const auto& [name, text] : labels) EXPECT_EQ(h->widget<QLabel>(name)->text(), text) << name;
  auto* led = h->widget<QPushButton>("LED");
  EXPECT_TRUE(led->isChecked());

  // A sample with the same system block redraws nothing of it (the label
  // keeps a text set behind the panel's back), a changed one all of it.
  auto* voltage = h->widget<QLabel>("label_Voltage");
  voltage->setText("stale");
  Quel_DataStore same = h->next();
  same.digitalState[0] = 1;
  h->show(same);
  EXPECT_EQ(voltage->text(), "stale");
  Quel_DataStore changed = h->next();
  changed.inputVoltage = 0;
  h->show(changed);
  EXPECT_EQ(voltage->text(), "0.000");
  // The user switches the LED off and the device keeps it on: the sample
  // after the request, its system block unchanged, shows the LED on again.
  led->click();
  EXPECT_FALSE(led->isChecked());
  EXPECT_EQ(h->takeRequests().size(), 1u);
  h->show(h->next());
  EXPECT_TRUE(led->isChecked());
}

TEST(ModuleInfoForm, UnpacksVersionWords) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0.0.0"}, {(1u << 28) | (2u << 24) | 300u, "1.2.300"}, {0xFFFFFFFFu, "15.15.16777215"}};
  for (const auto& [word, text] : cases) EXPECT_EQ(ModuleInfo_Form::unpackVersion(word), text) << word;
}

TEST_P(FormPattern, PinRowsOfferHighZAndTheBlankItemsAndFollowTheConfiguration) {
  const int pins = pinCount();
  if (pins == 0) {
    // The USB-C hub's and the USB-C switch's forms have no digital pins.
    EXPECT_TRUE(h->model == 24 || h->model == 21) << h->model;
    return;
  }
  // The digital I/O module's rows offer Input and Output alone (their own test).
  if (h->model == 13) return;
  for (int pin : {0, pins - 1}) {
    auto* combo = h->widget<QComboBox>(("digitalConfig_" + std::to_string(pin)).c_str());
    auto* state = h->widget<QCheckBox>(("digitalState_" + std::to_string(pin)).c_str());
    ASSERT_EQ(combo->count(), 5);
    EXPECT_EQ(combo->itemText(0), "Input");
    EXPECT_EQ(combo->itemText(1), "Output");
    EXPECT_EQ(combo->itemText(2), "");
    EXPECT_EQ(combo->itemText(3), "");
    EXPECT_EQ(combo->itemText(4), "HighZ");

    // Choosing an item sends its index as the configuration, nothing else;
    // the device takes each one.
    int taken = 0;
    for (int index : {4, 1, 2, 3, 0}) {
      Quel_DataStore sample = h->next();
      sample.digitalConfig[pin] = static_cast<uint8_t>(taken);
      const Quel_DataStore base = h->show(sample);
      taken = index;
      combo->setCurrentIndex(index);
      const auto requests = h->takeRequests();
      ASSERT_EQ(requests.size(), 1u) << pin << " " << index;
      Quel_DataStore expected = base;
      expected.digitalConfig[pin] = static_cast<uint8_t>(index);
      EXPECT_TRUE(requests[0] == expected) << pin << " " << index;
    }

    // The sample that reports a configuration moves the combo box and
    // enables the state box for a driving pin only; an unknown one shows no item.
    const struct {
      uint8_t config;
      int index;
      bool enabled;
    } shown[] = {{4, 4, false}, {1, 1, true}, {2, 2, true}, {3, 3, true}, {0, 0, false}, {9, -1, true}};
    for (const auto& c : shown) {
      Quel_DataStore r = h->next();
      r.digitalConfig[pin] = c.config;
      r.digitalState[pin] = 1;
      h->show(r);
      EXPECT_EQ(combo->currentIndex(), c.index) << int(c.config);
      EXPECT_EQ(state->isEnabled(), c.enabled) << int(c.config);
      EXPECT_TRUE(state->isChecked());
    }
    EXPECT_TRUE(h->takeRequests().empty());

    // A click on the state box sends the state.
    Quel_DataStore r = h->next();
    r.digitalConfig[pin] = 1;
    r.digitalState[pin] = 0;
    h->show(r);
    state->click();
    const auto requests = h->takeRequests();
    ASSERT_EQ(requests.size(), 1u);
    Quel_DataStore expected = r;
    expected.digitalState[pin] = 1;
    EXPECT_TRUE(requests[0] == expected);
  }
}

TEST_P(FormPattern, LoggingButtonStartsAndStopsTheLog) {
  auto* button = h->form()->findChild<QPushButton*>("pushButton_startLogging");
  if (!button) {
    // The fixture's and the USB-C hub's and switch's forms have no logging controls.
    EXPECT_TRUE(h->model == 247 || h->model == 24 || h->model == 21) << h->model;
    return;
  }
  EXPECT_EQ(button->text(), "Start Logging");
  const Quel_DataStore base = h->show(h->next());
  QTemporaryDir dir;
  const bool choosesFolder = h->model == 4 || h->model == 5;  // the 40-pin form
  if (choosesFolder) formtest::answerFolderDialog(QDir(dir.path()).canonicalPath());
  button->click();
  EXPECT_EQ(button->text(), "Stop Logging");
  ASSERT_EQ(h->startCount(), 1u);
  EXPECT_EQ(h->stopCount(), 0u);
  const std::string name = h->startedFile(0);
  EXPECT_EQ(name.substr(name.size() - 4), ".csv");
  button->click();
  EXPECT_EQ(button->text(), "Start Logging");
  EXPECT_EQ(h->startCount(), 1u);
  EXPECT_EQ(h->stopCount(), 1u);
  EXPECT_TRUE(h->takeRequests().empty());
  // Both commands carry the cached record.
  EXPECT_TRUE(h->startedRecord(0) == base);
  EXPECT_TRUE(h->stoppedRecord(0) == base);
}

// The form as the main window holds it: a page in a scroll area, lower than
// the form, the active window with the focus on none of its widgets.
class PageInView {
 public:
  explicit PageInView(FormHarness& h) : form(h.form()) {
    // Never squeezed below its size: some controls may shrink to nothing.
    form->setMinimumHeight(form->sizeHint().height());
    area.setWidgetResizable(true);
    area.setWidget(form);
    area.resize(form->sizeHint().width() + 40, 160);
    EXPECT_TRUE(korvtest::activateWithoutFocus(&area));
    EXPECT_GT(area.verticalScrollBar()->maximum(), 0);
  }
  ~PageInView() { area.takeWidget(); }  // the harness deletes the form
  PageInView(const PageInView&) = delete;
  PageInView& operator=(const PageInView&) = delete;

  // The combo boxes, spin boxes and sliders the user can reach now, and the
  // sparklines; not those inside a table or list, which scroll that view.
  std::vector<QWidget*> controls() const {
    std::vector<QWidget*> found;
    for (QWidget* w : form->findChildren<QWidget*>()) {
      if (!quelwheel::isValueControl(w) && !quelwheel::passesTheWheel(w)) continue;
      if (!w->isVisibleTo(form) || !w->isEnabled()) continue;
      bool inView = false;
      for (QWidget* up = w->parentWidget(); up && !inView; up = up->parentWidget())
        inView = qobject_cast<QAbstractItemView*>(up) != nullptr;
      if (!inView) found.push_back(w);
    }
    return found;
  }
  // The scroll area nearest above `w`: the page's, or a form's own.
  static QScrollArea* scrollAreaOf(QWidget* w) {
    QScrollArea* inner = nullptr;
    for (QWidget* up = w->parentWidget(); up && !inner; up = up->parentWidget())
      inner = qobject_cast<QScrollArea*>(up);
    return inner;
  }

  QWidget* form;
  QScrollArea area;
};

TEST_P(FormPattern, TheWheelOverAControlWithoutTheFocusScrollsThePageAndSendsNothing) {
  h->show(h->next());
  h->show(h->next());
  PageInView view(*h);
  QScrollArea& area = view.area;
  int controls = 0;
  for (QWidget* w : view.controls()) {
    SCOPED_TRACE(w->objectName().toStdString() + " (" + w->metaObject()->className() + ")");
    ++controls;
    // A form's own scroll area (the acquisition modules' channel list)
    // scrolls first, the page once that one is at its end.
    QScrollArea* inner = PageInView::scrollAreaOf(w);
    if (inner != &area) inner->ensureWidgetVisible(w, 0, 0);
    const int turn = korvtest::scrollableTurn(&area, w);
    const QString before = korvtest::controlValue(w);
    const int top = area.verticalScrollBar()->value();
    const int innerTop = inner->verticalScrollBar()->value();
    korvtest::wheelOver(w, turn);
    EXPECT_TRUE(area.verticalScrollBar()->value() != top || inner->verticalScrollBar()->value() != innerTop);
    EXPECT_EQ(korvtest::controlValue(w), before);
    EXPECT_FALSE(w->hasFocus());
    EXPECT_NE(w->focusPolicy(), Qt::WheelFocus);
  }
  EXPECT_GT(controls, 0);
  EXPECT_TRUE(h->takeRequests().empty());
}

// A gesture of the wheel belongs to what it started over. Scrolling the
// page carries a focused control under the resting pointer: the page goes
// on scrolling and nothing is sent. A gesture that starts over the focused
// control (the pointer moved onto it, or the wheel rested) changes it.
// Controls inside a form's own scroll area are left to the other test.
TEST_P(FormPattern, AWheelGestureThatScrollsThePageGoesOnOverAFocusedControl) {
  Quel_DataStore r = h->next();
  r.analog[3].configuration = 1;  // the controllers' value box takes input only for an output
  h->show(r);
  PageInView view(*h);
  int controls = 0;
  for (QWidget* w : view.controls()) {
    if (!quelwheel::isValueControl(w) || w->focusPolicy() == Qt::NoFocus) continue;
    if (PageInView::scrollAreaOf(w) != &view.area) continue;
    if (!w->isVisibleTo(h->form()) || !w->isEnabled()) continue;  // an earlier change hid it
    SCOPED_TRACE(w->objectName().toStdString() + " (" + w->metaObject()->className() + ")");
    const bool carried = korvtest::checkTheWheelGestures(&view.area, w, quelwheel::kWheelRestMs, [&] {
      EXPECT_TRUE(h->takeRequests().empty()) << "sent while the page scrolled";
    });
    if (carried) ++controls;
    // Back to the device's values: the sample after the changes' requests
    // redraws what they touched.
    w->clearFocus();
    h->takeRequests();
    h->show(h->next());
  }
  EXPECT_GT(controls, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryForm, FormPattern, ::testing::ValuesIn(formtest::modelsWithForms()), modelName);

// The spin boxes whose finished edit sends their value (those of the
// system panel wait for their Apply buttons).
std::vector<QAbstractSpinBox*> editBoxes(QWidget* form) {
  std::vector<QAbstractSpinBox*> boxes;
  for (QAbstractSpinBox* box : form->findChildren<QAbstractSpinBox*>()) {
    if (!box->isVisibleTo(form) || !box->isEnabled() || box->focusPolicy() == Qt::NoFocus) continue;
    bool inPanel = false;
    for (QWidget* up = box->parentWidget(); up && !inPanel; up = up->parentWidget())
      inPanel = qobject_cast<ModuleInfo_Form*>(up) != nullptr;
    if (!inPanel) boxes.push_back(box);
  }
  return boxes;
}

// A spin box whose focus leaves sends its value only if the user changed
// it: clicking into it and leaving it, by Tab or by switching windows,
// sends nothing; Return sends the value once, changed or not; a typed value
// is sent once, whether Return or leaving ends the edit.
using FormEdits = FormPattern;

TEST_P(FormEdits, ASpinBoxLeftUnchangedSendsNothing) {
  Quel_DataStore r = h->next();
  r.analog[3].configuration = 1;  // the controllers' value box takes input only for an output
  h->show(r);
  PageInView view(*h);
  QWidget other;  // another program's window
  const std::vector<QAbstractSpinBox*> boxes = editBoxes(h->form());
  EXPECT_FALSE(boxes.empty());
  const struct {
    const char* how;
    std::function<void(QAbstractSpinBox*)> leave;
  } ways[] = {
      {"Tab", [](QAbstractSpinBox* box) { QTest::keyClick(box, Qt::Key_Tab); }},
      {"another window",
       [&](QAbstractSpinBox*) {
         other.show();
         other.activateWindow();
         QApplication::setActiveWindow(&other);
         EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
         view.area.activateWindow();
         QApplication::setActiveWindow(&view.area);
         EXPECT_TRUE(QTest::qWaitForWindowActive(&view.area));
         if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
       }},
  };
  for (QAbstractSpinBox* box : boxes) {
    for (const auto& way : ways) {
      SCOPED_TRACE(box->objectName().toStdString() + ", left by " + way.how);
      view.area.ensureWidgetVisible(box);
      const auto clickInto = [&] {
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
        ASSERT_TRUE(box->hasFocus());
      };
      clickInto();
      way.leave(box);
      EXPECT_FALSE(box->hasFocus());
      EXPECT_TRUE(h->takeRequests().empty()) << "sent unchanged";

      // Return asks for the value shown, changed or not.
      clickInto();
      QTest::keyClick(box, Qt::Key_Return);
      if (box->hasFocus()) way.leave(box);
      EXPECT_EQ(h->takeRequests().size(), 1u) << "Return, unchanged";
      h->show(h->next());

      for (bool withReturn : {false, true}) {
        clickInto();
        auto* dbl = qobject_cast<QDoubleSpinBox*>(box);
        ASSERT_NE(dbl, nullptr);
        const double typed = dbl->value() + (dbl->value() < dbl->maximum() ? 1 : -1) * dbl->singleStep();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, dbl->locale().toString(typed, 'f', dbl->decimals()));
        if (withReturn) QTest::keyClick(box, Qt::Key_Return);
        if (box->hasFocus()) way.leave(box);
        EXPECT_EQ(h->takeRequests().size(), 1u) << (withReturn ? "typed, Return" : "typed");
        h->show(h->next());
      }
    }
  }
}

// The forms that hold such spin boxes; every other form holds none.
const int kFormsWithEditBoxes[] = {4, 5, 13, 14, 15, 16, 20, 22, 23, 247};

INSTANTIATE_TEST_SUITE_P(FormsWithEditBoxes, FormEdits, ::testing::ValuesIn(kFormsWithEditBoxes), modelName);

TEST(FormEditBoxes, OnlyTheListedFormsHoldThem) {
  formtest::ensureApplication();
  for (int model : formtest::modelsWithForms()) {
    FormHarness h(model);
    Quel_DataStore r = h.next();
    r.analog[3].configuration = 1;
    h.show(r);
    const bool listed = std::find(std::begin(kFormsWithEditBoxes), std::end(kFormsWithEditBoxes), model) !=
                        std::end(kFormsWithEditBoxes);
    EXPECT_EQ(!editBoxes(h.form()).empty(), listed) << model;
  }
}

}  // namespace
