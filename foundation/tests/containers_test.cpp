/*
 * Checks the order, cursor, lookup and ownership rules of IndexedList and KeyedTable, using small
 * int items whose values show which element a call reached. Most tests hold the container in
 * ListRef or TableRef, which create it and give up the reference at the end of the scope. The list
 * is also run against a std::vector model with random operations, while the table tests aim at
 * shared buckets, duplicate keys and removal. Items come from NewInt and belong to the container
 * once it accepts them, except where AutoDelete is switched off.
 */
#include "foundation/containers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

// The container takes over the item when it accepts it. An item it refuses stays with the caller,
// who gives it back with std::free.
int* NewInt(int value) {
    return NewItem<int>(value);
}
// A null item becomes -1, so a failed lookup shows up as a wrong value in the comparison instead
// of a crash.
int ValueOf(void* item) {
    return item ? *static_cast<int*>(item) : -1;
}

// Holds the one reference that CreateIndexedList hands out and releases it at the end of the
// scope, also when an ASSERT leaves the test early.
struct ListRef {
    IndexedList* list = nullptr;
    ListRef() { CreateIndexedList(&list); }
    ~ListRef() { list->Release(); }
    IndexedList* operator->() { return list; }
};

struct TableRef {
    KeyedTable* table = nullptr;
    TableRef() { CreateKeyedTable(&table); }
    ~TableRef() { table->Release(); }
    KeyedTable* operator->() { return table; }
};

// Rewinds first, so the result does not depend on where the cursor was. Afterwards the cursor is
// past the last element, and a caller that goes on with Next must rewind.
std::vector<int> Walk(IndexedList* list) {
    std::vector<int> values;
    list->Rewind();
    while (void* item = list->Next()) values.push_back(ValueOf(item));
    return values;
}

}  // namespace

// Random operation sequences against std::vector. The list owns its items
// (AutoDelete), so a sentinel or cursor fault shows as a wrong value, a crash
// or a sanitizer report.
TEST(IndexedListModel, RandomOperationsMatchVector) {
    // The seed is fixed, so a failing sequence comes back the same on each run.
    std::mt19937 random(20261216);
    for (int round = 0; round < 40; ++round) {
        ListRef list;
        std::vector<int> model;
        long cursor = -1;    // element on which the cursor rests; -1 the head sentinel
        bool atEnd = false;  // the cursor went past the last element
        int nextValue = 0;
        // The cursor rule after a removal: it rests on the last remaining element, or on the head
        // sentinel when the list is empty, since 0 - 1 gives -1. A Next straight after a removal
        // therefore answers null unless the list became empty and was filled again.
        const auto restOnLast = [&] {
            cursor = static_cast<long>(model.size()) - 1;
            atEnd = false;
        };
        for (int step = 0; step < 400; ++step) {
            const auto size = static_cast<long>(model.size());
            switch (random() % 7) {
                case 0:  // the cursor does not move
                    list->Append(NewInt(nextValue));
                    model.push_back(nextValue++);
                    break;
                case 1: {
                    // Runs from 0 to size + 1, so it covers the append position (size) and one
                    // index that must be refused.
                    const auto index = static_cast<long>(random() % (model.size() + 2));
                    int* item = NewInt(nextValue);
                    const bool inserted = list->InsertAt(static_cast<std::uint32_t>(index), item);
                    if (index > size) {
                        EXPECT_FALSE(inserted);
                        std::free(item);
                        break;
                    }
                    ASSERT_TRUE(inserted);
                    model.insert(model.begin() + index, nextValue++);
                    // An insert before an existing element leaves the cursor just in front of the
                    // new one: inserting at 2 puts it on 1, and Next then gives the new item.
                    // Inserting at the count is an append and does not move the cursor.
                    if (index < size) {
                        cursor = index - 1;
                        atEnd = false;
                    }
                    break;
                }
                case 2: {
                    // An index equal to the size is included, and must change neither the items
                    // nor the cursor.
                    const auto index = static_cast<long>(random() % (model.size() + 1));
                    list->RemoveAt(static_cast<std::uint32_t>(index));
                    if (index < size) {
                        model.erase(model.begin() + index);
                        restOnLast();
                    }
                    break;
                }
                case 3: {
                    const auto index = static_cast<long>(random() % (model.size() + 1));
                    void* item = list->GetAt(static_cast<std::uint32_t>(index));
                    if (index < size) {
                        ASSERT_EQ(ValueOf(item), model[static_cast<std::size_t>(index)]);
                        cursor = index;
                        atEnd = false;
                    } else {
                        // A failed GetAt leaves the cursor where it was, so the model is not
                        // changed here.
                        EXPECT_EQ(item, nullptr);
                    }
                    break;
                }
                case 4:
                    list->Rewind();
                    cursor = -1;
                    atEnd = false;
                    break;
                case 5: {
                    void* item = list->Next();
                    // Once the cursor has passed the end it stays there, even if items are
                    // appended later. Only a Rewind, a successful GetAt, an insert before an
                    // existing element or a removal brings it back.
                    if (!atEnd && cursor + 1 < size) {
                        ++cursor;
                        ASSERT_EQ(ValueOf(item), model[static_cast<std::size_t>(cursor)]);
                    } else {
                        ASSERT_EQ(item, nullptr);
                        atEnd = true;
                    }
                    break;
                }
                case 6:
                    list->RemoveNext();
                    // The element after the cursor is removed, not the one under it. With three
                    // elements and the cursor on 0, element 1 goes and the cursor then rests on
                    // the new last element, index 1.
                    if (!atEnd && cursor + 1 < size) {
                        model.erase(model.begin() + cursor + 1);
                        restOnLast();
                    }
                    break;
            }
            ASSERT_EQ(list->GetCount(), static_cast<std::int32_t>(model.size()));
        }
        EXPECT_EQ(Walk(list.list), model);
    }
}

