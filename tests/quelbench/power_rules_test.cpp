// The power-rule words (kind, voltages, power, current, raw) decoded and
// encoded per kind, and the seven-row table model of the rule editor: what
// each cell shows, takes and allows.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "form_harness.h"
#include "models/PowerRuleEditor_Model.h"

namespace {

using M = PowerRuleEditor_Model;
using PDTypes::PowerRuleType;

// The top two bits of a word choose the kind, 0 to 3 in the order of these constants. Fixed has a
// single voltage field in bits 10 to 19, which serves both voltage columns.
constexpr uint32_t kFixed5V3A = 0x0001912C;
// Kind 1: minimum voltage in bits 10 to 19 (66 x 50 = 3300 mV), maximum in bits 20 to 29 (420 x 50
// = 21000 mV), and power in the low ten bits (400 x 250 = 100000 mW).
constexpr uint32_t kBattery = 0x5A410990;
// Kind 2 has the voltage fields of the battery word, but its low ten bits are a current: 0x1F4 =
// 500, times 10 mA is 5000 mA.
constexpr uint32_t kVariable = 0x9A4109F4;
// Kind 3 uses narrower fields: minimum voltage in bits 8 to 15 (33 x 100 = 3300 mV), maximum in
// bits 17 to 24 (210 x 100 = 21000 mV), and current in the low seven bits (100 x 50 = 5000 mA).
constexpr uint32_t kAugmented = 0xC1A42164;

// An invalid expectation is written as -1.
constexpr qint64 kNone = -1;

// want is 64 bits wide so that -1 for "no value" stays apart from 0xFFFFFFFF, which is a valid raw
// word in the cases below.
void expectValue(const QVariant& got, qint64 want) {
  if (want == kNone) {
    EXPECT_FALSE(got.isValid()) << got.toString().toStdString();
  } else {
    ASSERT_TRUE(got.isValid());
    EXPECT_EQ(got.toUInt(), static_cast<uint32_t>(want));
  }
}

TEST(PowerRuleWords, DecodeEachKind) {
  const struct {
    uint32_t word;
    const char* kind;
    qint64 minMv, maxMv, powerMw, currentMa;
  } cases[] = {
      {kFixed5V3A, "Fixed", 5000, 5000, kNone, 3000},
      {kBattery, "Battery", 3300, 21000, 100000, kNone},
      {kVariable, "Variable", 3300, 21000, kNone, 5000},
      {kAugmented, "ADPO", 3300, 21000, kNone, 5000},
      {0x00000000, "Fixed", 0, 0, kNone, 0},
      // Every field at its largest: 10-bit voltage and current, Fixed.
      {0x000FFFFF, "Fixed", 51150, 51150, kNone, 10230},
      {0x7FFFFFFF, "Battery", 51150, 51150, 255750, kNone},
      {0xBFFFFFFF, "Variable", 51150, 51150, kNone, 10230},
      // 8-bit 100 mV voltages and the 7-bit 50 mA current.
      {0xFFFFFFFF, "ADPO", 25500, 25500, kNone, 6350},
  };
  for (const auto& c : cases) {
    // The kind comes from the word, not from the list it belongs to, so the four types must decode
    // a word alike.
    for (PowerRuleType type : {PDTypes::HUB_SOURCE, PDTypes::PARTNER_SOURCE, PDTypes::HUB_SINK, PDTypes::PARTNER_SINK}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.word << " type " << int(type));
      EXPECT_EQ(M::getValueFromRule(type, c.word, M::COLUMN_PDO_TYPE).toString(), c.kind);
      expectValue(M::getValueFromRule(type, c.word, M::COLUMN_MIN_VOLTAGE), c.minMv);
      expectValue(M::getValueFromRule(type, c.word, M::COLUMN_MAX_VOLTAGE), c.maxMv);
      expectValue(M::getValueFromRule(type, c.word, M::COLUMN_POWER), c.powerMw);
      expectValue(M::getValueFromRule(type, c.word, M::COLUMN_CURRENT), c.currentMa);
      // The raw column gives the word itself, whatever its kind.
      expectValue(M::getValueFromRule(type, c.word, M::COLUMN_RAW), c.word);
      // These columns have no field in the word, so decoding gives an invalid value for them.
      for (M::COLUMNS col : {M::COLUMN_EN, M::COLUMN_RULE, M::COLUMN_SET_RULE, M::COLUMN_SET_DEFAULT})
        EXPECT_FALSE(M::getValueFromRule(type, c.word, col).isValid()) << col;
    }
  }
}

