// vqnHash and vqnList.

#include <string>
#include <vector>

#include "aKorvane2/vqnException.h"
#include "aKorvane2/vqnHash.h"
#include "aKorvane2/vqnList.h"
#include "fw_support.h"

namespace {

// Passed to traverse as its untyped reference: collects "key=value" pairs and names the key at
// which collect ends the walk.
struct Visit {
  std::vector<std::string> seen;
  std::string stopAt;
};

bool collect(const char* key, const char* value, void* reference) {
  Visit* visit = static_cast<Visit*>(reference);
  visit->seen.push_back(std::string(key) + "=" + value);
  // The pair is recorded before the decision, so the stopping entry is still part of seen.
  // Returning false ends the traversal.
  return visit->stopAt != key;
}

TEST(FwHash, TraversesInKeyOrderAndStops) {
  vqnHash map;
  Visit empty;
  // False has two meanings for traverse: there was nothing to visit, as here, or the callback
  // stopped the walk, as with "b" below.
  EXPECT_FALSE(map.traverse(collect, &empty));
  EXPECT_TRUE(empty.seen.empty());
  map.add("b", "2");
  map.add("a", "1");
  map.add("c", "3");
  Visit all;
  EXPECT_TRUE(map.traverse(collect, &all));
  EXPECT_EQ((std::vector<std::string>{"a=1", "b=2", "c=3"}), all.seen);
  Visit stopped;
  stopped.stopAt = "b";
  EXPECT_FALSE(map.traverse(collect, &stopped));
  EXPECT_EQ((std::vector<std::string>{"a=1", "b=2"}), stopped.seen);
}

TEST(FwHash, DuplicatesRaiseAndSetReplaces) {
  vqnHash map;
  map.add("key", "old");
  try {
    // Adding an existing key must raise and leave the old value in place; set is the call that
    // replaces, or inserts when the key is new.
    map.add("key", "new");
    FAIL() << "no exception";
  } catch (const vqnException& e) {
    EXPECT_EQ(aErrDuplicate, e.code());
    // The text is compared character by character, its spacing included.
    EXPECT_STREQ("duplicate element added tohash with key key, value = new", e.text());
  }
  EXPECT_STREQ("old", map.find("key"));
  map.set("key", "new");
  EXPECT_STREQ("new", map.find("key"));
  map.set("other", "x");
  EXPECT_STREQ("x", map.find("other"));
  EXPECT_EQ(nullptr, map.find("absent"));
  // find returns the value and lookup the entry holding key and value; both give null for an
  // absent key.
  EXPECT_EQ(nullptr, map.lookup("absent"));
  ASSERT_NE(nullptr, map.lookup("other"));
  EXPECT_STREQ("other", map.lookup("other")->m_key.c_str());
}

TEST(FwHash, SortedKeysMakeAChainThatStillWorks) {
  vqnHash map;
  char key[16];
  for (int i = 0; i < 2000; ++i) {
    // Zero padding makes text order equal to numeric order, so each new key sorts after the ones
    // already stored, and "k001999" is the last.
    snprintf(key, sizeof key, "k%06d", i);
    map.add(key, "v");
  }
  int count = 0;
  // The callback counts and returns true each time, since the incremented count is above 0, so the
  // walk covers the whole map.
  EXPECT_TRUE(map.traverse([](const char*, const char*, void* r) { return ++*static_cast<int*>(r) > 0; }, &count));
  EXPECT_EQ(2000, count);
  EXPECT_STREQ("v", map.find("k001999"));
}

std::vector<std::string> contents(const vqnList<vqnString>& list) {
  std::vector<std::string> out;
  // The iterator hands out pointers to elements the list still owns and returns null at the end;
  // nothing here may be deleted.
  vqnListIterator<vqnString> it(list);
  while (vqnString* s = it.next()) out.push_back(s->c_str());
  return out;
}

TEST(FwList, InsertAtPositions) {
  vqnList<vqnString> list;
  list.toBack(new vqnString("a"));
  list.toBack(new vqnString("b"));
  list.toBack(new vqnString("c"));
  // Position 3 equals the count, which is still valid and appends. With four elements afterwards,
  // 5 is beyond the end and raises.
  list.toPosition(new vqnString("x"), 3);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "x"}), contents(list));
  vqnString* y = new vqnString("y");
  try {
    list.toPosition(y, 5);
    FAIL() << "no exception";
  } catch (const vqnException& e) {
    EXPECT_EQ(aErrRange, e.code());
    EXPECT_STREQ("insert beyond end of list", e.text());
  }
  // A failed insert does not take ownership, so y still belongs to the test.
  delete y;
  list.toPosition(new vqnString("z"), 0);
  // Positions refer to the list as it is at that moment: after z is put in front, position 2 lies
  // between a and b.
  list.toPosition(new vqnString("m"), 2);
  list.toFront(new vqnString("f"));
  EXPECT_EQ((std::vector<std::string>{"f", "z", "a", "m", "b", "c", "x"}), contents(list));
  EXPECT_EQ(7u, list.count());
}

