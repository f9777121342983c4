/*
 * Exercises the CXML element tree: attributes kept in name order, children linked in the order
 * they were added, and who frees what. An element owns the children added to it until they are
 * removed, moved or taken, and it holds the position of its own GetFirst/GetNext walks. Small
 * helpers build trees and list them, and the tests compare those lists after each change. The
 * later tests free large trees in several orders and on several threads, and check that freed
 * memory is used again in the expected order.
 */
#include "model/xml.h"

#include "case_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Walks with the position stored in the element, so it restarts any attribute walk in progress
// there and leaves it at the end. The names are copied and stay valid when the attributes go.
std::vector<std::string> AttributeNames(CXML& xml)
{
    std::vector<std::string> vec;
    for (CAttribute* p = xml.GetFirstAttribute(); p; p = xml.GetNextAttribute())
        vec.push_back(p->GetName());
    return vec;
}

// Moves the element's child position just as AttributeNames moves the attribute one. The pointers
// are borrowed: they dangle once the children are deleted.
std::vector<CXML*> Children(CXML& xml)
{
    std::vector<CXML*> vec;
    for (CXML* p = xml.GetFirstChild(); p; p = xml.GetNextChild())
        vec.push_back(p);
    return vec;
}

// The name is set before AddChild, which would otherwise call the child "Unknown". The parent owns
// the child from then on, so callers use the returned pointer without deleting it, unless they
// mean to take the child out of the tree.
CXML* NewChild(CXML& parent, const char* pszName)
{
    CXML* p = new CXML;
    p->SetName(pszName);
    parent.AddChild(p);
    return p;
}

TEST(Element, StartsEmpty)
{
    CXML xml;
    EXPECT_STREQ(xml.GetName(), "");
    EXPECT_STREQ(xml.GetText(), "");
    EXPECT_EQ(xml.GetAttributeCount(), 0);
    // Asking for the next entry before any walk has started gives null.
    EXPECT_EQ(xml.GetNextChild(), nullptr);
    EXPECT_EQ(xml.GetNextAttribute(), nullptr);
    EXPECT_EQ(xml.GetFirstChild(), nullptr);
    EXPECT_EQ(xml.GetFirstAttribute(), nullptr);
    EXPECT_FALSE(xml.IsEndOfFile());
}

// The pairs in vecSet are set one after the other and may repeat a name. The test also compares
// the attribute count with the size of vecOrder, so a repeated name must replace its value and not
// add an entry.
struct SOrderCase {
    const char* pszName;
    std::vector<std::pair<std::string, std::string>> vecSet;
    std::vector<std::string> vecOrder;
};

// Names compare as unsigned bytes: "Zeta" (0x5A) comes before "alpha" (0x61), a prefix such as
// "id" before "id2", and the empty name first. 0xE9 follows 'z' (0x7A); compared as signed chars
// it would be negative and come first.
const SOrderCase g_aOrder[] = {
    {"Sorted", {{"b", "1"}, {"a", "2"}, {"c", "3"}}, {"a", "b", "c"}},
    {"ReplaceKeepsPlace", {{"b", "1"}, {"a", "2"}, {"c", "3"}, {"b", ""}}, {"a", "b", "c"}},
    {"ByteOrder", {{"alpha", ""}, {"Zeta", ""}, {"id2", ""}, {"id", ""}, {"", ""}}, {"", "Zeta", "alpha", "id", "id2"}},
    {"HighBytesLast", {{"\xe9", ""}, {"z", ""}}, {"z", "\xe9"}},
};

class AttributeOrderTest : public testing::TestWithParam<SOrderCase> {};

TEST_P(AttributeOrderTest, WalksInNameOrder)
{
    CXML xml;
    for (const auto& [strName, strValue] : GetParam().vecSet)
        xml.SetAttribute(strName, strValue);
    EXPECT_EQ(AttributeNames(xml), GetParam().vecOrder);
    EXPECT_EQ(xml.GetAttributeCount(), static_cast<int32_t>(GetParam().vecOrder.size()));
}

INSTANTIATE_TEST_SUITE_P(Model, AttributeOrderTest, testing::ValuesIn(g_aOrder),
                         [](const auto& testInfo) { return std::string(testInfo.param.pszName); });

