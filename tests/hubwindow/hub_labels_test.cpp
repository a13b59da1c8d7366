// The click-to-edit name label: which gestures start an edit, how an edit
// ends (Return, focus loss, Escape) and what it reports, as one table.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <string>
#include <vector>

#include "ClickToEditLabel.h"
#include "ClickableLabel.h"
#include "hub_widgets.h"

namespace {

struct LabelCase {
  const char* name;
  std::vector<std::string> steps;  // icon, click, dclick, type:<text>, return, escape, away
  int page;                        // the page shown at the end: 0 text, 1 editor
  const char* label;               // the label's text at the end
  std::vector<std::string> reports;  // clickToEditLabel_Changed texts, in order
  const char* editor = nullptr;      // the editor's text at the end, when it matters
};

const LabelCase kCases[] = {
    {"SingleClickOnTextDoesNotEdit", {"click"}, 0, "Port 3", {}},
    {"DoubleClickOnTextEdits", {"dclick"}, 1, "Port 3", {}, "Port 3"},
    {"ClickOnIconEdits", {"icon"}, 1, "Port 3", {}, "Port 3"},
    {"TypingReplacesTheSelectedName", {"icon", "type:Scope", "return"}, 0, "Scope", {"Scope"}},
    {"ReturnOnUnchangedTextReportsIt", {"icon", "return"}, 0, "Port 3", {"Port 3"}},
    // A name the user did not touch goes back unreported when the focus leaves.
    {"FocusLossOnUntouchedTextReportsNothing", {"icon", "away"}, 0, "Port 3", {}},
    {"FocusLossEndsTheEditOnce", {"icon", "type:Probe", "away"}, 0, "Probe", {"Probe"}},
    {"EmptiedNameIsReportedEmpty", {"icon", "type:", "return"}, 0, "", {""}},
    {"EscapeKeepsEditingAndReportsNothing", {"icon", "type:Meter", "escape"}, 1, "Port 3", {}, "Meter"},
    {"IconWhileEditingDiscardsTheTyping", {"icon", "type:Meter", "icon"}, 1, "Port 3", {}, "Port 3"},
    {"MarkupIsShownAsText", {"icon", "type:<b>x</b>", "return"}, 0, "<b>x</b>", {"<b>x</b>"}},
};

class LabelTable : public ::testing::TestWithParam<LabelCase> {
 protected:
  static void SetUpTestSuite() { hubwin_test::ensureApplication(); }
};

TEST_P(LabelTable, GesturesAndReports) {
  const LabelCase& c = GetParam();
  QWidget window;
  auto* label = new ClickToEditLabel(&window);
  auto* other = new QLineEdit(&window);  // takes the focus away
  other->move(0, 40);
  label->index = 3;
  label->setText("Port 3");
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  auto* icon = label->findChild<ClickableLabel*>("clickToEdit_icon");
  auto* text = label->findChild<ClickableLabel*>("clickToEdit_label");
  auto* editor = label->findChild<QLineEdit*>("clickToEdit_lineEdit");
  auto* pages = label->findChild<QStackedWidget*>("stackedWidget");
  ASSERT_TRUE(icon && text && editor && pages);
  QSignalSpy reports(label, &ClickToEditLabel::clickToEditLabel_Changed);

  for (const std::string& s : c.steps) {
    if (s == "icon") QTest::mouseClick(icon, Qt::LeftButton);
    else if (s == "click") QTest::mouseClick(text, Qt::LeftButton);
    else if (s == "dclick") QTest::mouseDClick(text, Qt::LeftButton);
    else if (s.rfind("type:", 0) == 0) {
      QTest::keyClick(editor, Qt::Key_Backspace);  // the whole name is selected
      QTest::keyClicks(editor, QString::fromStdString(s.substr(5)));
    } else if (s == "return") QTest::keyClick(editor, Qt::Key_Return);
    else if (s == "escape") QTest::keyClick(editor, Qt::Key_Escape);
    else if (s == "away") other->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
  }

  EXPECT_EQ(pages->currentIndex(), c.page);
  EXPECT_EQ(text->text().toStdString(), c.label);
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  if (c.editor) {
    EXPECT_EQ(editor->text().toStdString(), c.editor);
  }
  ASSERT_EQ(reports.size(), static_cast<int>(c.reports.size()));
  for (int i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i][0].toString().toStdString(), c.reports[static_cast<size_t>(i)]);
    EXPECT_EQ(reports[i][1].toInt(), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(ClickToEdit, LabelTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LabelCase>& i) { return std::string(i.param.name); });

// One signal per release and one for the double click itself.
TEST(ClickableLabelTest, DoubleClickReportsClickDoubleClickClick) {
  hubwin_test::ensureApplication();
  ClickableLabel label;
  std::vector<std::string> seen;
  QObject::connect(&label, &ClickableLabel::clicked, [&](ClickableLabel* l) {
    EXPECT_EQ(l, &label);
    seen.push_back("clicked");
  });
  QObject::connect(&label, &ClickableLabel::doubleClicked, [&](ClickableLabel* l) {
    EXPECT_EQ(l, &label);
    seen.push_back("doubleClicked");
  });
  label.show();
  // A double click as the system delivers it: press, release, double click, release.
  QTest::mouseClick(&label, Qt::LeftButton);
  QTest::mouseDClick(&label, Qt::LeftButton);
  QTest::mouseRelease(&label, Qt::LeftButton);
  EXPECT_EQ(seen, (std::vector<std::string>{"clicked", "doubleClicked", "clicked"}));
  seen.clear();
  QTest::mouseClick(&label, Qt::RightButton);  // any button counts
  EXPECT_EQ(seen, (std::vector<std::string>{"clicked"}));
}

}  // namespace