TEST(PowerRuleWords, EncodeEachKindAndField) {
  // Encoding replaces one field and returns the whole word. For 60000 mW in the battery word,
  // 60000 / 250 = 240 = 0xF0 goes into the low ten bits, which turns 0x5A410990 into 0x5A4108F0.
  const struct {
    PowerRuleType type;
    uint32_t word;
    M::COLUMNS col;
    // Always in mV, mW or mA, never in steps. A value too large wraps: 51200 / 50 = 1024 needs an
    // eleventh bit, so the ten-bit field becomes 0. Callers have to limit the value first.
    uint value;
    qint64 want;
  } cases[] = {
      // Truncated to the unit: 5049 mV is 100 steps of 50 mV.
      {PDTypes::HUB_SINK, kFixed5V3A, M::COLUMN_MIN_VOLTAGE, 5049, 0x0001912C},
      {PDTypes::HUB_SINK, kFixed5V3A, M::COLUMN_MIN_VOLTAGE, 9000, 0x0002D12C},
      {PDTypes::HUB_SOURCE, kFixed5V3A, M::COLUMN_MAX_VOLTAGE, 9000, 0x0002D12C},  // the one voltage field
      {PDTypes::HUB_SOURCE, kFixed5V3A, M::COLUMN_CURRENT, 1509, 0x00019096},
      {PDTypes::HUB_SINK, kVariable, M::COLUMN_CURRENT, 3000, 0x9A41092C},
      {PDTypes::PARTNER_SOURCE, kVariable, M::COLUMN_CURRENT, 3000, 0x9A41092C},
      {PDTypes::HUB_SINK, kVariable, M::COLUMN_MAX_VOLTAGE, 12000, 0x8F0109F4},
      {PDTypes::HUB_SOURCE, kBattery, M::COLUMN_POWER, 60000, 0x5A4108F0},
      {PDTypes::HUB_SOURCE, kBattery, M::COLUMN_MIN_VOLTAGE, 5000, 0x5A419190},
      {PDTypes::HUB_SINK, kAugmented, M::COLUMN_MIN_VOLTAGE, 5099, 0xC1A43264},
      {PDTypes::HUB_SINK, kAugmented, M::COLUMN_MAX_VOLTAGE, 11000, 0xC0DC2164},
      {PDTypes::PARTNER_SINK, kAugmented, M::COLUMN_CURRENT, 3000, 0xC1A4213C},
      // Largest values, and one step beyond: only the field's low bits stay.
      {PDTypes::HUB_SINK, 0, M::COLUMN_MIN_VOLTAGE, 51150, 0x000FFC00},
      {PDTypes::HUB_SINK, 0, M::COLUMN_MIN_VOLTAGE, 51200, 0x00000000},
      {PDTypes::HUB_SINK, 0, M::COLUMN_CURRENT, 10230, 0x000003FF},
      {PDTypes::HUB_SINK, 0, M::COLUMN_CURRENT, 10240, 0x00000000},
      {PDTypes::HUB_SINK, 0x40000000, M::COLUMN_POWER, 255750, 0x400003FF},
      {PDTypes::HUB_SINK, 0x40000000, M::COLUMN_POWER, 256000, 0x40000000},
      {PDTypes::HUB_SINK, 0xC0000000, M::COLUMN_MAX_VOLTAGE, 25500, 0xC1FE0000},
      {PDTypes::HUB_SINK, 0xC0000000, M::COLUMN_MAX_VOLTAGE, 25600, 0xC0000000},
      {PDTypes::HUB_SINK, 0xC0000000, M::COLUMN_CURRENT, 6350, 0xC000007F},
      {PDTypes::HUB_SINK, 0xC0000000, M::COLUMN_CURRENT, 6400, 0xC0000000},
      // Bits outside the field stay as they were (all other bits set).
      {PDTypes::HUB_SOURCE, 0x3FF003FF, M::COLUMN_MIN_VOLTAGE, 0, 0x3FF003FF},
      {PDTypes::HUB_SOURCE, 0xFFFF80FF, M::COLUMN_MIN_VOLTAGE, 0, 0xFFFF00FF},
      {PDTypes::HUB_SOURCE, 0xFFFFFFFF, M::COLUMN_CURRENT, 0, 0xFFFFFF80},
      // Columns the kind lacks, the columns that never encode, unknown types.
      {PDTypes::HUB_SINK, kFixed5V3A, M::COLUMN_POWER, 1000, kNone},
      {PDTypes::HUB_SINK, kVariable, M::COLUMN_POWER, 1000, kNone},
      {PDTypes::HUB_SINK, kAugmented, M::COLUMN_POWER, 1000, kNone},
      {PDTypes::HUB_SINK, kBattery, M::COLUMN_CURRENT, 1000, kNone},
      {PDTypes::HUB_SINK, kFixed5V3A, M::COLUMN_EN, 1, kNone},
      {PDTypes::HUB_SINK, kFixed5V3A, M::COLUMN_RULE, 1, kNone},
      {PDTypes::HUB_SINK, kFixed5V3A, M::COLUMN_PDO_TYPE, 1, kNone},
      {PDTypes::HUB_SINK, kFixed5V3A, M::COLUMN_RAW, 1, kNone},
      {PDTypes::HUB_SINK, kFixed5V3A, M::COLUMN_SET_DEFAULT, 1, kNone},
      {PDTypes::ALL_TYPES, kFixed5V3A, M::COLUMN_MIN_VOLTAGE, 5000, kNone},
      {static_cast<PowerRuleType>(200), kFixed5V3A, M::COLUMN_MIN_VOLTAGE, 5000, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word << " col " << std::dec << c.col << " value " << c.value);
    // An invalid result means that nothing could be encoded, which differs from the valid word 0
    // that a wrapped value may give.
    expectValue(M::setValueInRule(c.type, c.word, c.col, QVariant(c.value)), c.want);
  }
  // ALL_TYPES is refused when decoding too, even for the raw column, which needs no field at all.
  EXPECT_FALSE(M::getValueFromRule(PDTypes::ALL_TYPES, kFixed5V3A, M::COLUMN_RAW).isValid());
}

