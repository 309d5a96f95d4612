// The crash guards' rules without Windows, over small images of host memory: the billboard
// guard's liveness tests, its purge compaction over a batch image, its budgets, its capacity and
// report choices, the query lists' site bytes, and the type-information reading they name
// classes by; which sub-volumes a collision volume's teardown keeps and in what order, what its
// own list is judged, the pose walk's shapes and words, the emitter parts' liveness and the
// disarm, and the exit reports' verdict forms.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "world/drawdist_core.h"
#include "world/guards_core.h"

namespace {

// Host memory as dwords at addresses; bytes of a text where one was put.
struct Image {
    // Sparse memory: an address with no entry counts as unreadable, so a test makes a bad pointer
    // by writing nothing where it points.
    std::map<uint32_t, uint8_t> bytes;
    // Low byte first, as x86 stores it: 0x5F9000 becomes 00 90 5F 00.
    void Dword(uint32_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void Text(uint32_t at, const char* t)
    {
        for (size_t i = 0; i <= strlen(t); ++i) bytes[at + static_cast<uint32_t>(i)] = static_cast<uint8_t>(t[i]);
    }
    // Fails at the first missing byte, so a dword of which only a part was written cannot be read.
    // Bytes before the gap have already reached out by then.
    static bool Read(void* context, uint32_t at, void* out, size_t count)
    {
        auto* self = static_cast<Image*>(context);
        for (size_t i = 0; i < count; ++i) {
            auto it = self->bytes.find(at + static_cast<uint32_t>(i));
            if (it == self->bytes.end()) return false;
            static_cast<uint8_t*>(out)[i] = it->second;
        }
        return true;
    }
    // The reader keeps a pointer to this image: the image must outlive it, and later writes are
    // seen through it.
    HostReader Reader() { return HostReader{Read, this}; }
};

constexpr uint32_t kVolumeVtable = 0x5F9000;  // an image method table, Release an image function
constexpr uint32_t kListVtable = 0x5F9100;
constexpr uint32_t kRelease = 0x51A300;

Image World()
{
    Image m;
    m.Dword(kVolumeVtable, 0x401000);
    m.Dword(kVolumeVtable + 4, kRelease);
    m.Dword(kListVtable, 0x401000);
    m.Dword(kListVtable + 4, 0x401000);
    return m;
}

void Volume(Image& m, uint32_t at, uint32_t vtable, uint32_t list)
{
    m.Dword(at, vtable);
    m.Dword(at + 4, 1);
    m.Dword(at + kVolumeSubList, list);
}

// Only the header is written, not the array it points at. A list with its array at 0x2000000 is
// still judged healthy below, so the verdict rests on the size and the array's address and not on
// reading its entries. A size of -1 is stored as 0xFFFFFFFF.
void List(Image& m, uint32_t at, int32_t size, uint32_t array)
{
    m.Dword(at, kListVtable);
    m.Dword(at + kListSize, static_cast<uint32_t>(size));
    m.Dword(at + kListArray, array);
}

// A sub-volume is Dead when its own vtable fails: unreadable, zero, outside the image or
// misaligned. With a good vtable its list decides: none, an empty one even with a null array, or
// one of up to 4096 with a plausible array is Healthy, and the other lists here are GarbageList.
TEST(CollGuardRules, EachSubVolumeShapeIsJudgedByItsVtableAndItsOwnList)
{
    Image m = World();
    const struct {
        const char* name;
        uint32_t vtable;   // of the sub-volume (0: none stored)
        bool hasObject;
        int listKind;      // 0 null, 1 live list, 2 unreadable, 3 list object with a heap vtable
        int32_t size;
        uint32_t array;
        SubVolume verdict;
    } cases[] = {
        {"no list", kVolumeVtable, true, 0, 0, 0, SubVolume::Healthy},
        {"an empty list", kVolumeVtable, true, 1, 0, 0, SubVolume::Healthy},
        {"a list of three", kVolumeVtable, true, 1, 3, 0x2000000, SubVolume::Healthy},
        {"a list at the bound", kVolumeVtable, true, 1, 4096, 0x2000000, SubVolume::Healthy},
        {"a list past the bound", kVolumeVtable, true, 1, 4097, 0x2000000, SubVolume::GarbageList},
        {"a list with a null-page array", kVolumeVtable, true, 1, 2, 0x10, SubVolume::GarbageList},
        {"an unreadable list", kVolumeVtable, true, 2, 0, 0, SubVolume::GarbageList},
        {"a list whose vtable is on the heap", kVolumeVtable, true, 3, 1, 0x2000000, SubVolume::GarbageList},
        {"vtable 0", 0, true, 0, 0, 0, SubVolume::Dead},
        {"a heap vtable", 0x2100000, true, 0, 0, 0, SubVolume::Dead},
        {"a misaligned vtable", kVolumeVtable + 2, true, 0, 0, 0, SubVolume::Dead},
        {"unreadable", 0, false, 0, 0, 0, SubVolume::Dead},
    };
    uint32_t at = 0x1000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own 0x1000 bytes with the list 0x800 into them, so nothing of an
        // earlier case can be read by mistake. The step comes first, so the first case lies at
        // 0x1001000.
        at += 0x1000;
        const uint32_t list = c.listKind == 0 ? 0 : at + 0x800;
        if (c.hasObject) Volume(m, at, c.vtable, list);
        if (c.listKind == 1) List(m, list, c.size, c.array);
        if (c.listKind == 3) {
            List(m, list, c.size, c.array);
            // Size and array stay good here, so the list's vtable alone brings the verdict.
            m.Dword(list, 0x2200000);
        }
        EXPECT_EQ(ClassifySubVolume(m.Reader(), at), c.verdict);
    }
    // a misaligned vtable holds a plausible second entry; the test is the table's own alignment
    m.Dword(kVolumeVtable + 2 + 4, kRelease);
    EXPECT_EQ(ClassifySubVolume(m.Reader(), 0x1000000 + 0x1000 * 11), SubVolume::Dead);
}

// Here a size of 0 or below is Empty, so -1 is not Absurd, and a list is walked up to 4096 entries
// if its array is plausible. The list, size and array come back for Absurd as well as for Walk, so
// they can be used after either verdict.
TEST(CollGuardRules, TheVolumesOwnListIsWalkedEmptiedOrNulled)
{
    Image m = World();
    const struct {
        const char* name;
        int kind;  // 0 null, 1 live list, 2 unreadable list
        int32_t size;
        uint32_t array;
        VolumeList verdict;
    } cases[] = {
        {"no list", 0, 0, 0, VolumeList::None},
        {"not a list", 2, 0, 0, VolumeList::NotAList},
        {"size 0", 1, 0, 0, VolumeList::Empty},
        {"size -1", 1, -1, 0x2000000, VolumeList::Empty},
        {"size 5000", 1, 5000, 0x2000000, VolumeList::Absurd},
        {"size 4097", 1, 4097, 0x2000000, VolumeList::Absurd},
        {"size 3, array in the null page", 1, 3, 0x40, VolumeList::Absurd},
        {"size 4096", 1, 4096, 0x2000000, VolumeList::Walk},
        {"size 3", 1, 3, 0x2000000, VolumeList::Walk},
    };
    uint32_t at = 0x3000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        at += 0x1000;
        Volume(m, at, kVolumeVtable, c.kind ? at + 0x800 : 0);
        if (c.kind == 1) List(m, at + 0x800, c.size, c.array);
        uint32_t list = 0, array = 0;
        int32_t size = 0;
        EXPECT_EQ(ClassifyVolumeList(m.Reader(), at, &list, &size, &array), c.verdict);
        if (c.verdict == VolumeList::Walk || c.verdict == VolumeList::Absurd) {
            EXPECT_EQ(list, at + 0x800);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(array, c.array);
        }
    }
    uint32_t list, array;
    int32_t size;
    EXPECT_EQ(ClassifyVolumeList(m.Reader(), 0x20, &list, &size, &array), VolumeList::None) << "an implausible volume";
}

