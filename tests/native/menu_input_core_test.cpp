// The menu keyboard filter's rules against a scripted keyboard: a device buffer of records the
// test fills, a device state it sets, capabilities and key names of its own. The expected
// records are the ones the test put in the buffer, or the releases the rules promise.
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/menu_input_core.h"

namespace {

constexpr uint32_t kUp = 0xC8, kLeft = 0xCB, kRight = 0xCD, kEnter = 0x1C, kEsc = 0x01;

struct Rec {
    uint32_t offset, data, time, seq;
    bool operator==(const Rec& o) const { return offset == o.offset && data == o.data; }
};
void PrintTo(const Rec& r, std::ostream* os) { *os << std::hex << "{" << r.offset << "," << r.data << "}"; }

Rec Press(uint32_t key) { return {key, 0x80, 0, 0}; }
Rec Release(uint32_t key) { return {key, 0, 0, 0}; }

struct Scripted {
    std::deque<Rec> buffer;
    uint8_t state[256] = {};
    uint32_t type = 0x0413;  // a keyboard of the PC-enhanced kind: the low byte says keyboard
    uint32_t objects = 256;  // what DirectInput reports: 256 keys, though the state has one byte each
    bool capsOk = true;
    uint32_t stateSize = 256;  // the only size a state read accepts (0: none)
    std::map<uint32_t, std::string> names = {{kUp, "Up"}, {kLeft, "Left"}, {kRight, "Right"}};
    int dataCalls = 0, stateCalls = 0;
    std::vector<uint32_t> askedSizes;
    uint32_t lastFlags = ~0u;
};

int32_t GetData(const MenuInputDevice& d, uint32_t size, void* records, uint32_t* count, uint32_t flags)
{
    auto& s = *static_cast<Scripted*>(d.device);
    s.dataCalls += 1;
    s.askedSizes.push_back(size);
    s.lastFlags = flags;
    if (!records) {
        s.buffer.clear();
        return 0;
    }
    uint32_t n = 0;
    auto* out = static_cast<uint8_t*>(records);
    for (; n < *count && n < s.buffer.size(); ++n) {
        memset(out + n * size, 0, size);
        memcpy(out + n * size, &s.buffer[n], size < sizeof(Rec) ? size : sizeof(Rec));
    }
    if (!(flags & kMenuInputPeek)) s.buffer.erase(s.buffer.begin(), s.buffer.begin() + n);
    *count = n;
    return 0;
}

bool Caps(const MenuInputDevice& d, uint32_t* type, uint32_t* objects)
{
    auto& s = *static_cast<Scripted*>(d.device);
    *type = s.type;
    *objects = s.objects;
    return s.capsOk;
}

bool State(const MenuInputDevice& d, uint32_t size, void* buffer)
{
    auto& s = *static_cast<Scripted*>(d.device);
    s.stateCalls += 1;
    if (size != s.stateSize || !s.stateSize) return false;
    memcpy(buffer, s.state, size);
    return true;
}

bool Name(const MenuInputDevice& d, uint32_t offset, char* out, size_t size)
{
    auto& s = *static_cast<Scripted*>(d.device);
    auto it = s.names.find(offset);
    if (it == s.names.end()) return false;
    snprintf(out, size, "%s", it->second.c_str());
    return true;
}

std::vector<std::string>* g_lines;
void Collect(const char* line) { g_lines->push_back(line); }

class MenuInputRules : public testing::Test {
protected:
    void SetUp() override
    {
        g_lines = &lines;
        st.installed = true;
        st.log = Collect;
        dev = {&kb, nullptr, GetData, Caps, State, Name};
    }
    // One call as the game makes it: records of `size` bytes, room for `room`.
    std::vector<Rec> Read(uint32_t room = 32, uint32_t flags = 0, uint32_t size = 20, int32_t* hr = nullptr)
    {
        std::vector<uint8_t> raw(room * size + 1);
        uint32_t count = room;
        const int32_t r = MenuInputRead(st, dev, at, size, raw.data(), &count, flags);
        if (hr) *hr = r;
        std::vector<Rec> got;
        for (uint32_t i = 0; i < count; ++i) {
            Rec rec{};
            memcpy(&rec, raw.data() + i * size, sizeof rec);
            got.push_back(rec);
        }
        return got;
    }
    std::vector<Rec> Peek(uint32_t room = 32) { return Read(room, kMenuInputPeek); }
    bool Logged(const std::string& part) const
    {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

    Scripted kb;
    MenuInputDevice dev{};
    MenuInputState st;
    MenuInputMoment at{false, 1000, 777};
    std::vector<std::string> lines;
};

TEST_F(MenuInputRules, WhileTheMenuIsOpenTheGameGetsOnlyTheReleasesAndTheClosingLineCountsThem)
{
    // Held before the menu opened: the game saw the press.
    kb.buffer = {Press(kLeft)};
    EXPECT_EQ(Read(), (std::vector<Rec>{Press(kLeft)}));
    EXPECT_EQ(st.held, 1);

    at.menuOrNotice = true;
    kb.buffer = {Press(kUp), Release(kUp), Release(kLeft), Press(kEnter), Release(kEnter), Press(kEsc)};
    EXPECT_EQ(Read(), (std::vector<Rec>{Release(kUp), Release(kLeft), Release(kEnter)}));
    EXPECT_TRUE(kb.buffer.empty());
    // The key held from before is let go in the game: the car does not keep its throttle.
    EXPECT_EQ(st.held, 0);
    // Nothing more: an empty read, a success.
    int32_t hr = -1;
    EXPECT_TRUE(Read(32, 0, 20, &hr).empty());
    EXPECT_EQ(hr, kMenuInputOk);

    at.menuOrNotice = false;
    kb.buffer = {Press(kRight)};
    EXPECT_EQ(Read(), (std::vector<Rec>{Press(kRight)}));
    ASSERT_TRUE(Logged("[menuinput] menu closed: 3 key press(es) kept from the game, 3 release(s) passed (2 reads)."))
        << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(st.kept, 0);
    EXPECT_EQ(st.passed, 0);
}

TEST_F(MenuInputRules, ReleasesQueueUpToSixtyFourHandedOverInTheCallersRoomAndAPeekLeavesThem)
{
    at.menuOrNotice = true;
    // 70 releases: the drain takes them in batches of 16 until a batch comes back short.
    for (uint32_t i = 0; i < 70; ++i) kb.buffer.push_back(Release(i));
    std::vector<Rec> first = Read(10);
    ASSERT_EQ(first.size(), 10u);
    EXPECT_TRUE(kb.buffer.empty());
    EXPECT_EQ(st.queued, 54);
    EXPECT_EQ(st.passed, 64);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(first[i].offset, i);
    // A peek shows the next ones and leaves them.
    std::vector<Rec> peeked = Peek(5);
    ASSERT_EQ(peeked.size(), 5u);
    EXPECT_EQ(peeked[0].offset, 10u);
    EXPECT_EQ(st.queued, 54);
    std::vector<Rec> rest = Read(100);
    ASSERT_EQ(rest.size(), 54u);
    EXPECT_EQ(rest.front().offset, 10u);
    EXPECT_EQ(rest.back().offset, 63u);  // releases past 64 are dropped
    EXPECT_EQ(st.queued, 0);
}

TEST_F(MenuInputRules, TheQueueIsDeliveredAfterTheMenuClosesBeforeTheDevicesOwnRecords)
{
    at.menuOrNotice = true;
    kb.buffer = {Release(kUp), Release(kLeft), Release(kRight)};
    EXPECT_EQ(Read(1).size(), 1u);
    at.menuOrNotice = false;
    kb.buffer.push_back(Press(kEnter));
    // Queued releases come first (the game asked for 2), the device's press after them.
    EXPECT_EQ(Read(2), (std::vector<Rec>{Release(kLeft), Release(kRight)}));
    EXPECT_EQ(Read(2), (std::vector<Rec>{Press(kEnter)}));
}

TEST_F(MenuInputRules, AFlushWithNoBufferEmptiesTheQueueAndReachesTheDevice)
{
    at.menuOrNotice = true;
    kb.buffer = {Release(kUp), Release(kLeft)};
    Read(1);
    ASSERT_EQ(st.queued, 1);
    kb.buffer = {Press(kRight)};
    uint32_t count = ~0u;
    EXPECT_EQ(MenuInputRead(st, dev, at, 20, nullptr, &count, 0), 0);
    EXPECT_EQ(st.queued, 0);
    EXPECT_TRUE(kb.buffer.empty());
}

struct SizeCase {
    uint32_t size;
    bool filtered;
};

class MenuInputSizes : public MenuInputRules, public testing::WithParamInterface<SizeCase> {};

TEST_P(MenuInputSizes, RecordsOfSixteenToThirtyTwoBytesAreFilteredOthersPassUntouched)
{
    const SizeCase c = GetParam();
    at.menuOrNotice = true;
    kb.buffer = {Press(kUp), Release(kUp)};
    const std::vector<Rec> got = Read(8, 0, c.size);
    if (c.filtered) {
        EXPECT_EQ(got, (std::vector<Rec>{Release(kUp)}));
        EXPECT_EQ(st.kept, 1);
    } else {
        ASSERT_EQ(kb.askedSizes, (std::vector<uint32_t>{c.size}));  // one call, the game's own
        EXPECT_EQ(got.size(), 2u);
        EXPECT_EQ(st.kept, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MenuInputSizes,
                         testing::Values(SizeCase{15, false}, SizeCase{16, true}, SizeCase{32, true},
                                         SizeCase{33, false}),
                         [](const testing::TestParamInfo<SizeCase>& i) { return "Size" + std::to_string(i.param.size); });

TEST_F(MenuInputRules, ADeviceThatIsNoKeyboardPassesThroughAndIsNamedOnce)
{
    kb.type = 0x0412;  // a mouse
    at.menuOrNotice = true;
    kb.buffer = {Press(0), Release(0)};
    EXPECT_EQ(Read(8).size(), 2u);
    kb.buffer = {Press(4)};
    EXPECT_EQ(Read(8).size(), 1u);
    EXPECT_EQ(st.kept, 0);
    int named = 0;
    for (const auto& l : lines) named += l.find("is not a keyboard - passed through") != std::string::npos;
    EXPECT_EQ(named, 1);
}

TEST_F(MenuInputRules, WithTheMenuNotBlockingTheGameOrNotInstalledEverythingPasses)
{
    for (int variant = 0; variant < 2; ++variant) {
        MenuInputState fresh;
        st = fresh;
        st.log = Collect;
        st.installed = variant == 1;
        st.blocksGame = variant == 0;
        at.menuOrNotice = true;
        kb.buffer = {Press(kUp), Release(kUp)};
        EXPECT_EQ(Read(8), (std::vector<Rec>{Press(kUp), Release(kUp)})) << variant;
        EXPECT_EQ(st.kept, 0);
    }
}

TEST_F(MenuInputRules, ALostReleaseIsHandedOverAtTheNextEmptyPeekAtMostEveryHundredMs)
{
    kb.buffer = {Press(kRight)};
    Read();
    kb.state[kRight] = 0x80;
    // The key is still down: an empty peek finds nothing to repair.
    EXPECT_TRUE(Peek().empty());
    EXPECT_TRUE(Logged("[menuinput] keyboard state is 256 bytes (256 objects) - lost key releases can be repaired"));
    // Focus went away while it was down; the release never came.
    kb.state[kRight] = 0;
    at.nowMs += 99;
    EXPECT_TRUE(Peek().empty());
    const int statesBefore = kb.stateCalls;
    at.nowMs += 1;
    const std::vector<Rec> peeked = Peek();
    ASSERT_EQ(peeked, (std::vector<Rec>{Release(kRight)}));
    EXPECT_EQ(peeked[0].time, at.tick);
    EXPECT_EQ(kb.stateCalls, statesBefore + 1);
    // The peek left it for the read, which hands it over once.
    EXPECT_EQ(Read(), (std::vector<Rec>{Release(kRight)}));
    EXPECT_TRUE(Read().empty());
    EXPECT_EQ(st.held, 0);
    EXPECT_TRUE(Logged("[menuinput] \"Right\" was still held in the game after it was let go (its release never arrived - "
                       "focus left the game while it was down?) - released it (1 so far)."));
}

// Up (0xC8) and Left (0xCB) are four bytes apart within one dword: each must keep its own flag.
TEST_F(MenuInputRules, EveryKeyHasItsOwnFlagSoALostLeftIsReleasedAfterUp)
{
    kb.buffer = {Press(kUp), Press(kLeft)};
    Read();
    EXPECT_EQ(st.held, 2);
    kb.buffer = {Release(kUp)};
    Read();
    EXPECT_EQ(st.held, 1);  // Left still held
    kb.state[kLeft] = 0x80;
    EXPECT_TRUE(Peek().empty());
    // Left's release is lost.
    kb.state[kLeft] = 0;
    at.nowMs += kRepairEveryMs;
    EXPECT_EQ(Peek(), (std::vector<Rec>{Release(kLeft)}));
    EXPECT_EQ(Read(), (std::vector<Rec>{Release(kLeft)}));
    EXPECT_TRUE(Logged("\"Left\" was still held in the game"));
    EXPECT_EQ(st.held, 0);
}

TEST_F(MenuInputRules, TheStateSizeComesFromTheFirstReadableSizeWhenTheCapabilitiesDoNotFit)
{
    struct Case {
        uint32_t objects;
        uint32_t readable;
        uint32_t found;
    };
    const Case cases[] = {{256, 256, 256}, {64, 256, 256}, {64, 64 * 4, 256}, {0, 16, 16}, {256, 0, 0}};
    for (const Case& c : cases) {
        kb.objects = c.objects;
        kb.stateSize = c.readable;
        uint8_t buffer[kMenuInputOffsets];
        EXPECT_EQ(MenuInputProbeStateSize(dev, buffer), c.found) << c.objects << " " << c.readable;
    }
}

TEST_F(MenuInputRules, AnUnreadableStateIsProbedOnceAndNeverRepaired)
{
    kb.stateSize = 0;
    kb.buffer = {Press(kLeft)};
    Read();
    EXPECT_TRUE(Peek().empty());
    EXPECT_TRUE(Logged("[menuinput] keyboard state is 0 bytes (0 objects) - NOT readable, lost key releases cannot be repaired"));
    const int calls = kb.stateCalls;
    at.nowMs += 1000;
    EXPECT_TRUE(Peek().empty());
    EXPECT_EQ(kb.stateCalls, calls);
}

TEST_F(MenuInputRules, WithRepairOffAndTheMenuClosedTheDeviceIsCalledUnchanged)
{
    st.repairOn = false;
    kb.buffer = {Press(kLeft)};
    Read();
    EXPECT_EQ(st.held, 0);  // not even watched
    EXPECT_EQ(st.knownCount, 0);
    at.nowMs += 1000;
    EXPECT_TRUE(Peek().empty());
    EXPECT_EQ(kb.stateCalls, 0);
}

TEST_F(MenuInputRules, AKeyWithoutANameIsNamedByItsOffset)
{
    kb.names.clear();
    kb.buffer = {Press(kLeft)};
    Read();
    at.nowMs += 1000;
    EXPECT_EQ(Peek(), (std::vector<Rec>{Release(kLeft)}));
    EXPECT_TRUE(Logged("\"object 203\" was still held"));
}

}  // namespace