TEST(Element, ReplacedValueIsStored)
{
    CXML xml;
    xml.SetAttribute("b", "1");
    xml.SetAttribute("a", "2");
    // An empty value is still a value: the attribute stays in the walk and is not removed.
    xml.SetAttribute("b", "");
    xml.SetAttribute("a", "new");
    CAttribute* p = xml.GetFirstAttribute();
    EXPECT_EQ(p->GetValue(), "new");
    EXPECT_EQ(xml.GetNextAttribute()->GetValue(), "");
    EXPECT_EQ(xml.GetNextAttribute(), nullptr);
    EXPECT_EQ(xml.GetNextAttribute(), nullptr);  // stays at the end until the walk starts again
    EXPECT_EQ(xml.GetFirstAttribute(), p);
}

TEST(Element, AddChildIgnoresNullAndNamesUnnamed)
{
    CXML parent;
    parent.AddChild(nullptr);
    EXPECT_EQ(parent.GetChildCount(), 0);
    CXML* pChild = new CXML;
    parent.AddChild(pChild);
    EXPECT_STREQ(pChild->GetName(), "Unknown");
    EXPECT_EQ(pChild->GetParent(), &parent);
}

TEST(Element, AddChildMovesBetweenParents)
{
    CXML a;
    CXML b;
    CXML* pX = NewChild(a, "x");
    CXML* pY = NewChild(a, "y");
    // Adding to a second parent must unlink the child from the first. If both kept it, both would
    // delete it when they go out of scope.
    b.AddChild(pX);
    EXPECT_EQ(Children(a), std::vector<CXML*>{pY});
    EXPECT_EQ(Children(b), std::vector<CXML*>{pX});
    EXPECT_EQ(pX->GetParent(), &b);

    CXML* pZ = NewChild(b, "z");
    b.AddChild(pX);  // again to its own parent: it moves to the end
    EXPECT_EQ(Children(b), (std::vector<CXML*>{pZ, pX}));
}

TEST(Element, RemoveChildUnlinksWithoutDeleting)
{
    CXML parent;
    CXML stranger;
    CXML* pChild = NewChild(parent, "c");
    NewChild(*pChild, "grandchild");
    // Removing an element that isn't a child here changes nothing.
    parent.RemoveChild(&stranger);
    EXPECT_EQ(parent.GetChildCount(), 1);
    parent.RemoveChild(pChild);
    EXPECT_EQ(parent.GetChildCount(), 0);
    EXPECT_EQ(pChild->GetParent(), nullptr);
    EXPECT_EQ(pChild->GetChildCount(), 1);
    EXPECT_EQ(parent.GetNextChild(), nullptr);
    // After RemoveChild no parent owns the element, so the test has to delete it.
    delete pChild;
}

TEST(Element, DeletedChildLeavesItsParent)
{
    CXML parent;
    CXML* pA = NewChild(parent, "a");
    CXML* pB = NewChild(parent, "b");
    // Deleting a child directly must also unlink it, or the parent would walk into freed memory
    // and delete it again later.
    delete pA;
    EXPECT_EQ(Children(parent), std::vector<CXML*>{pB});
}

TEST(Element, RemovingAnyChildKeepsBothEnds)
{
    // The children are linked forward in a ring held by the last one: removing the first, a middle
    // or the last child must leave the ring whole, and the next child lands at the end.
    for (int nRemoved = 0; nRemoved < 3; ++nRemoved) {
        SCOPED_TRACE(nRemoved);
        CXML parent;
        // A braced list evaluates its items from left to right, so the children are linked as a,
        // b, c, the same order as in the vector.
        std::vector<CXML*> vec{NewChild(parent, "a"), NewChild(parent, "b"), NewChild(parent, "c")};
        delete vec[static_cast<size_t>(nRemoved)];
        // The vector repeats the change made to the tree. With nRemoved at 2 the last child goes,
        // and d must follow b: a, b, d.
        vec.erase(vec.begin() + nRemoved);
        vec.push_back(NewChild(parent, "d"));
        EXPECT_EQ(Children(parent), vec);
        EXPECT_EQ(parent.GetChildCount(), 3);
    }
    CXML parent;
    // An only child is both ends of the ring, so its removal must leave the parent with no last
    // child to start from.
    delete NewChild(parent, "only");
    EXPECT_EQ(parent.GetFirstChild(), nullptr);
    CXML* pNew = NewChild(parent, "again");
    EXPECT_EQ(Children(parent), std::vector<CXML*>{pNew});
}