// The survivors are moved down in place over the dropped, and their number is returned. With the
// middle one dead, 3 moves from the third slot to the second and the result is 2. A garbage list
// is dropped just as a dead sub-volume is. What is left past the returned number is not checked.
TEST(CollGuardRules, CompactionKeepsTheHealthyInTheirOrderAtTheFront)
{
    using S = SubVolume;
    const struct {
        std::vector<S> verdicts;
        std::vector<uint32_t> kept;
    } cases[] = {
        {{S::Healthy, S::Dead, S::Healthy}, {1, 3}},
        {{S::Dead, S::Dead, S::Healthy}, {3}},
        {{S::Healthy, S::Healthy, S::Healthy}, {1, 2, 3}},
        {{S::GarbageList, S::Healthy, S::Dead}, {2}},
        {{S::Dead, S::GarbageList, S::Dead}, {}},
    };
    for (const auto& c : cases) {
        uint32_t entries[3] = {1, 2, 3};
        const int kept = CompactSubVolumes(entries, c.verdicts.data(), 3);
        ASSERT_EQ(kept, static_cast<int>(c.kept.size()));
        for (int i = 0; i < kept; ++i) EXPECT_EQ(entries[i], c.kept[static_cast<size_t>(i)]);
    }
}

// The stamp has to match exactly: 0x8000000 is the mark, while 0x8000001 is no count at all.
// Otherwise 64 is the highest value taken as plausible. Only the opening words are compared, so
// the rest of each text may change.
TEST(CollGuardRules, TheRefcountIsJudgedAsTheStampACountOrNeither)
{
    const struct {
        uint32_t refcount;
        const char* starts;
    } cases[] = {
        {0x8000000, "Refcount carries the engine's RELEASED stamp"},
        {3, "Refcount is plausible"},
        {64, "Refcount is plausible"},
        {65, "Refcount is not a count"},
        {0x41414141, "Refcount is not a count"},
        {0x8000001, "Refcount is not a count"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(RefcountJudgement(c.refcount)).rfind(c.starts, 0), 0u) << c.refcount;
}

// The counts stand in this order: garbage lists dropped, volumes with an unreadable list, dead
// sub-volumes, absurd lists emptied, healthy releases, and the lists these were spread across. The
// first line reports the first two and the second line the others.
TEST(CollGuardRules, TheSummaryTakesItsContainedFormsOnlyWithACount)
{
    char first[512], second[768];
    FormatCollGuardSummary({0, 0, 0, 0, 7, 3}, "off", "Vanilla", "none", "unnamed", "unnamed", first, sizeof first,
                           second, sizeof second);
    EXPECT_STREQ(first, "[collguard] 2026-09-15 shape (live vptr, garbage sub-volume list): 0 this session. NOT "
                        "REPRODUCED, which rules nothing in.");
    EXPECT_STREQ(second, "[collguard] summary: 0 guarded, 7 healthy sub-volume release(s) across 3 list(s). NOT "
                         "REPRODUCED - the dead-sub-volume condition never arose, so this run rules nothing in. "
                         "Landmark node hold off; traffic cars Vanilla at exit, highest seen during a teardown none.");
    FormatCollGuardSummary({2, 1, 0, 1, 4, 3}, "ON", "Mixed", "Mixed", ".?AVA@@", ".?AVB@@", first, sizeof first, second,
                           sizeof second);
    EXPECT_STREQ(first, "[collguard] summary: 2 child volume(s) with a live-looking vptr but a garbage sub-volume list "
                        "dropped before Release(), 1 volume(s) whose own list was unreadable at destructor entry. This "
                        "is the 2026-09-15 L7 crash shape, CONTAINED - each one is a crash that did not happen.");
    EXPECT_STREQ(second, "[collguard] summary: 0 DEAD sub-volume(s) dropped and 1 absurd list(s) emptied, against 4 "
                         "healthy release(s) across 3 list(s). Landmark node hold ON; traffic cars Mixed at exit, "
                         "highest seen during a teardown Mixed. Parent type .?AVA@@, sibling type .?AVB@@. The crash is "
                         "contained, NOT cured - chase the root cause with this count.");
    // One dead sub-volume is enough for the contained form of the second line, even with no
    // healthy release and the other trouble counts at zero.
    FormatCollGuardSummary({0, 0, 1, 0, 0, 1}, "off", "?", "?", "unnamed", "unnamed", first, sizeof first, second,
                           sizeof second);
    EXPECT_EQ(std::string(second).rfind("[collguard] summary: 1 DEAD sub-volume(s) dropped", 0), 0u);
}

// The chain is the 32-bit Microsoft C++ type-information layout: the dword before the vtable is
// the locator, its offset 12 holds the descriptor, and the name starts 8 bytes into that. A name
// without the leading dot returns false and empties out, so the name from the call before does not
// linger.
TEST(GuardTypeNames, ANameCountsFromItsLocatorOnlyWhenItBeginsWithADot)
{
    Image m;
    const uint32_t vtable = 0x5F9004, locator = 0x5FA000, descriptor = 0x641000;
    m.Dword(vtable - 4, locator);
    m.Dword(locator + 12, descriptor);
    m.Text(descriptor + 8, ".?AVCollisionVolume@@");
    char out[kTypeNameChars];
    EXPECT_TRUE(ReadTypeName(m.Reader(), vtable, out));
    EXPECT_STREQ(out, ".?AVCollisionVolume@@");
    m.Text(descriptor + 8, "?AVNoDot@@");
    EXPECT_FALSE(ReadTypeName(m.Reader(), vtable, out));
    EXPECT_STREQ(out, "");
    // a long name stops at 95 characters
    const std::string longName = "." + std::string(200, 'x');
    m.Text(descriptor + 8, longName.c_str());
    EXPECT_TRUE(ReadTypeName(m.Reader(), vtable, out));
    EXPECT_EQ(strlen(out), 95u);
    // no locator
    EXPECT_FALSE(ReadTypeName(m.Reader(), 0x5F9104, out));
}

// A count of 0 or below passes whatever the array is, as there is nothing to walk. Otherwise a
// null array, an array below 0x10000 and one the host cannot read are told apart. The boundary is
// exact: 0xFFFC is implausible, while 0x10000 is merely unreadable.
TEST(PoseGuardRules, TheShapesOfAJointsChildWalk)
{
    const struct {
        int32_t count;
        uint32_t array;
        bool readable;
        PoseShape shape;
        const char* word;
    } cases[] = {
        {0, 0, false, PoseShape::Pass, nullptr},
        {-1, 0x10, false, PoseShape::Pass, nullptr},
        {2, 0x2000000, true, PoseShape::Pass, nullptr},
        {2, 0, false, PoseShape::NullArray, "NULL"},
        {2, 0x10, false, PoseShape::OffsetArray, "implausible"},
        {1, 0xFFFC, false, PoseShape::OffsetArray, "implausible"},
        {2, 0x10000, false, PoseShape::Unreadable, "unreadable"},
        {2, 0x2000000, false, PoseShape::Unreadable, "unreadable"},
        {2, 0xFFFF0000, true, PoseShape::Unreadable, "unreadable"},  // the top of the address space is never read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << std::hex << c.array);
        const PoseShape s = ClassifyJointWalk(c.count, c.array, c.readable);
        EXPECT_EQ(s, c.shape);
        if (c.word) {
            EXPECT_STREQ(PoseArrayWord(s), c.word);
        }
    }
    EXPECT_EQ(std::string(PoseShapeText(PoseShape::OffsetArray)).rfind("array is &NULL[n]", 0), 0u);
    EXPECT_EQ(std::string(PoseShapeText(PoseShape::NullArray)).rfind("array is exactly NULL", 0), 0u);
    EXPECT_EQ(std::string(PoseShapeText(PoseShape::Unreadable)).rfind("array is a real-looking pointer", 0), 0u);
}

// A main thread id of 0 means not known yet, and then the current id does not matter. The
// level-load window leaves out its end: 14999 ms is within 15 s, 15000 is not. With no load seen
// the age is ignored, or 0 would read as just now.
TEST(PoseGuardRules, TheThreadLoaderAndLevelLoadWords)
{
    EXPECT_STREQ(PoseThreadWord(0, 12), "main thread not identified yet");
    EXPECT_STREQ(PoseThreadWord(12, 12), "the GAME thread");
    EXPECT_STREQ(PoseThreadWord(12, 13), "NOT the game thread - a pose is being driven off-thread");
    EXPECT_STREQ(PoseLoaderWord(true), "BUSY (streaming right now)");
    EXPECT_STREQ(PoseLoaderWord(false), "idle");
    EXPECT_STREQ(PoseLevelLoadClause(false, 0), "no level load seen yet this session");
    EXPECT_STREQ(PoseLevelLoadClause(true, 14999),
                 "WITHIN 15 s OF A LEVEL LOAD - the 2026-09-16 crash was 1 s after one");
    EXPECT_STREQ(PoseLevelLoadClause(true, 15000), "not near a level load");
}

// The fields are the object, whether its vtable could be read, the vtable, whether the entry could
// be read, the entry, whether its page is committed, and the page's Windows protection. Unlike a
// sub-volume, a part may have its vtable and code outside the image, as in the execute-read-write
// case. 0x120 is the guard bit 0x100 on top of execute-read 0x20, so the execute bits have to be
// tested apart from the others.
TEST(EmitGuardRules, APartIsLiveOnlyWithItsReleaseOnAnExecutablePage)
{
    const struct {
        const char* name;
        SubObjectImage s;
        bool live;
    } cases[] = {
        {"code page", {0x2000000, true, 0x5F9000, true, 0x590300, true, 0x20}, true},
        {"execute-read-write", {0x2000000, true, 0x2100000, true, 0x2200000, true, 0x40}, true},
        {"execute only", {0x2000000, true, 0x5F9000, true, 0x590300, true, 0x10}, true},
        {"execute-write-copy", {0x2000000, true, 0x5F9000, true, 0x590300, true, 0x80}, true},
        {"execute-read, guard page", {0x2000000, true, 0x5F9000, true, 0x590300, true, 0x120}, true},
        {"read-write page", {0x2000000, true, 0x2100000, true, 0x2200000, true, 0x04}, false},
        {"read-only page", {0x2000000, true, 0x5F9000, true, 0x5F9100, true, 0x02}, false},
        {"no access", {0x2000000, true, 0x5F9000, true, 0x2200000, true, 0x01}, false},
        {"not committed", {0x2000000, true, 0x5F9000, true, 0x590300, false, 0x20}, false},
        {"vtable unreadable", {0x2000000, false, 0, false, 0, false, 0}, false},
        {"entry unreadable", {0x2000000, true, 0x5F9000, false, 0, false, 0}, false},
        {"null-page vtable", {0x2000000, true, 0x40, true, 0x590300, true, 0x20}, false},
        {"null-page entry", {0x2000000, true, 0x5F9000, true, 0x40, true, 0x20}, false},
        {"null-page object", {0x40, true, 0x5F9000, true, 0x590300, true, 0x20}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsLiveSubObject(c.s), c.live) << c.name;
}

// Both conditions must hold: at least 12 emitters, and strictly more dead parts than live. Eleven
// emitters with 33 dead keep the guard armed, and so does 18 against 18 at twelve; 19 against 18
// disarms it.
TEST(EmitGuardRules, TheGuardDisarmsFromTheTwelfthEmitterWhenTheDeadOutnumberTheLive)
{
    const struct {
        long emitters, dead, live;
        bool disarm;
    } cases[] = {
        {11, 33, 0, false}, {12, 36, 0, true}, {12, 18, 18, false}, {12, 19, 18, true},
        {40, 1, 80, false}, {13, 20, 19, true}, {1, 3, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShouldDisarmEmitGuard(c.emitters, c.dead, c.live), c.disarm) << c.emitters << " " << c.dead << " " << c.live;
}

// TakeLine grants 12 of the 20 calls. SpentLastLine is asked after each call here, refused ones
// included, and last still ends at 12, so it has to turn false again from the thirteenth call on.
TEST(GuardBudgets, CollGuardsTwelveLinesAreSharedByEveryKindAndThePoseGuardsAreEight)
{
    LineBudget b{kCollLinesLogged, 0};
    int spent = 0, last = 0;
    for (int i = 0; i < 20; ++i) {
        spent += TakeLine(b);
        if (SpentLastLine(b)) last = i + 1;
    }
    EXPECT_EQ(spent, 12);
    EXPECT_EQ(last, 12);
    EXPECT_EQ(kPoseLinesLogged, 8);
    EXPECT_EQ(kEmitLinesLogged, 8);
}

}  // namespace

namespace {

constexpr uint32_t kVt = 0x5F4000;  // a method table of the image
constexpr uint32_t kHeap = 0x01230000;

// An entry stays when its own address is plausible and its vtable lies from 0x400000 up to, but
// not including, 0x800000. The dropped list names slots by their index before the move, not by
// address: with the second of three dead, the batch becomes the first and third, and dropped holds
// 1.
TEST(BbGuardCore, PurgeKeepsLiveGroupsInOrderAndNamesTheDroppedSlots)
{
    const struct Case {
        const char* name;
        std::vector<uint32_t> entries, vtables;
        std::vector<uint32_t> kept, dropped;
    } cases[] = {
        {"all live", {kHeap, kHeap + 0x40, kHeap + 0x80}, {kVt, kVt, kVt}, {kHeap, kHeap + 0x40, kHeap + 0x80}, {}},
        {"count 3, the second dead", {kHeap, kHeap + 0x40, kHeap + 0x80}, {kVt, 0x0BAD0000, kVt}, {kHeap, kHeap + 0x80}, {1}},
        {"unreadable vtable reads 0", {kHeap, kHeap + 0x40}, {0, kVt}, {kHeap + 0x40}, {0}},
        {"null and small pointers", {0, 0x14, kHeap}, {kVt, kVt, kVt}, {kHeap}, {0, 1}},
        {"vtable at the image's edges", {kHeap, kHeap + 4, kHeap + 8, kHeap + 12}, {0x3FFFFF, 0x400000, 0x7FFFFF, 0x800000},
         {kHeap + 4, kHeap + 8}, {0, 3}},
        {"the top of the address space", {0xFFFE0000, kHeap}, {kVt, kVt}, {kHeap}, {0}},
        {"all dead", {kHeap, kHeap + 4}, {0, 0}, {}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> entries = c.entries;
        const std::vector<uint32_t> tail = {0xEEEE0001};
        // A marker just past the count: the array is longer than the count given, and the
        // compaction may not move or clear what follows.
        entries.insert(entries.end(), tail.begin(), tail.end());
        std::vector<uint32_t> dropped(c.entries.size() + 1, 0xFFFFFFFF);
        uint32_t droppedCount = 99;
        const uint32_t kept = BbCompactBatch(entries.data(), c.vtables.data(), static_cast<uint32_t>(c.entries.size()),
                                             dropped.data(), &droppedCount);
        ASSERT_EQ(kept, c.kept.size());
        EXPECT_EQ(std::vector<uint32_t>(entries.begin(), entries.begin() + kept), c.kept);
        ASSERT_EQ(droppedCount, c.dropped.size());
        EXPECT_EQ(std::vector<uint32_t>(dropped.begin(), dropped.begin() + droppedCount), c.dropped);
        EXPECT_EQ(entries.back(), 0xEEEE0001u) << "nothing past the count is touched";
    }
}

// The purge wants its array strictly above 0x10000, while the flush takes an element at 0x10000
// itself, so the two limits must not be merged. The owner check is told whether the key is
// readable, but refuses 0xFFFF0000 even when the answer is yes.
TEST(BbGuardCore, ReadsAreFollowedOnlyWhereTheRulesSayTheyMayBe)
{
    // the purge's credible batch: count 1..4096, array above 0x10000
    EXPECT_FALSE(BbPurgeCredible(0, kHeap));
    EXPECT_TRUE(BbPurgeCredible(1, kHeap));
    EXPECT_TRUE(BbPurgeCredible(4096, kHeap));
    EXPECT_FALSE(BbPurgeCredible(4097, kHeap));
    EXPECT_FALSE(BbPurgeCredible(3, 0x10000));
    EXPECT_TRUE(BbPurgeCredible(3, 0x10001));
    // the flush: element at least 0x10000, vtable in the image
    EXPECT_TRUE(BbElementDrawable(0x10000, kVt));
    EXPECT_FALSE(BbElementDrawable(0xFFFF, kVt));
    EXPECT_FALSE(BbElementDrawable(kHeap, 0x0BAD0000));
    EXPECT_FALSE(BbElementDrawable(kHeap, 0x3FFFFF));
    EXPECT_TRUE(BbElementDrawable(kHeap, 0x7FFFFF));
    // the owner: plausible and its key readable
    EXPECT_TRUE(BbOwnerUsable(kHeap, true));
    EXPECT_FALSE(BbOwnerUsable(kHeap, false));
    EXPECT_FALSE(BbOwnerUsable(0x8, true));
    EXPECT_FALSE(BbOwnerUsable(0xFFFF0000, true));
}

// The larger of the present and the configured capacity wins, so a setting can raise the value but
// not lower it: 100 with 64 stays 100, and a setting of 0 changes nothing.
TEST(BbGuardCore, CapacityAndReportChoices)
{
    EXPECT_EQ(BbCapacityToUse(100, 2048), 2048u);
    EXPECT_EQ(BbCapacityToUse(100, 64), 100u);
    EXPECT_EQ(BbCapacityToUse(4000, 2048), 4000u);  // another mod's larger value kept
    EXPECT_EQ(BbCapacityToUse(100, 0), 100u);
    EXPECT_EQ(BbSlotsKilobytes(2048), 4416);  // 2048 x 92 x 24 / 1024
    EXPECT_EQ(BbSlotsKilobytes(16384), 35328);
    // 100 x 92 x 24 / 1024 is about 215.6; the fraction is dropped.
    EXPECT_EQ(BbSlotsKilobytes(100), 215);

    // With slots allocated, a value asked above both the setting and 100 is reported as another
    // mod's: 150 against 64 is one, 100 against 64 is not. With no slots, NeverRan needs the patch
    // installed and a setting that raises the capacity, so a setting of 100 prints nothing.
    const struct SlotCase {
        long slots, asked, configured;
        bool installed;
        BbSlotLine line;
    } slots[] = {
        {24, 100, 2048, true, BbSlotLine::Allocated},
        {24, 4000, 2048, true, BbSlotLine::AnotherModKept},
        {24, 2048, 2048, true, BbSlotLine::Allocated},
        {24, 100, 64, true, BbSlotLine::Allocated},  // retail's own 100 above a smaller setting
        {24, 150, 64, true, BbSlotLine::AnotherModKept},
        {0, 0, 2048, true, BbSlotLine::NeverRan},
        {0, 0, 100, true, BbSlotLine::None},
        {0, 0, 2048, false, BbSlotLine::None},  // a refused patch already said why
        {0, 0, 0, false, BbSlotLine::None},
    };
    for (const SlotCase& c : slots)
        EXPECT_EQ(ChooseBbSlotLine(c.slots, c.asked, c.configured, c.installed), c.line)
            << c.slots << " " << c.asked << " " << c.configured << " " << c.installed;

    // Zero in the first count means the guard never ran, which is kept apart from runs with
    // nothing refused. One refusal is enough for Refused.
    EXPECT_EQ(ChooseBbVerdict(0, 0), BbVerdict::NeverRan);
    EXPECT_EQ(ChooseBbVerdict(5, 0), BbVerdict::Unproven);
    EXPECT_EQ(ChooseBbVerdict(5, 1), BbVerdict::Refused);
}

// SpentLastLine is asked only after a granted line here, so with a limit of 6 the sixth line alone
// carries the mark and the 34 refused tries add none.
TEST(GuardsCore, BudgetLogsTheFirstNThenMarksTheLastOnce)
{
    for (int limit : {6, 8, 12}) {
        LineBudget b{limit, 0};
        int logged = 0, marked = 0;
        for (int i = 0; i < 40; ++i) {
            if (TakeLine(b)) {
                ++logged;
                if (SpentLastLine(b)) ++marked;
            }
        }
        EXPECT_EQ(logged, limit);
        EXPECT_EQ(marked, 1);
    }
}

// These are x86 instructions with a 32-bit value, low byte first. The load is a mov, B8 plus the
// register number, so BB is ebx, BE esi and BF edi; the second is an add, 81 and then C0 plus the
// same number. 2048 is 0x800, written 00 08 00 00. They take five and six bytes whatever the
// value, so a new value never changes the length.
TEST(QueryCapCore, SitesEncodeTheirRegisterAndValue)
{
    const struct Case {
        int function;
        uint32_t value;
        std::vector<uint8_t> load, second;
    } cases[] = {
        {0, 200, {0xBB, 0xC8, 0, 0, 0}, {0x81, 0xC3, 0xC8, 0, 0, 0}},
        {1, 2048, {0xBE, 0x00, 0x08, 0, 0}, {0x81, 0xC6, 0x00, 0x08, 0, 0}},
        {5, 65536, {0xBF, 0, 0, 1, 0}, {0x81, 0xC7, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        uint8_t load[5], second[6];
        QueryLoadBytes(kQuerySites[c.function], c.value, load);
        QuerySecondBytes(kQuerySites[c.function], c.value, second);
        EXPECT_EQ(std::vector<uint8_t>(load, load + 5), c.load);
        EXPECT_EQ(std::vector<uint8_t>(second, second + 6), c.second);
    }
    // each function's second site lies 10 bytes past its load, in address order
    for (int i = 0; i < kQueryFunctions; ++i) {
        EXPECT_EQ(kQuerySites[i].secondSite, kQuerySites[i].loadSite + 10) << kQuerySites[i].name;
        if (i) {
            EXPECT_GT(kQuerySites[i].loadSite, kQuerySites[i - 1].secondSite);
        }
    }
}

// A few host bytes to read type information from: anything else cannot be read.
std::map<uintptr_t, uint8_t> g_memory;
bool ReadFake(uintptr_t at, void* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const auto it = g_memory.find(at + i);
        if (it == g_memory.end()) return false;
        static_cast<uint8_t*>(out)[i] = it->second;
    }
    return true;
}
void Put(uintptr_t at, const void* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i) g_memory[at + i] = static_cast<const uint8_t*>(bytes)[i];
}
void PutDword(uintptr_t at, uint32_t v)
{
    Put(at, &v, 4);
}

// This ReadTypeName takes a plain function and a buffer size and returns the length of the name,
// where the one used with an Image returns true or false. Whether the name is decorated is asked
// separately, with IsDecoratedTypeName.
TEST(GuardsCore, ClassNamesComeFromTheLocatorChainAndMustBeDecorated)
{
    g_memory.clear();
    const uint32_t vtable = 0x5F0010, locator = 0x5F1000, descriptor = 0x641000;
    PutDword(vtable - 4, locator);
    PutDword(locator + 12, descriptor);
    const char name[] = ".?AVtBillboardQuadGroup@@";
    Put(descriptor + 8, name, sizeof name);
    char out[kGuardClassNameMax + 1];
    EXPECT_EQ(ReadTypeName(vtable, ReadFake, out, sizeof out), strlen(name));
    EXPECT_STREQ(out, name);
    EXPECT_TRUE(IsDecoratedTypeName(out));
    // cut at the room given
    char small[8];
    EXPECT_EQ(ReadTypeName(vtable, ReadFake, small, sizeof small), 7u);
    EXPECT_STREQ(small, ".?AVtBi");
    // a name that runs into unreadable memory ends there
    const char unterminated[] = {'.', '?', 'A', 'V', 'x'};
    const uint32_t other = 0x5F0100;
    // A second chain, 0x40 and 0x100 bytes further on, so it overlaps nothing of the first.
    PutDword(other - 4, locator + 0x40);
    PutDword(locator + 0x40 + 12, descriptor + 0x100);
    Put(descriptor + 0x100 + 8, unterminated, sizeof unterminated);
    // No terminator was stored: the five characters are kept and the missing byte after them ends
    // the name, so this counts as a short name and not as a failure.
    EXPECT_EQ(ReadTypeName(other, ReadFake, out, sizeof out), 5u);
    EXPECT_STREQ(out, ".?AVx");
    // a broken link: nothing
    EXPECT_EQ(ReadTypeName(0x5F0200, ReadFake, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    // not a decorated name
    EXPECT_FALSE(IsDecoratedTypeName("tBillboardQuadGroup"));
    EXPECT_FALSE(IsDecoratedTypeName(""));
}

}  // namespace