// Every field of every kind takes each multiple of its unit up to its largest
// value back unchanged, whatever the word's other bits hold.
TEST(PowerRuleWords, RoundTripEveryFieldToItsLimit) {
  // Fillers for the bits below the kind: all clear, all set and the two alternating patterns. With
  // bits already set in the field, an encoder that only ORs the new value in would fail.
  const uint32_t others[] = {0x00000000, 0x3FFFFFFF, 0x15555555, 0x2AAAAAAA};
  for (uint32_t kind = 0; kind < 4; ++kind) {
    for (M::COLUMNS col : {M::COLUMN_MIN_VOLTAGE, M::COLUMN_MAX_VOLTAGE, M::COLUMN_POWER, M::COLUMN_CURRENT}) {
      for (uint32_t rest : others) {
        const uint32_t word = kind << 30 | rest;
        const QVariant largest = M::largestValue(word, col);
        // No largest value means that the kind lacks the column: power for Fixed, Variable and
        // ADPO, current for Battery.
        if (!largest.isValid()) continue;
        // The field's bits, and the value of its lowest bit (one unit).
        const uint32_t field = M::setValueInRule(PDTypes::HUB_SINK, kind << 30, col, largest).toUInt() & 0x3FFFFFFF;
        ASSERT_NE(field, 0u);
        // field & (0u - field) isolates the lowest set bit. For the Fixed voltage the field is
        // 0xFFC00, its lowest bit 0x400 decodes as 50, and so the unit is found without being
        // written down here.
        const uint32_t unit = M::getValueFromRule(PDTypes::HUB_SINK, kind << 30 | (field & (0u - field)), col).toUInt();
        ASSERT_GT(unit, 0u);
        // Walks through the whole field, for example the 1024 values from 0 to 51150 in steps of
        // 50.
        for (uint32_t v = 0; v <= largest.toUInt(); v += unit) {
          const QVariant encoded = M::setValueInRule(PDTypes::HUB_SINK, word, col, v);
          ASSERT_TRUE(encoded.isValid());
          // Encoded as a sink and decoded as a source on purpose, as the type must not affect the
          // layout.
          ASSERT_EQ(M::getValueFromRule(PDTypes::HUB_SOURCE, encoded.toUInt(), col).toUInt(), v)
              << "kind " << kind << " col " << col << " rest " << std::hex << rest;
          // XOR leaves the bits that changed, and none may lie outside the field. As field is
          // masked to the low 30 bits, this also covers the two kind bits.
          ASSERT_EQ((encoded.toUInt() ^ word) & ~field, 0u) << "kind " << kind << " col " << col;
        }
      }
    }
  }
}

