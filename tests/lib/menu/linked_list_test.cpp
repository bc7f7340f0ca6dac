// The list under the model elements: indexing stays right while the list
// changes (it remembers the last index it found), and removals keep the
// ends and the cursor consistent.

#include "lib/menu/linked_list.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<int> ByIndex(LinkedList<int>& l)
{
    std::vector<int> v;
    for (int i = 0; i < l.Length(); ++i)
        v.push_back(l[i]);
    return v;
}

std::vector<int> ByCursor(LinkedList<int>& l)
{
    std::vector<int> v;
    for (l.Reset(); !l.AtEnd(); l.GoNext())
        v.push_back(l.GetCurrent());
    return v;
}

TEST(LinkedList, IndexingFollowsEveryChange)
{
    LinkedList<int> l;
    l.PushToBack(2);
    l.PushToBack(3);
    EXPECT_EQ(l[1], 3); // the list now remembers index 1
    l.Push(1);
    EXPECT_EQ(ByIndex(l), (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(l[2], 3);
    EXPECT_EQ(l.Remove(1), 2);
    EXPECT_EQ(ByIndex(l), (std::vector<int> { 1, 3 }));
    l.PushToBack(4); // the tail moved with the removal
    EXPECT_EQ(ByIndex(l), (std::vector<int> { 1, 3, 4 }));
    EXPECT_EQ(l.Remove(2), 4);
    l.PushToBack(5);
    EXPECT_EQ(ByCursor(l), (std::vector<int> { 1, 3, 5 }));
    EXPECT_EQ(l.Pop(), 1);
    EXPECT_EQ(l.Remove(5), 0) << "outside the list";
    EXPECT_EQ(l[-1], 0);
    EXPECT_EQ(l[2], 0);
    EXPECT_EQ(ByIndex(l), (std::vector<int> { 3, 5 }));
    l.FreeMemory();
    EXPECT_EQ(l.Length(), 0);
    EXPECT_EQ(l.Pop(), 0);
    l.PushToBack(6);
    EXPECT_EQ(ByCursor(l), (std::vector<int> { 6 }));
}

TEST(LinkedList, RemovingTheCursorsItemMovesTheCursorOn)
{
    LinkedList<int> l;
    for (int i : { 1, 2, 3 })
        l.PushToBack(i);
    l.Reset();
    l.GoNext();
    EXPECT_EQ(l.GetCurrent(), 2);
    l.Remove(1);
    EXPECT_EQ(l.GetCurrent(), 3);
    l.Remove(1);
    EXPECT_TRUE(l.AtEnd());
}

} // namespace