TEST(Element, WalkSeesEntriesAddedAfterItsPosition)
{
    CXML xml;
    CXML* pA = NewChild(xml, "a");
    EXPECT_EQ(xml.GetFirstChild(), pA);
    CXML* pB = NewChild(xml, "b");  // after the position: visited
    EXPECT_EQ(xml.GetNextChild(), pB);
    EXPECT_EQ(xml.GetNextChild(), nullptr);

    // Attributes are inserted by name and not by time, so a new one can land on either side of the
    // position.
    xml.SetAttribute("m", "1");
    EXPECT_STREQ(xml.GetFirstAttribute()->GetName().c_str(), "m");
    xml.SetAttribute("a", "2");  // before the position: not visited
    xml.SetAttribute("z", "3");  // after it: visited
    EXPECT_STREQ(xml.GetNextAttribute()->GetName().c_str(), "z");
    EXPECT_EQ(xml.GetNextAttribute(), nullptr);
    EXPECT_EQ(AttributeNames(xml), (std::vector<std::string>{"a", "m", "z"}));
}

TEST(Element, ClearKeepsNameAndParent)
{
    CXML parent;
    CXML* pX = NewChild(parent, "x");
    pX->SetAttribute("a", "1");
    NewChild(*NewChild(*pX, "y"), "z");
    pX->Clear();
    EXPECT_STREQ(pX->GetName(), "x");
    EXPECT_EQ(pX->GetParent(), &parent);
    EXPECT_EQ(pX->GetAttributeCount(), 0);
    EXPECT_EQ(pX->GetChildCount(), 0);
    EXPECT_EQ(pX->GetFirstChild(), nullptr);
    // Clearing an element that is already empty must do no harm.
    pX->Clear();
    EXPECT_STREQ(pX->GetName(), "x");
}

TEST(Element, TakenContentIsFreedOnAnotherThreadWhileTheElementIsFilledAgain)
{
    // A document of records with attributes, names of their own and values that need the heap, taken
    // out of the root and freed on a second thread while the root is filled again.
    constexpr int nRecords = 20000;
    CXML root;
    root.SetName("catalog");
    // The mark goes into each id, so a record left over from the first fill would show "a0" where
    // "b0" is expected. Value lengths run from 0 to 199.
    auto Fill = [&root](const std::string& strMark) {
        root.SetAttribute("version", strMark);
        for (int i = 0; i < nRecords; ++i) {
            CXML* pRecord = NewChild(root, "record");
            pRecord->SetAttribute("id", strMark + std::to_string(i));
            CXML* pField = NewChild(*pRecord, i % 2 ? "title" : "a_name_too_long_to_be_shared_by_every_element_that_has_it_x");
            pField->SetAttribute("v", std::string(static_cast<size_t>(i % 200), 'v'));
        }
    };
    Fill("a");
    // The children and attributes move to a new element with no name and no parent, while the root
    // keeps its name and is empty at once.
    std::unique_ptr<CXML> pContent = root.TakeContent();
    EXPECT_STREQ(root.GetName(), "catalog");
    EXPECT_EQ(root.GetAttributeCount(), 0);
    EXPECT_EQ(root.GetChildCount(), 0);
    EXPECT_EQ(root.FirstChild(), nullptr);
    EXPECT_EQ(root.FirstAttribute(), nullptr);
    ASSERT_EQ(pContent->GetChildCount(), nRecords);
    ASSERT_EQ(pContent->GetAttributeCount(), 1);
    EXPECT_EQ(pContent->FirstAttribute()->GetValue(), "a");
    EXPECT_STREQ(pContent->GetName(), "");
    EXPECT_EQ(pContent->GetParent(), nullptr);
    EXPECT_EQ(pContent->FirstChild()->FirstAttribute()->GetValue(), "a0");

    // Ownership passes to the thread as a raw pointer. The thread starts before the second Fill so
    // that freeing and allocating can overlap.
    std::thread release([pDoomed = pContent.release()] { delete pDoomed; });
    Fill("b");
    release.join();
    ASSERT_EQ(root.GetChildCount(), nRecords);
    EXPECT_EQ(root.FirstAttribute()->GetValue(), "b");
    int i = 0;
    for (CXML* p = root.FirstChild(); p; p = p->NextSibling(), ++i) {
        ASSERT_EQ(p->GetParent(), &root);
        ASSERT_EQ(p->FirstAttribute()->GetValue(), "b" + std::to_string(i));
        ASSERT_EQ(p->FirstChild()->FirstAttribute()->GetValueView().size(), static_cast<size_t>(i % 200)) << "record " << i;
    }
    EXPECT_EQ(i, nRecords);
}