TEST(PowerRuleWords, LargestValuePerKindAndColumn) {
  // Each limit is the field's highest count times its unit: 1023 x 50 = 51150, 1023 x 250 = 255750
  // and 1023 x 10 = 10230. For ADPO they are 255 x 100 = 25500 and 127 x 50 = 6350.
  const struct {
    uint32_t word;
    qint64 minMv, maxMv, powerMw, currentMa;
  } cases[] = {
      {kFixed5V3A, 51150, 51150, kNone, 10230},
      {kBattery, 51150, 51150, 255750, kNone},
      {kVariable, 51150, 51150, kNone, 10230},
      {kAugmented, 25500, 25500, kNone, 6350},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    expectValue(M::largestValue(c.word, M::COLUMN_MIN_VOLTAGE), c.minMv);
    expectValue(M::largestValue(c.word, M::COLUMN_MAX_VOLTAGE), c.maxMv);
    expectValue(M::largestValue(c.word, M::COLUMN_POWER), c.powerMw);
    expectValue(M::largestValue(c.word, M::COLUMN_CURRENT), c.currentMa);
    // The raw column is not a number to be limited, so it has no largest value.
    expectValue(M::largestValue(c.word, M::COLUMN_RAW), kNone);
  }
  // Eight upper-case hex digits, padded with zeros, after a lower-case 0x.
  EXPECT_EQ(M::rawText(0x0001912C), "0x0001912C");
  EXPECT_EQ(M::rawText(0xc1a42164), "0xC1A42164");
  EXPECT_EQ(M::rawText(0), "0x00000000");
}

// A bare model without view or editor widget, so these tests see what the model does alone.
// Nothing is connected to its signals but the spies.
class RuleTableModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::ensureApplication(); }
  QModelIndex at(int row, int col) const { return model.index(row, col); }
  M model;
};