TEST(IndexedList, PositionalAccessAndCursor) {
    ListRef list;
    for (int i = 0; i < 6; ++i) list->Append(NewInt(i));

    EXPECT_EQ(list->GetAt(6), nullptr);
    EXPECT_EQ(ValueOf(list->GetAt(5)), 5);
    EXPECT_EQ(ValueOf(list->GetAt(1)), 1);  // behind the cursor: rewinds
    EXPECT_EQ(ValueOf(list->GetAt(2)), 2);
    EXPECT_EQ(list->GetCursorIndex(), 2);

    // A walk with Next after GetAt keeps positional access right.
    EXPECT_EQ(ValueOf(list->Next()), 3);
    // Next has moved the cursor to 3 without a GetAt. If the stored index were not advanced with
    // it, this call would step to the wrong element.
    EXPECT_EQ(ValueOf(list->GetAt(4)), 4);

    ASSERT_TRUE(list->InsertAt(2, NewInt(20)));
    EXPECT_EQ(Walk(list.list), (std::vector<int>{0, 1, 20, 2, 3, 4, 5}));
    for (std::uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(ValueOf(list->GetAt(i)), (std::vector<int>{0, 1, 20, 2, 3, 4, 5})[i]);

    int* extra = NewInt(99);
    // The list holds 7 items here, so 8 is past the append position and is refused, while 7 just
    // below is accepted.
    EXPECT_FALSE(list->InsertAt(8, extra));
    std::free(extra);
    EXPECT_TRUE(list->InsertAt(7, NewInt(7)));  // the count itself appends
    EXPECT_EQ(list->GetCount(), 8);
}

TEST(PtrList, NextPastTheEndAndRemoveNextAtTheSentinels) {
    ListRef list;
    list->Append(NewInt(1));
    list->Append(NewInt(2));
    list->Append(NewInt(3));

    list->Rewind();
    list->Next();
    list->RemoveNext();  // a middle element
    EXPECT_EQ(Walk(list.list), (std::vector<int>{1, 3}));

    // Cursor on the last element, then on the end sentinel: nothing to remove.
    list->Rewind();
    list->Next();
    list->Next();
    list->RemoveNext();
    EXPECT_EQ(list->GetCount(), 2);
    // The first call moves from the last element to the end sentinel and the second must stay
    // there.
    EXPECT_EQ(list->Next(), nullptr);
    EXPECT_EQ(list->Next(), nullptr);
    list->RemoveNext();
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(Walk(list.list), (std::vector<int>{1, 3}));

    list->RemoveAt(0);
    list->RemoveAt(0);
    EXPECT_EQ(list->GetCount(), 0);
    // Appending after the list was emptied shows that the two sentinels were joined again
    // correctly by the removals.
    list->Append(NewInt(4));
    EXPECT_EQ(Walk(list.list), (std::vector<int>{4}));
}

TEST(RefObject, QueryInterfaceAcceptsOnlyOwnIdAndBase) {
    IndexedList* list = nullptr;
    ASSERT_EQ(CreateIndexedList(&list), 1);
    // Starts as a non-null value, so the null seen after the refused query proves that the call
    // cleared it.
    void* out = &out;
    EXPECT_EQ(list->QueryInterface(IID_PTRLIST, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(list->QueryInterface(IID_BASE, &out), 1);
    EXPECT_EQ(out, list);
    // Creation gave one reference and the successful query a second, so AddRef answers 3. Each
    // needs its own Release, and the object is gone when the count reaches 0.
    EXPECT_EQ(list->AddRef(), 3);
    EXPECT_EQ(list->Release(), 2);
    EXPECT_EQ(list->Release(), 1);
    EXPECT_EQ(list->Release(), 0);

    KeyedTable* table = nullptr;
    ASSERT_EQ(CreateKeyedTable(&table), 1);
    EXPECT_EQ(table->QueryInterface(IID_INDEXEDLIST, &out), 0);
    EXPECT_EQ(table->QueryInterface(IID_KEYEDTABLE, &out), 1);
    table->Release();
    EXPECT_EQ(table->Release(), 0);

    EXPECT_EQ(CreateIndexedList(nullptr), 0);
    EXPECT_EQ(CreateKeyedTable(nullptr), 0);
}

TEST(KeyedTable, DuplicateKeysFirstAddedWins) {
    TableRef table;
    table->Add(7, NewInt(1));
    table->Add(7, NewInt(2));
    table->Add(8, NewInt(3));
    EXPECT_EQ(ValueOf(table->Lookup(7)), 1);
    // Removes only the first entry with key 7, after which the second one becomes the answer to
    // Lookup.
    table->Remove(7);
    EXPECT_EQ(ValueOf(table->Lookup(7)), 2);
    EXPECT_EQ(ValueOf(table->Lookup(8)), 3);
    EXPECT_EQ(table->GetCount(), 2);
    EXPECT_EQ(ValueOf(table->GetAt(0)), 2);
    EXPECT_EQ(ValueOf(table->GetAt(1)), 3);
}

TEST(KeyedTable, SharedBucketsAreToldApartByKey) {
    struct Case {
        std::int32_t a, b;
    };
    // 5 and 305 share bucket 5; -1 is 4294967295, which lands in bucket 195.
    for (const Case c : {Case{5, 305}, Case{-1, 195}}) {
        TableRef table;
        table->Add(c.a, NewInt(c.a));
        table->Add(c.b, NewInt(c.b));
        EXPECT_EQ(ValueOf(table->Lookup(c.a)), c.a);
        EXPECT_EQ(ValueOf(table->Lookup(c.b)), c.b);
        // The first of two entries in one bucket goes; the other must still be reachable through
        // what is left of the chain.
        table->Remove(c.a);
        EXPECT_EQ(table->Lookup(c.a), nullptr);
        EXPECT_EQ(ValueOf(table->Lookup(c.b)), c.b);
    }
}

TEST(KeyedTable, RemovalKeepsEveryOtherEntryReachable) {
    TableRef table;
    // 700 keys in 300 buckets put two or three entries in each one; keys 1, 301 and 601, for
    // example, share a bucket.
    for (int key = 0; key < 700; ++key) table->Add(key, NewInt(key * 10));
    table->Remove(12345);  // absent: nothing changes
    EXPECT_EQ(table->GetCount(), 700);
    for (int key = 0; key < 700; key += 3) table->Remove(key);
    // Key 0 is already gone, so position 0 is key 1. Removing by position must also take the entry
    // out of its bucket, or Lookup(1) would still reach it.
    table->RemoveAt(0);  // key 1
    for (int key = 0; key < 700; ++key) {
        const bool present = key % 3 != 0 && key != 1;
        EXPECT_EQ(ValueOf(table->Lookup(key)), present ? key * 10 : -1) << key;
    }
    // Positions follow insertion order after the removals.
    EXPECT_EQ(ValueOf(table->GetAt(0)), 20);
    EXPECT_EQ(ValueOf(table->GetAt(1)), 40);
    std::vector<int> walked;
    table->Rewind();
    while (void* item = table->Next()) walked.push_back(ValueOf(item));
    // 234 multiples of 3 and key 1 are gone, so both the walk and the count should come to 465.
    EXPECT_EQ(walked.size(), static_cast<std::size_t>(table->GetCount()));
    EXPECT_EQ(walked.front(), 20);
}

TEST(KeyedTable, NamedEntriesAreCaseSensitive) {
    TableRef table;
    table->AddNamed("BN_Record", NewInt(1));
    table->AddNamed("SD_Volume", NewInt(2));
    table->Add(3, NewInt(3));
    EXPECT_EQ(ValueOf(table->LookupNamed("BN_Record")), 1);
    EXPECT_EQ(table->LookupNamed("bn_record"), nullptr);
    EXPECT_EQ(ValueOf(table->LookupNamed("SD_Volume")), 2);
    // Named and numbered entries share one order of positions, so this removes "BN_Record", and
    // its name must stop being found as well.
    table->RemoveAt(0);
    EXPECT_EQ(table->LookupNamed("BN_Record"), nullptr);
    EXPECT_EQ(ValueOf(table->LookupNamed("SD_Volume")), 2);
    EXPECT_EQ(ValueOf(table->Lookup(3)), 3);
}

TEST(KeyedTable, HashNameIsThePjwHashOfSignedBytes) {
    EXPECT_EQ(HashName(""), 0u);
    EXPECT_EQ(HashName("A"), 65u);
    // Each step multiplies by 16 and adds the next byte: 65 * 16 + 66 = 1106, and 1106 % 300 =
    // 206.
    EXPECT_EQ(HashName("AB"), (65u * 16 + 66) % 300);
    // A byte above 127 counts as negative: 0 * 16 + (-1) = 0xFFFFFFFF, whose
    // top four bits fold into the low byte and are cleared.
    EXPECT_EQ(HashName("\xff"), 0x0FFFFF0Fu % 300);
    // Long names fold the top four bits back in; the result stays in range.
    EXPECT_LT(HashName("a rather long control name that overflows"), 300u);
}

TEST(KeyedTable, TableThatDoesNotOwnItsItemsNeverFreesThem) {
    // Items on the stack: freeing any of them is a sanitizer report.
    int items[4] = {1, 2, 3, 4};
    TableRef table;
    // Must come before the table removes anything, because the items are not on the heap.
    // RemoveAll keeps the setting, and items[3] is still in the table when it is destroyed.
    table->SetAutoDelete(false);
    table->Add(1, &items[0]);
    table->Add(2, &items[1]);
    table->RemoveAll();
    EXPECT_FALSE(table->GetAutoDelete());
    table->Add(3, &items[2]);
    table->Add(4, &items[3]);
    table->Remove(3);
    EXPECT_EQ(ValueOf(table->Lookup(4)), 4);
}