// Every element of a tree deleted alone, in an order of no tree's (shuffled) and on several threads
// at once, then the root's children forgotten: all is freed once (as the sanitizers see it), and the
// root is read into again as after Clear.
TEST(Element, ElementsDeletedAloneInAnyOrderOnSeveralThreads)
{
    CXML root;
    root.SetName("catalog");
    root.SetAttribute("version", "1");
    // Holds each element except the root, which is deleted by its own scope.
    std::vector<CXML*> vecElements;
    for (int i = 0; i < 5000; ++i) {
        CXML* pRecord = NewChild(root, "record");
        pRecord->SetAttribute("id", std::to_string(i));
        vecElements.push_back(pRecord);
        CXML* pField = NewChild(*pRecord, i % 2 ? "title" : "a_name_too_long_to_be_shared_by_every_element_that_has_it_x");
        pField->SetAttribute("v", std::string(static_cast<size_t>(i % 200), 'v'));
        vecElements.push_back(pField);
        for (int j = 0; j < i % 3; ++j)
            vecElements.push_back(NewChild(*pField, "leaf"));
    }
    std::mt19937 random(15);
    // After the shuffle a child may be deleted before or after its parent, so DeleteAlone can't
    // count on any relative still being there.
    std::shuffle(vecElements.begin(), vecElements.end(), random);
    constexpr size_t nThreads = 4;
    std::vector<std::thread> vecThreads;
    for (size_t k = 0; k < nThreads; ++k) {
        vecThreads.emplace_back([&, k] {
            // Multiplying before dividing makes each slice end where the next begins, with no
            // remainder left over. The 14999 elements split at 3749, 7499 and 11249.
            for (size_t i = vecElements.size() * k / nThreads; i < vecElements.size() * (k + 1) / nThreads; ++i)
                CXML::DeleteAlone(vecElements[i]);
        });
    }
    for (std::thread& thread : vecThreads)
        thread.join();
    // The root still points to children that are already freed. They must be forgotten, after all
    // threads are joined and before Clear or the destructor, or they would be freed twice.
    root.ForgetChildren();
    EXPECT_EQ(root.GetChildCount(), 0);
    EXPECT_EQ(root.FirstChild(), nullptr);
    EXPECT_EQ(root.GetAttributeCount(), 1);  // the root's own stay until Clear
    root.Clear();
    EXPECT_STREQ(root.GetName(), "catalog");
    EXPECT_EQ(root.GetAttributeCount(), 0);
    NewChild(root, "again")->SetAttribute("n", "2");
    ASSERT_EQ(root.GetChildCount(), 1);
    EXPECT_EQ(root.FirstChild()->FirstAttribute()->GetValue(), "2");
}

TEST(Element, WalkVisitsTreeInDocumentOrder)
{
    CXML root;
    root.SetName("r");
    CXML* pA = NewChild(root, "a");
    NewChild(*pA, "a1");
    NewChild(*pA, "a2");
    NewChild(root, "b");
    std::string strOrder;
    // Each element's own position carries its walk, so nested walks do not disturb each other.
    std::function<void(CXML*)> Visit = [&](CXML* p) {
        strOrder += std::string(p->GetName()) + " ";
        for (CXML* c = p->GetFirstChild(); c; c = p->GetNextChild())
            Visit(c);
    };
    // A name is added before its children are visited, so a parent comes ahead of its whole
    // subtree.
    Visit(&root);
    EXPECT_EQ(strOrder, "r a a1 a2 b ");
}

TEST(Element, DeepTreeIsFreedWithoutRecursion)
{
    // With one call per level, a chain of a million elements would overflow a usual thread stack.
    // Both ways of emptying an element have to cope with that depth.
    constexpr int nDepth = 1000000;
    for (const bool bBackwards : {false, true}) {
        auto pRoot = std::make_unique<CXML>();
        CXML* pLeaf = pRoot.get();
        for (int i = 0; i < nDepth; ++i) {
            CXML* p = new CXML;
            p->SetName("d");
            p->SetAttribute("k", "v");
            pLeaf->AddChild(p);
            pLeaf = p;
        }
        if (bBackwards)
            pRoot->DeleteChildrenBackwards();
        else
            pRoot->Clear();
        EXPECT_EQ(pRoot->GetChildCount(), 0);
        EXPECT_EQ(pRoot->FirstChild(), nullptr);
        // The emptied root must take children again, now a million side by side, which its
        // destructor then frees.
        for (int i = 0; i < nDepth; ++i)
            NewChild(*pRoot, "wide");
        pRoot.reset();
    }
}