TEST_F(RuleTableModel, ShapeHeadersAndStructure) {
  // Checks Qt's rules for item models now and on each later change signal; in Fatal mode a broken
  // rule ends the program.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.rowCount(), 7);
  EXPECT_EQ(model.columnCount(), 10);
  const char* titles[] = {"En", "Rule", "PDO Type", "Min Voltage (mV)", "Max Voltage (mV)",
                          "Power (mW)", "Current (mA)", "Raw", "Set Rule", "Set Default"};
  for (int s = 0; s < 10; ++s) EXPECT_EQ(model.headerData(s, Qt::Horizontal, Qt::DisplayRole).toString(), titles[s]);
  EXPECT_FALSE(model.headerData(10, Qt::Horizontal, Qt::DisplayRole).isValid());
  EXPECT_FALSE(model.headerData(-1, Qt::Horizontal, Qt::DisplayRole).isValid());
  EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
  EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

TEST_F(RuleTableModel, FlagsPerCell) {
  // What an ordinary cell in rows 1 to 6 has before the flag for checking or editing is added.
  const Qt::ItemFlags base = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  // Row 0 is locked, and its check box is checkable but not enabled, so a view shows it without
  // letting the user switch it. The raw column has no flags in any row, while the button columns
  // count as editable below row 0.
  const struct {
    int row, col;
    Qt::ItemFlags want;
  } cases[] = {
      {0, 0, Qt::ItemIsUserCheckable},
      {0, 3, Qt::NoItemFlags},
      {0, 8, Qt::NoItemFlags},
      {0, 7, Qt::NoItemFlags},
      {3, 7, Qt::NoItemFlags},
      {6, 7, Qt::NoItemFlags},
      {1, 0, base | Qt::ItemIsUserCheckable},
      {2, 3, base | Qt::ItemIsEditable},
      {6, 2, base | Qt::ItemIsEditable},
      {6, 9, base | Qt::ItemIsEditable},
  };
  for (const auto& c : cases) EXPECT_EQ(model.flags(at(c.row, c.col)), c.want) << c.row << "," << c.col;
  EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);

  // A disabled cell has no flags until it is enabled again; the disabled list
  // is no business of the check state.
  model.setEnable(at(2, 3), false);
  // Disabling a second time must not pile up: the single enabling further down has to be enough to
  // free the cell.
  model.setEnable(at(2, 3), false);
  EXPECT_EQ(model.flags(at(2, 3)), Qt::NoItemFlags);
  // The neighbour in the same row keeps its flags, as disabling works per cell.
  EXPECT_EQ(model.flags(at(2, 4)), base | Qt::ItemIsEditable);
  model.setEnable(at(2, 3), true);
  EXPECT_EQ(model.flags(at(2, 3)), base | Qt::ItemIsEditable);

  // Indexes that are not this model's cells change nothing.
  M other;
  // Row 2, column 3 exists in both models, so the index from the other one can be told apart only
  // by its model.
  QSignalSpy changed(&model, &M::dataChanged);
  model.setEnable(QModelIndex(), false);
  model.setEnable(other.index(2, 3), false);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(model.flags(at(2, 3)), base | Qt::ItemIsEditable);
}

TEST_F(RuleTableModel, DataPerRole) {
  // In column 0 the edit role takes the flag as text, and a text other than "0", such as "2",
  // counts as checked. A cell never written counts as unchecked.
  model.setData(at(1, 0), "1", Qt::EditRole);
  model.setData(at(2, 0), "2", Qt::EditRole);
  model.setData(at(3, 0), "0", Qt::EditRole);
  model.setData(at(1, 3), "5000", Qt::EditRole);
  model.setData(at(1, 7), "0x0001912C", Qt::EditRole);
  // The display role is empty for the check box column, and the edit role gives nothing even for a
  // filled cell, so readers have to ask for the display role.
  const struct {
    int row, col, role;
    QVariant want;
  } cases[] = {
      {1, 0, Qt::CheckStateRole, Qt::Checked},
      {2, 0, Qt::CheckStateRole, Qt::Checked},
      {3, 0, Qt::CheckStateRole, Qt::Unchecked},
      {4, 0, Qt::CheckStateRole, Qt::Unchecked},  // never written
      {1, 3, Qt::CheckStateRole, QVariant()},
      {1, 0, Qt::DisplayRole, QVariant()},
      {1, 3, Qt::DisplayRole, "5000"},
      {1, 7, Qt::DisplayRole, "0x0001912C"},
      {1, 3, Qt::EditRole, QVariant()},
      {1, 3, Qt::ToolTipRole, QVariant()},
      {1, 3, Qt::TextAlignmentRole, static_cast<int>(Qt::AlignCenter)},
      {5, 9, Qt::TextAlignmentRole, static_cast<int>(Qt::AlignCenter)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.col << " role " << c.role);
    const QVariant got = model.data(at(c.row, c.col), c.role);
    // Validity is compared first, because an invalid value and an empty text both turn into an
    // empty string.
    EXPECT_EQ(got.isValid(), c.want.isValid());
    if (c.want.isValid()) {
      EXPECT_EQ(got.toString(), c.want.toString());
    }
  }
  // Row 7 is one past the end; index() gives an invalid index for it and data() has to accept
  // that.
  EXPECT_FALSE(model.data(model.index(7, 0), Qt::DisplayRole).isValid());
}