TEST(FwList, IndexRemoveAndPosition) {
  vqnList<vqnString> list;
  // Keeps the raw pointers so that the checks compare identity rather than text. Each element's
  // text is its number.
  vqnString* items[6];
  for (int i = 0; i < 6; ++i) list.toBack(items[i] = new vqnString(i));
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(items[i], list[i]) << i;  // from both ends
  EXPECT_EQ(nullptr, list[6]);
  EXPECT_EQ(4u, list.position(items[4]));
  vqnString stranger("s");
  // For an element that is not in the list, remove returns null while position raises. The
  // stranger lives on the stack, so the list must never come to own it.
  EXPECT_EQ(nullptr, list.remove(&stranger));
  try {
    list.position(&stranger);
    FAIL() << "no exception";
  } catch (const vqnException& e) {
    EXPECT_EQ(aErrNotFound, e.code());
    EXPECT_STREQ("getting list position", e.text());
  }
  // Removing hands the element back to the caller, who has to delete it; the list no longer will.
  EXPECT_EQ(items[2], list.remove(items[2]));
  delete items[2];
  vqnString* head = list.removeHead();
  vqnString* tail = list.removeTail();
  EXPECT_EQ(items[0], head);
  EXPECT_EQ(items[5], tail);
  delete head;
  delete tail;
  EXPECT_EQ((std::vector<std::string>{"1", "3", "4"}), contents(list));
  EXPECT_EQ(items[4], list.removeTail());
  EXPECT_EQ(items[3], list.removeTail());
  EXPECT_EQ(items[1], list.removeTail());
  // Taking from an empty list gives null at either end instead of raising.
  EXPECT_EQ(nullptr, list.removeTail());
  EXPECT_EQ(nullptr, list.removeHead());
  delete items[1];
  delete items[3];
  delete items[4];
  // Usable again after running empty.
  list.toFront(new vqnString("again"));
  EXPECT_EQ((std::vector<std::string>{"again"}), contents(list));
}

// Counts deletions: the list owns what it still holds when destroyed.
struct Tracked {
  explicit Tracked(int* counter) : m_counter(counter) {}
  virtual ~Tracked() { ++*m_counter; }
  int* m_counter;
};

TEST(FwList, DestroyingTheListDeletesItsElements) {
  // Declared outside the inner block because the destructors write to it when the list goes out of
  // scope.
  int deleted = 0;
  Tracked* taken = nullptr;
  {
    vqnList<Tracked> list;
    for (int i = 0; i < 4; ++i) list.toBack(new Tracked(&deleted));
    taken = list.removeHead();
  }
  // Four were added and one was taken out first, so the list deletes three; the fourth is counted
  // when the test deletes it.
  EXPECT_EQ(3, deleted);
  delete taken;
  EXPECT_EQ(4, deleted);
}

}  // namespace