TEST(Element, ClearedTreeGivesItsBlocksBackInDocumentOrder)
{
#ifdef CXML_HEAP_BLOCKS
    GTEST_SKIP() << "elements come from the heap";
#endif
    // The next document takes the freed blocks in turn: they come back as one run through memory,
    // the reverse of the order they were freed in, only when the elements went in document order.
    CXML root;
    // Lists the elements in document order, each record ahead of its two fields, which is also the
    // order they are allocated in.
    auto Build = [&root] {
        std::vector<CXML*> vec;
        for (int i = 0; i < 3; ++i) {
            CXML* pRecord = NewChild(root, "record");
            vec.push_back(pRecord);
            for (int j = 0; j < 2; ++j)
                vec.push_back(NewChild(*pRecord, "field"));
        }
        return vec;
    };
    const std::vector<CXML*> vecFirst = Build();
    root.Clear();
    const std::vector<CXML*> vecSecond = Build();
    // The block freed last is handed out first. Clear frees the first of the nine elements first,
    // so the second build starts with the block that held the ninth.
    EXPECT_EQ(vecSecond, std::vector<CXML*>(vecFirst.rbegin(), vecFirst.rend()));
}

TEST(Element, ChildrenDeletedBackwardsGiveTheirBlocksBackFrontToBack)
{
#ifdef CXML_HEAP_BLOCKS
    GTEST_SKIP() << "elements come from the heap";
#endif
    // Taken apart the last element first, a tree's blocks serve the next one in the order they
    // first served, front to back, through several of the pool's batches; the element keeps its
    // attributes.
    CXML root;
    root.SetAttribute("a", "1");
    auto Build = [&root] {
        // Each round adds a record, two fields and a part under the second field, 12000 elements
        // in all.
        std::vector<CXML*> vec;
        for (int i = 0; i < 3000; ++i) {
            CXML* pRecord = NewChild(root, "record");
            vec.push_back(pRecord);
            for (int j = 0; j < 2; ++j) {
                vec.push_back(NewChild(*pRecord, "field"));
                if (j == 1)
                    vec.push_back(NewChild(*vec.back(), "part"));
            }
        }
        return vec;
    };
    const std::vector<CXML*> vecFirst = Build();
    // The first element is freed last here, so it is the first block handed out again and the
    // second build matches the first address for address.
    root.DeleteChildrenBackwards();
    EXPECT_EQ(root.GetChildCount(), 0);
    EXPECT_EQ(root.FirstChild(), nullptr);
    EXPECT_EQ(root.GetAttributeCount(), 1);
    const std::vector<CXML*> vecSecond = Build();
    EXPECT_EQ(vecSecond, vecFirst);
}

TEST(Element, TreesBuiltOnSeveralThreadsAtOnceStayWhole)
{
    // Tens of megabytes of elements and attributes taken at once by four threads, while memory is
    // made ready ahead of them: no block may be handed out twice.
    constexpr int nThreads = 4;
    constexpr int nChildren = 100000;
    // Sized before the threads start, and each thread writes only its own entry, so no lock is
    // needed. The main thread checks the entries after the joins.
    std::vector<std::string> vecProblems(nThreads);
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < nThreads; ++t) {
        vecThreads.emplace_back([t, &vecProblems] {
            CXML root;
            // The numbers don't repeat across threads: child 5 of thread 2 holds 200005. A block
            // handed out twice would show up as another child's number.
            for (int i = 0; i < nChildren; ++i)
                NewChild(root, "c")->SetAttribute("n", std::to_string(t * nChildren + i).c_str());
            int i = 0;
            for (CXML* p = root.GetFirstChild(); p; p = root.GetNextChild(), ++i) {
                const std::string strWanted = std::to_string(t * nChildren + i);
                CAttribute* pAttribute = p->GetFirstAttribute();
                const std::string strValue = pAttribute ? pAttribute->GetValue() : "none";
                if (std::string(p->GetName()) != "c" || strValue != strWanted) {
                    vecProblems[t] = "child " + std::to_string(i) + " holds " + strValue;
                    break;
                }
            }
            // Catches a walk that ended too early or ran too long although each child it met was
            // right.
            if (vecProblems[t].empty() && i != nChildren)
                vecProblems[t] = std::to_string(i) + " children";
        });
    }
    for (std::thread& thread : vecThreads)
        thread.join();
    for (int t = 0; t < nThreads; ++t)
        EXPECT_EQ(vecProblems[t], "") << "thread " << t;
}

}  // namespace