TEST_F(RuleTableModel, SetDataReportsEditsAndSwitches) {
  QSignalSpy rules(&model, &M::sig_updateRule);
  QSignalSpy boxes(&model, &M::sig_checkbox_clicked);
  // Raw words are stored as hex text, and the model parses this text again when it reports an edit
  // in the same row.
  model.setData(at(4, 7), "0x9A4109F4", Qt::EditRole);
  model.setData(at(4, 0), "1", Qt::EditRole);
  EXPECT_EQ(rules.count(), 0);  // columns 0 and 7 only store
  EXPECT_EQ(boxes.count(), 0);

  // The report carries row, word, column and typed value. The word is the one from before the
  // edit, its low bits still meaning 5000 mA, so the receiver has to encode the 3000 itself.
  EXPECT_TRUE(model.setData(at(4, 6), 3000, Qt::EditRole));
  ASSERT_EQ(rules.count(), 1);
  EXPECT_EQ(rules[0][0].value<uint8_t>(), 4);
  EXPECT_EQ(rules[0][1].value<uint32_t>(), 0x9A4109F4u);
  EXPECT_EQ(rules[0][2].value<M::COLUMNS>(), M::COLUMN_CURRENT);
  EXPECT_EQ(rules[0][3].toString(), "3000");
  EXPECT_EQ(model.data(at(4, 6), Qt::DisplayRole).toString(), "3000");

  // A row whose raw cell is empty reports the word 0.
  model.setData(at(5, 3), 100, Qt::EditRole);
  ASSERT_EQ(rules.count(), 2);
  EXPECT_EQ(rules[1][1].value<uint32_t>(), 0u);

  // The check state role is the user's switch and is reported, unlike the edit role on the same
  // column, which stores silently.
  EXPECT_TRUE(model.setData(at(4, 0), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_TRUE(model.setData(at(5, 0), Qt::Checked, Qt::CheckStateRole));
  ASSERT_EQ(boxes.count(), 2);
  EXPECT_EQ(boxes[0][0].toInt(), 4);
  EXPECT_EQ(boxes[0][1].value<uint8_t>(), 0);
  EXPECT_EQ(boxes[1][0].toInt(), 5);
  // The state goes out as 0 or 1, not as the value of Qt::Checked, which is 2.
  EXPECT_EQ(boxes[1][1].value<uint8_t>(), 1);
  EXPECT_EQ(model.data(at(5, 0), Qt::CheckStateRole), Qt::Checked);

  // Other roles and cells outside the grid change nothing.
  EXPECT_TRUE(model.setData(at(4, 6), "9", Qt::ToolTipRole));
  EXPECT_TRUE(model.setData(model.index(9, 9), "9", Qt::EditRole));
  EXPECT_EQ(model.data(at(4, 6), Qt::DisplayRole).toString(), "3000");
  EXPECT_EQ(rules.count(), 2);
}

TEST_F(RuleTableModel, AnInvalidValueDisablesTheCellAndANumberEnablesIt) {
  const Qt::ItemFlags editable = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren | Qt::ItemIsEditable;
  // An invalid value marks a column that the rule's kind lacks, such as power in a Fixed rule.
  // Storing it blanks the cell and takes its flags away in one step.
  model.setData(at(2, 5), QVariant(), Qt::EditRole);
  EXPECT_EQ(model.flags(at(2, 5)), Qt::NoItemFlags);
  EXPECT_TRUE(model.data(at(2, 5), Qt::DisplayRole).toString().isEmpty());
  // A number brings the flags back without a call of setEnable, which is what a row needs when its
  // kind changes to Battery.
  model.setData(at(2, 5), 100000u, Qt::EditRole);
  EXPECT_EQ(model.flags(at(2, 5)), editable);
  EXPECT_EQ(model.data(at(2, 5), Qt::DisplayRole).toString(), "100000");
}

}  // namespace
