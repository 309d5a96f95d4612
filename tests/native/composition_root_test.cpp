// The composition root's fixed orders, read from the tables in app/ and held against lists of
// this test's own: the install order, the detach order, the service thread's polls, the
// per-frame tick lists and the Direct3D scene chains. Each list is the whole order, every row in
// its place: a row left out, added or moved fails. Rows that the system runs beside the shipped
// order (a fault mended, a trace file closed, a step split out of another) are in the lists
// too, each with its reason, so that they cannot move or go missing either.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/menu_core.h"

namespace {

std::string ReadSource(const std::string& relative)
{
    std::ifstream in(std::string(VELTRA_SOURCE_DIR) + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The source without its comments; string and character literals are kept as they are.
std::string StripComments(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            const size_t start = i;
            for (++i; i < s.size() && s[i] != c; ++i)
                if (s[i] == '\\') ++i;
            out.append(s, start, i - start + 1);
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') ++i;
            out += '\n';
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const size_t end = s.find("*/", i + 2);
            i = end == std::string::npos ? s.size() : end + 1;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// What lies between the brace that follows `marker` and the brace that closes it.
std::string TableBody(const std::string& source, const std::string& marker)
{
    const size_t at = source.find(marker);
    if (at == std::string::npos) return {};
    const size_t open = source.find('{', at + marker.size());
    if (open == std::string::npos) return {};
    int depth = 0;
    for (size_t i = open; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '"' || c == '\'') {
            for (++i; i < source.size() && source[i] != c; ++i)
                if (source[i] == '\\') ++i;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return source.substr(open + 1, i - open - 1);
        }
    }
    return {};
}

std::string Trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The elements of a list body: split at the commas outside brackets and literals.
std::vector<std::string> Elements(const std::string& body)
{
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"' || c == '\'') {
            const size_t start = i;
            for (++i; i < body.size() && body[i] != c; ++i)
                if (body[i] == '\\') ++i;
            cur.append(body, start, i - start + 1);
            continue;
        }
        if (c == '(' || c == '{' || c == '[') ++depth;
        if (c == ')' || c == '}' || c == ']') --depth;
        if (c == ',' && depth == 0) {
            if (!Trim(cur).empty()) out.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!Trim(cur).empty()) out.push_back(Trim(cur));
    return out;
}

// The elements of the list that follows `marker` in an app/ source, comments left out.
std::vector<std::string> TableOf(const std::string& file, const std::string& marker)
{
    return Elements(TableBody(StripComments(ReadSource(file)), marker));
}

bool HasWord(const std::string& text, const std::string& word)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool before = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
        const size_t end = at + word.size();
        const bool after =
            end >= text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_');
        if (before && after) return true;
    }
    return false;
}

std::vector<std::string> StringLiterals(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') continue;
        const size_t start = ++i;
        while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A list whose rows each must call one function, in order: the table's row i names call i.
void ExpectRowsCall(const std::vector<std::string>& rows, const std::vector<std::string>& calls, const char* table)
{
    EXPECT_EQ(rows.size(), calls.size()) << table << ": rows in the table against rows in the order";
    const size_t n = std::min(rows.size(), calls.size());
    for (size_t i = 0; i < n; ++i)
        EXPECT_TRUE(HasWord(rows[i], calls[i])) << table << " row " << i + 1 << " should call " << calls[i]
                                                << ", and is: " << rows[i];
}

// The relative order of `names` within `rows`: each one present, once, after the one before.
void ExpectSubsequence(const std::vector<std::string>& rows, const std::vector<std::string>& names, const char* table)
{
    size_t from = 0;
    for (const std::string& name : names) {
        size_t at = from;
        while (at < rows.size() && !HasWord(rows[at], name)) ++at;
        if (at == rows.size()) {
            ADD_FAILURE() << table << ": " << name << " is missing, or comes before the row it should follow";
            continue;
        }
        from = at + 1;
    }
}

// ---- the install order (InstallFeatures)

struct InstallRow {
    const char* feature;  // the name [debug] hooks_off takes; nullptr for a step that always runs
    const char* name;     // a step that always runs: the name it is traced by
    const char* call;     // what the row runs
};

constexpr const char* kAlways = nullptr;

const std::vector<InstallRow> kInstallOrder = {
    {kAlways, "CacheSchedulerSettings", "CacheSchedulerSettings"},
    {kAlways, "ApplyWorkingSetFloor", "ApplyWorkingSetFloor"},
    {"Prefetch", nullptr, "InstallPrefetch"},
    {"NpcSync", nullptr, "InstallNpcSync"},
    {"RateFix", nullptr, "InstallRateFix"},
    {"FootFix", nullptr, "InstallFootFix"},
    {"CamFix", nullptr, "InstallCamFix"},
    {kAlways, "InstallDebugRecorders", "InstallDebugRecorders"},
    {"LauncherFix", nullptr, "InstallLauncherFix"},
    {"PatchWatch", nullptr, "InstallPatchWatch"},
    {kAlways, "InstallFramePhase", "InstallFramePhase"},
    {kAlways, "InstallThreadCensus", "InstallThreadCensus"},
    {"FaultMap", nullptr, "InstallFaultMap"},
    {"BbGuard", nullptr, "InstallBbGuard"},
    {"QueryCap", nullptr, "InstallQueryCap"},
    {"CollGuard", nullptr, "InstallCollGuard"},
    {"ZWriteFix", nullptr, "InstallZWriteFix"},
    {"GlassOpacity", nullptr, "InstallGlassOpacity"},
    {"FlareFix", nullptr, "InstallFlareFix"},
    {"FrameComp", nullptr, "InstallFrameComp"},
    {"AlphaMips", nullptr, "InstallAlphaMips"},
    {"BlockProbe", nullptr, "InstallBlockProbe"},
    {kAlways, "ArmHitchDetector", "ArmHitchDetector"},
    {kAlways, "InstallWpmUpdateHook", "InstallWpmUpdateHook"},
    {kAlways, "SetInterpolationSwitches", "SetInterpolationSwitches"},
    {kAlways, "InstallPoseInterp", "InstallPoseInterp"},
    // The glass translucent-sort fix goes in with the prop hooks.
    {kAlways, "InstallPropInterp", "InstallGlassSort"},
    {kAlways, "InstallShadowInterp", "InstallShadowInterp"},
    {kAlways, "InstallVehicleInterp", "InstallVehicleInterp"},
    {kAlways, "InstallArrowInterp", "InstallArrowInterp"},
    {"DrawDist", nullptr, "InstallDrawDist"},
    {"EmitGuard", nullptr, "InstallEmitGuard"},
    {"LevelLoad", nullptr, "InstallLevelLoad"},
    {"Autosave", nullptr, "InstallAutosave"},
    {"Camera", nullptr, "InstallCamera"},
    {kAlways, "InstallBlur", "InstallBlur"},
    {kAlways, "InstallGrade", "InstallGrade"},
    {"MenuInput", nullptr, "InstallMenuInput"},
    {"TutorialVoice", nullptr, "InstallTutorialVoice"},
    {"LoadCont", nullptr, "InstallLoadCont"},
    {"CamCutFix", nullptr, "InstallCamCutFix"},
    {"BmpText", nullptr, "InstallBmpText"},
    {"TextOutline", nullptr, "InstallTextOutline"},
    {"CountdownFont", nullptr, "InstallCountdownFont"},
    {"SteerAnim", nullptr, "InstallSteerAnim"},
    {"CellCars", nullptr, "InstallCellCars"},
    {"HardMode", nullptr, "InstallHardMode"},
    {"HeapWatch", nullptr, "InstallHeapWatch"},
    {"TrafColour", nullptr, "InstallTrafColour"},
    {"RaceMusic", nullptr, "InstallRaceMusic"},
    {"TenSec", nullptr, "InstallTenSec"},
    {"Caps", nullptr, "InstallCaps"},
    {"SndSlots", nullptr, "InstallSndSlots"},
    {"TargetRing", nullptr, "InstallTargetRing"},
    {"BonusReplay", nullptr, "InstallBonusReplay"},
    {"NearMiss", nullptr, "InstallNearMiss"},
    {"WaspDialog", nullptr, "InstallWaspDialog"},
    {"PhoneAnswer", nullptr, "InstallPhoneAnswer"},
    {"RaceComplete", nullptr, "InstallRaceComplete"},
    {"RestoreDlg", nullptr, "InstallRestoreDlg"},
    {"RocketCar", nullptr, "InstallRocketCar"},
    {"PauseMenu", nullptr, "InstallPauseMenu"},
    {"BrickCar", nullptr, "InstallBrickCar"},
    {"TtCar", nullptr, "InstallTtCar"},
    {"FreeCar", nullptr, "InstallFreeCar"},
    {"DovanCard", nullptr, "InstallDovanCard"},
    {"NpcLoadDist", nullptr, "InstallNpcLoadDist"},
    {"PinPause", nullptr, "InstallPinPause"},
    {"PosSoundLog", nullptr, "InstallPosSoundLog"},
    {"BustedSound", nullptr, "InstallBustedSound"},
    {"StompSound", nullptr, "InstallStompSound"},
    {"DoorJingle", nullptr, "InstallDoorJingle"},
    {"ExitMusic", nullptr, "InstallExitMusic"},
    {"Booth3D", nullptr, "InstallBooth3D"},
    {"RespawnProps", nullptr, "InstallRespawnProps"},
    {"IconFix", nullptr, "InstallIconFix"},
    {"Particles", nullptr, "InstallParticles"},
    {"VehFx", nullptr, "InstallVehFx"},
    {"AnimFx", nullptr, "InstallAnimFx"},
    {"BrakeLights", nullptr, "InstallBrakeLights"},
    {"TreeShadow", nullptr, "InstallTreeShadow"},
    {"BillboardZ", nullptr, "InstallBillboardZ"},
    {"SeamFix", nullptr, "InstallSeamFix"},
    // Besides the shipped order: whether Direct3D 9's set-up waits for the start-up hold's end
    // (Direct3D 8's alone keeps the host waiting after a remembered choice).
    {kAlways, "SetGfxDirect3D9AfterHold", "SetGfxDirect3D9AfterHold"},
    {kAlways, "InstallGfxEarlyHooks", "InstallGfxEarlyHooks"},
    // Besides the shipped order: the filter and anti-aliasing live values, which the shipped
    // graphics install copies in itself, as rows of their own before it.
    {kAlways, "InstallFiltering", "InstallFiltering"},
    {kAlways, "InstallAntiAliasing", "InstallAntiAliasing"},
    {kAlways, "InstallGfx", "InstallGfx"},
    {"HudWidescreen", nullptr, "InstallHudWidescreen"},
    {"PoseGuard", nullptr, "InstallPoseGuard"},
    {"EntCost", nullptr, "InstallEntCost"},
    {"PedAreas", nullptr, "InstallPedAreas"},
    {kAlways, "InstallTrafficFixes", "InstallTrafficFixes"},
    // Besides the shipped order: the first dummy-device pass while the host is still held (under
    // Wine a first window opening while another thread loads Direct3D hangs the host).
    {kAlways, "PollGfxDummyPass", "PollGfxDummyPass"},
    {kAlways, "ReleaseStartupHold", "ReleaseStartupHold"},
    // Besides the shipped order: with the log on, where the host's wait went.
    {kAlways, "LogStartupTrace", "LogStartupTrace"},
    {kAlways, "ProbeForeignWorld", "ProbeForeignWorld"},
    {kAlways, "InstallRateFixHornBeat", "InstallRateFixHornBeat"},
    {"Peds", nullptr, "InstallPeds"},
    {"Ambient", nullptr, "InstallAmbient"},
    {"PedVar", nullptr, "InstallPedVar"},
    {"Traffic", nullptr, "InstallTraffic"},
    {"CapsLate", nullptr, "InstallCapsLate"},
    {"Limits", nullptr, "InstallLimits"},
    {"CarCost", nullptr, "InstallCarCost"},
    // Besides the shipped order: Direct3D 9's set-up when it waited for the hold's end, and the
    // rest of the start-up trace.
    {kAlways, "FinishGfxSetUp", "FinishGfxSetUp"},
    {kAlways, "LogStartupTraceRest", "LogStartupTraceRest"},
    {kAlways, "LogSummary", "LogSummary"},
};

// The 79 names [debug] hooks_off knows, in the install order.
const std::vector<std::string> kFeatureNames = {
    "Prefetch",     "NpcSync",      "RateFix",     "FootFix",     "CamFix",        "LauncherFix",  "PatchWatch",
    "FaultMap",     "BbGuard",      "QueryCap",    "CollGuard",   "ZWriteFix",     "GlassOpacity", "FlareFix",
    "FrameComp",    "AlphaMips",    "BlockProbe",  "DrawDist",    "EmitGuard",     "LevelLoad",    "Autosave",
    "Camera",       "MenuInput",    "TutorialVoice", "LoadCont",  "CamCutFix",     "BmpText",      "TextOutline",
    "CountdownFont", "SteerAnim",   "CellCars",    "HardMode",    "HeapWatch",     "TrafColour",   "RaceMusic",
    "TenSec",       "Caps",         "SndSlots",    "TargetRing",  "BonusReplay",   "NearMiss",     "WaspDialog",
    "PhoneAnswer",  "RaceComplete", "RestoreDlg",  "RocketCar",   "PauseMenu",     "BrickCar",     "TtCar",
    "FreeCar",      "DovanCard",    "NpcLoadDist", "PinPause",    "PosSoundLog",   "BustedSound",  "StompSound",
    "DoorJingle",   "ExitMusic",    "Booth3D",     "RespawnProps", "IconFix",      "Particles",    "VehFx",
    "AnimFx",       "BrakeLights",  "TreeShadow",  "BillboardZ",  "SeamFix",       "HudWidescreen", "PoseGuard",
    "EntCost",      "PedAreas",     "Peds",        "Ambient",     "PedVar",        "Traffic",      "CapsLate",
    "Limits",       "CarCost",
};

struct ReadInstallRow {
    std::string feature;  // empty for a step that always runs
    std::string name;
    std::string text;
};

// Each row of kInstallOrder: {"Feature", installer} or {nullptr, step, "Name"}.
std::vector<ReadInstallRow> ReadInstallOrder(const std::string& source)
{
    std::vector<ReadInstallRow> rows;
    for (const std::string& element : Elements(TableBody(StripComments(source), "kInstallOrder[] = "))) {
        ReadInstallRow row;
        row.text = element;
        const std::vector<std::string> fields = Elements(element.size() > 2 ? element.substr(1, element.size() - 2) : "");
        const std::vector<std::string> literals = StringLiterals(element);
        if (!fields.empty() && fields[0] != "nullptr" && !fields[0].empty() && fields[0][0] == '"')
            row.feature = StringLiterals(fields[0]).front();
        else if (!literals.empty())
            row.name = literals.back();
        rows.push_back(row);
    }
    return rows;
}

TEST(CompositionInstallOrder, EveryRowInItsPlaceUnderItsNameCallingItsInstaller)
{
    const std::vector<ReadInstallRow> rows = ReadInstallOrder(ReadSource("app/install.cpp"));
    ASSERT_GT(rows.size(), 50u) << "the install table of app/install.cpp";
    EXPECT_EQ(rows.size(), kInstallOrder.size()) << "rows in the table against rows in the order";
    for (size_t i = 0; i < std::min(rows.size(), kInstallOrder.size()); ++i) {
        const InstallRow& want = kInstallOrder[i];
        const ReadInstallRow& got = rows[i];
        if (want.feature) {
            EXPECT_EQ(got.feature, want.feature) << "row " << i + 1 << " (" << got.name << ")";
        } else {
            EXPECT_EQ(got.feature, "") << "row " << i + 1 << " always runs: " << want.name;
            EXPECT_EQ(got.name, want.name) << "row " << i + 1;
        }
        EXPECT_TRUE(HasWord(got.text, want.call)) << "row " << i + 1 << " should call " << want.call << ": "
                                                  << got.text;
    }
}

TEST(CompositionInstallOrder, HooksOffKnowsEveryFeatureOnceInTheInstallOrder)
{
    std::vector<std::string> gated;
    for (const ReadInstallRow& row : ReadInstallOrder(ReadSource("app/install.cpp")))
        if (!row.feature.empty()) gated.push_back(row.feature);
    EXPECT_EQ(gated.size(), 79u);
    EXPECT_EQ(gated, kFeatureNames);
}

TEST(CompositionInstallOrder, TheInstallersOfTheServicesListsInTheirOrder)
{
    std::vector<std::string> rows;
    for (const ReadInstallRow& row : ReadInstallOrder(ReadSource("app/install.cpp"))) rows.push_back(row.text);
    // The installers of subsystems 5 to 7 in the order their services list gives them.
    ExpectSubsequence(rows,
                      {"ApplyWorkingSetFloor", "InstallPrefetch", "InstallDebugRecorders", "InstallLauncherFix",
                       "InstallPatchWatch", "InstallFramePhase", "InstallThreadCensus", "InstallFaultMap",
                       "InstallZWriteFix", "InstallGlassOpacity", "InstallFlareFix", "InstallAlphaMips",
                       "InstallBlockProbe", "InstallAutosave", "InstallCamera", "InstallBlur", "InstallGrade",
                       "InstallTutorialVoice", "InstallLoadCont", "InstallCamCutFix", "InstallBmpText",
                       "InstallTextOutline", "InstallCountdownFont", "InstallSteerAnim", "InstallCellCars",
                       "InstallHardMode", "InstallHeapWatch", "InstallRaceMusic", "InstallTenSec", "InstallTargetRing",
                       "InstallBonusReplay", "InstallNearMiss", "InstallWaspDialog", "InstallPhoneAnswer",
                       "InstallRaceComplete", "InstallRestoreDlg", "InstallRocketCar", "InstallPauseMenu",
                       "InstallBrickCar", "InstallTtCar", "InstallFreeCar", "InstallDovanCard", "InstallPosSoundLog",
                       "InstallBustedSound", "InstallStompSound", "InstallDoorJingle", "InstallExitMusic",
                       "InstallBooth3D", "InstallRespawnProps", "InstallIconFix", "InstallTreeShadow",
                       "InstallBillboardZ", "InstallSeamFix", "InstallGfxEarlyHooks", "InstallGfx",
                       "InstallHudWidescreen", "InstallLimits", "InstallCarCost"},
                      "install order");
    // The EAX emulation is the entry point's, at attach, and no row of the installer's.
    for (const std::string& row : rows) EXPECT_FALSE(HasWord(row, "InstallEax")) << row;
    EXPECT_TRUE(HasWord(StripComments(ReadSource("app/dllmain.cpp")), "InstallEax"));
}

TEST(CompositionInstallOrder, TheTwoFontRowsArePassedTheHdFontsValue)
{
    for (const ReadInstallRow& row : ReadInstallOrder(ReadSource("app/install.cpp"))) {
        if (row.feature == "TextOutline") {
            EXPECT_NE(row.text.find("gfx_hd_fonts != 0"), std::string::npos) << row.text;
        }
        if (row.feature == "CountdownFont") {
            EXPECT_NE(row.text.find("(GetSettings()->gfx_hd_fonts)"), std::string::npos) << row.text;
        }
    }
}

// ---- the detach order (the exit reports, then the log's close)

const std::vector<std::string> kExitReports = {
    "CloseFrameTraceCsv", "CloseCameraCsv", "ReportDebugRecorders",
    // Besides the shipped order: the blob-shadow and the camera fix's aim traces, closed after
    // the camera trace.
    "CloseShadowCsv", "CloseCamFixAimCsv",
    "ReportInterp", "ReportNpcSync", "ReportEax", "ReportCellCars", "ReportHardMode", "ReportHeapWatch",
    "ReportTrafColour", "ReportRaceMusic", "ReportBonusReplay", "ReportStompSound", "ReportBustedSound",
    "ReportPinPause", "ReportNearMiss", "ReportWaspDialog", "ReportRaceComplete", "ReportPhoneAnswer",
    "ReportRestoreDlg", "ReportTenSec", "ReportSndSlots", "ReportLimits", "ReportCaps", "ReportTargetRing",
    "ReportRocketCar", "ReportTtCar", "ReportBrickCar", "ReportPauseMenu", "ReportFreeCar", "ReportDovanCard",
    "ReportExitMusic", "ReportBooth3D", "CloseEntitiesCsv", "ReportLevelLoad", "ReportFaultMap", "ReportBbGuard",
    "ReportCollGuard", "ReportPoseGuard", "ReportZWriteFix", "ReportLauncherFix", "ReportPatchWatch",
    "ReportDrawDist", "ReportPrimLock", "ReportBench", "ReportRateFix", "ReportFootFix", "ReportCamFix",
    "ReportIconFix", "ReportBmpText", "ReportGlassOpacity", "ReportFlareFix", "ReportAlphaMips",
    "ReportTutorialVoice", "ReportRespawnProps", "ReportEmitGuard", "ReportPeds", "ReportPedVar", "ReportAmbient",
    "ReportTraffic", "ReportTrafficDriving", "ReportCarCost", "CarCostCloseFiles", "ReportEntCost",
    "ReportAutosave", "ReportTreeShadow", "ReportBillboardZ", "ReportParticles", "ReportSeamFix",
    "StopThreadCensus", "ReportThreadCensus", "ReportWatchdog",
};

TEST(CompositionDetachOrder, EveryExitReportInItsPlace)
{
    EXPECT_EQ(kExitReports.size(), 72u + 2u) << "the 72 of the shipped order and the two trace closes";
    EXPECT_EQ(TableOf("app/detach.cpp", "kExitReports = "), kExitReports);
}

TEST(CompositionDetachOrder, TheServicesListsReportsInTheirOrderAndTheLogClosesLast)
{
    const std::vector<std::string> rows = TableOf("app/detach.cpp", "kExitReports = ");
    ExpectSubsequence(rows,
                      {"ReportDebugRecorders", "ReportEax", "ReportCellCars", "ReportHardMode", "ReportHeapWatch",
                       "ReportRaceMusic", "ReportBonusReplay", "ReportStompSound", "ReportBustedSound", "ReportNearMiss",
                       "ReportWaspDialog", "ReportRaceComplete", "ReportPhoneAnswer", "ReportRestoreDlg", "ReportTenSec",
                       "ReportLimits", "ReportTargetRing", "ReportRocketCar", "ReportTtCar", "ReportBrickCar",
                       "ReportPauseMenu", "ReportFreeCar", "ReportDovanCard", "ReportExitMusic", "ReportBooth3D",
                       "ReportFaultMap", "ReportZWriteFix", "ReportLauncherFix", "ReportPatchWatch", "ReportPrimLock",
                       "ReportBench", "ReportIconFix", "ReportBmpText", "ReportGlassOpacity", "ReportFlareFix",
                       "ReportAlphaMips", "ReportTutorialVoice", "ReportRespawnProps", "ReportCarCost",
                       "CarCostCloseFiles", "ReportAutosave", "ReportTreeShadow", "ReportBillboardZ", "ReportSeamFix",
                       "StopThreadCensus", "ReportThreadCensus", "ReportWatchdog"},
                      "detach order");
    // The sequence: every report, then the log's close.
    const std::string body = TableBody(StripComments(ReadSource("app/detach.cpp")), "void RunDetachSequence");
    const size_t reports = body.find("kExitReports");
    const size_t close = body.find("CloseLog()");
    ASSERT_NE(reports, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    EXPECT_LT(reports, close);
}

// ---- the service thread's polls

const std::vector<std::string> kPolls = {
    "TickDrawDist", "PollExeScan",
    // PollCameraApply of the shipped order is not a poll here: the camera scale applies a menu
    // change in its frame tick, on the main thread, between the host's SetTarget stores and the
    // camera's step reads (see TickCameraFov below).
    "PollHudWidescreenScale", "PollGfxDummyPass", "DovanCardSetNameKey", "ExitMusicSetCrossfadeKey", "PollPedsDiag",
    "PollPinPause", "PollPedVar", "PollTraffic", "PollAnimFxCensus", "TutorialVoiceReleaseTip",
    "RespawnPropsReseedSigns", "PollStateFilterReport", "PollCallCensus", "PollCommandQueueReport", "BenchFlushNotice",
    "LimitsPollService", "WatchdogPoll", "PollUpdateNotice",
};

TEST(CompositionServicePolls, EveryPollInItsPlace)
{
    EXPECT_EQ(TableOf("app/service.cpp", "kPolls = "), kPolls);
}

TEST(CompositionServicePolls, TheHotkeysComeBeforeThePollsAndThePumpsAfter)
{
    const std::string body = TableBody(StripComments(ReadSource("app/service.cpp")), "DWORD WINAPI ServiceThreadMain");
    const char* kSteps[] = {"IsNoticeUp()", "DumpKey()", "Diag_Scan()", "ToggleMenu()", "MenuOnUp()", "MenuOnBack()",
                            "for (auto poll : kPolls)", "PumpOverlay()", "MenuPump()", "Sleep(kPassMs)"};
    size_t from = body.find("for (;;)");
    ASSERT_NE(from, std::string::npos);
    // The notice box's early pass comes first; the steps of a full pass after its `continue`.
    from = body.find("continue;", from);
    ASSERT_NE(from, std::string::npos);
    for (const char* step : kSteps) {
        if (std::strcmp(step, "IsNoticeUp()") == 0) {
            EXPECT_LT(body.find(step), from);
            continue;
        }
        const size_t at = body.find(step, from);
        EXPECT_NE(at, std::string::npos) << step << " after the one before it";
        if (at != std::string::npos) from = at;
    }
}

// ---- the per-frame tick lists

const std::vector<std::string> kPreStepTicks = {
    "TickLevelLoad", "TickZoneLead", "TickMortarMusicTriggers", "TickMortarMusic", "TickRocketCar",
    "TickTtCar",     "TickBrickCar", "TickFreeCar",             "TickZoneWide",
};

const std::vector<std::string> kFrameTicks = {
    "TickThreadCensus", "WatchdogNoteFrame", "TickFrameTiming", "TickAutosave", "TickFaultMap",
    // TickCameraFov also applies the camera menu's distance and height changes (the shipped
    // PollCameraApply), on the main thread.
    "TickCameraFov", "TickGfx", "TickDovanCard", "TickPrimLock",
    // Besides the shipped order: the seam fix's menu switch, rewritten into the loaded shaders on
    // the thread that draws them.
    "TickSeamFix",
    "TickTrafficPostFrame", "TickParticlePoolCensus", "TickLimits", "TickCaps", "TickRaceComplete",
    "TickBonusReplay", "TickPedVar", "TickAmbient", "TickCarCost", "TickEntCost",
};

// Mode B, before the steps: the traffic tick and the others before the real poses go back...
const std::vector<std::string> kFixedStepTicks = {"TickTraffic", "NoOp", "TickRestoreDlg", "TickPlatCsv"};
// ...and after them.
const std::vector<std::string> kFixedStepLateTicks = {"TickLauncherFix", "TickPatchWatch"};

TEST(CompositionFrameTicks, EveryTickOfEachListInItsPlace)
{
    EXPECT_EQ(TableOf("app/frame_ticks.cpp", "kPreStepTicks = "), kPreStepTicks);
    EXPECT_EQ(TableOf("app/frame_ticks.cpp", "kFrameTicks = "), kFrameTicks);
    EXPECT_EQ(TableOf("app/frame_ticks.cpp", "kFixedStepTicks = "), kFixedStepTicks);
    EXPECT_EQ(TableOf("app/frame_ticks.cpp", "kFixedStepLateTicks = "), kFixedStepLateTicks);
    // Besides the shipped order: the held scripted line's release outside mode B too, where the
    // single host update would otherwise never let it go.
    EXPECT_EQ(TableOf("app/frame_ticks.cpp", "kSingleStepTicks = "), std::vector<std::string>{"TickRestoreDlg"});
    // A zone file of another level: the trigger lead's reset (which clears the lodge song's
    // trigger watch with it), then the zone gates'.
    EXPECT_EQ(TableOf("app/frame_ticks.cpp", "kLevelChange = "),
              (std::vector<std::string>{"ResetZoneLeadForLevel", "ResetZoneWideForLevel"}));
    // The graphics tick: the filters and bias re-sent, the transparency anti-aliasing, then the
    // alpha mip chains' draw-time work.
    ExpectRowsCall(TableOf("app/d3d_chains.cpp", "kGfxTicks = "),
                   {"TickFiltering", "GfxTickTransparencyAa", "TickAlphaMips"}, "TickGfx");
}

TEST(CompositionFrameTicks, TheServicesListsTicksInTheirOrder)
{
    ExpectSubsequence(TableOf("app/frame_ticks.cpp", "kFrameTicks = "),
                      {"TickThreadCensus", "WatchdogNoteFrame", "TickAutosave", "TickFaultMap", "TickCameraFov",
                       "TickGfx", "TickDovanCard", "TickPrimLock", "TickLimits", "TickRaceComplete", "TickBonusReplay",
                       "TickCarCost"},
                      "DispatchFrameTicks");
    ExpectSubsequence(TableOf("app/frame_ticks.cpp", "kPreStepTicks = "),
                      {"TickMortarMusicTriggers", "TickMortarMusic", "TickRocketCar", "TickTtCar", "TickBrickCar",
                       "TickFreeCar"},
                      "pre-step ticks");
}

// ---- the Direct3D scene chains

TEST(CompositionSceneChains, EveryEndOfSceneStepInItsPlace)
{
    ExpectRowsCall(TableOf("app/d3d_chains.cpp", "kEndSceneChain9[] = "),
                   {"ThreadCensusNoteD3DThread", "GfxEndSceneCapture", "AaHookResetAtEndScene", "BlurEndScene",
                    "GradeEndScene", "LoadContDrawPrompt", "SaveIconStep", "FlareFixFrameTick", "GfxCallEndScene9",
                    "AaTickLiveChange", "StampSceneEnd"},
                   "Direct3D 9 EndScene");
    // The lens-flare count only without the queue, whose frame callback counts instead.
    const std::vector<std::string> chain9 = TableOf("app/d3d_chains.cpp", "kEndSceneChain9[] = ");
    ASSERT_GT(chain9.size(), 7u);
    EXPECT_NE(chain9[7].find("!IsCommandQueueOn()"), std::string::npos) << chain9[7];
    const std::string source = StripComments(ReadSource("app/d3d_chains.cpp"));
    EXPECT_TRUE(HasWord(TableBody(source, "void SaveIconStep"), "DrawSaveIconInFrame"));
    EXPECT_TRUE(HasWord(TableBody(source, "void StampSceneEnd"), "FramePhaseAtEndScene"));
    ExpectRowsCall(TableOf("app/d3d_chains.cpp", "kEndSceneChain8[] = "), {"GfxCallEndScene8", "StampSceneEnd"},
                   "Direct3D 8 EndScene");
}

TEST(CompositionSceneChains, BeginScenePresentAndResetInTheirOrder)
{
    ExpectRowsCall(TableOf("app/d3d_chains.cpp", "kBeginSceneChain9[] = "),
                   {"ThreadCensusNoteD3DThread", "FramePhaseAtBeginScene", "GfxCallBeginScene9"}, "BeginScene 9");
    ExpectRowsCall(TableOf("app/d3d_chains.cpp", "kBeginSceneChain8[] = "),
                   {"FramePhaseAtBeginScene", "GfxCallBeginScene8"}, "BeginScene 8");
    ExpectRowsCall(TableOf("app/d3d_chains.cpp", "kPresentChain9[] = "),
                   {"ThreadCensusNoteD3DThread", "FramePhaseBeforePresent", "GfxCallPresent9", "FramePhaseAfterPresent"},
                   "Present 9");
    ExpectRowsCall(TableOf("app/d3d_chains.cpp", "kPresentChain8[] = "),
                   {"FramePhaseBeforePresent", "GfxCallPresent8", "FramePhaseAfterPresent"}, "Present 8");
    // Besides the shipped order, last: the command queue's wait, so that nothing recorded before
    // the Reset is replayed after it.
    ExpectRowsCall(TableOf("app/d3d_chains.cpp", "kResetReleases = "),
                   {"BlurRelease", "GradeRelease", "FlareFixReleaseQueries", "QueueDrainIfRenderThread"}, "Reset");
}

// ---- the entry point: the attach sequence and the init thread

// Each call found after the one before it in the function's body.
void ExpectCallsInOrder(const std::string& body, const std::vector<std::string>& calls, const char* what)
{
    ASSERT_FALSE(body.empty()) << what;
    size_t from = 0;
    for (const std::string& call : calls) {
        const size_t at = body.find(call, from);
        EXPECT_NE(at, std::string::npos) << what << ": " << call << " after the one before it";
        if (at != std::string::npos) from = at + call.size();
    }
}

TEST(CompositionEntryPoint, TheAttachSequenceAndTheInitThreadInTheirOrder)
{
    const std::string source = StripComments(ReadSource("app/dllmain.cpp"));
    ExpectCallsInOrder(TableBody(source, "void Attach("),
                       {"DisableThreadLibraryCalls(", "GetModuleFileNameA(", "\"%sbinkw32_orig.dll\"", "LoadLibraryA(",
                        "ArmStartupChoice()", "InstallEax()", "CreateThread(nullptr, 0, InitThreadMain"},
                       "attach");
    ExpectCallsInOrder(TableBody(source, "DWORD WINAPI InitThreadMain("),
                       {"LoadSettings()", "OpenLog(GetSettings()->debug_log != 0)", "GetMigrationNote()",
                        "\"[settings] %s\"", "\"kelfrim proxy attached. mode=%d (0=off,1=A,2=B)\"",
                        "InstallCrashHandlers()", "ReportHostExe()", "AwaitStartupChoice()",
                        "if (!chosen) return 0;", "GetModuleHandleA(nullptr) != reinterpret_cast<HMODULE>(0x00400000)",
                        "\"Unexpected image base; physics hooks disabled (proxy-only).\"", "InstallFeatures()",
                        "StartServiceThread()"},
                       "init thread");
    // Detach runs the exit reports on every detach, the process's exit among them.
    ExpectCallsInOrder(TableBody(source, "BOOL WINAPI DllMain("),
                       {"DLL_PROCESS_ATTACH) Attach(self)", "DLL_PROCESS_DETACH) RunDetachSequence(", "return TRUE;"},
                       "DllMain");
}

// ---- the fixed-step loop

// Each mode-B step in the order of the step Part: the step's own switches, the host's update,
// then the ends of the step, the step's time, the interpolation's capture, and the recorders
// that read what the capture kept.
TEST(CompositionFixedSteps, EachStepsCallsInTheirOrder)
{
    const std::string frame = TableBody(StripComments(ReadSource("sim/scheduler.cpp")), "void ModeBFrame(");
    const size_t loop = frame.find("while (int32_t len = StepLoopNext(");
    ASSERT_NE(loop, std::string::npos);
    ExpectCallsInOrder(TableBody(frame.substr(loop), ")"),
                       {"NpcSyncStep(", "FramePhaseNoteNpcStep(", "Counter()", "InterpBeginStep(", "RateFixSetInStep(true)",
                        "RateFixBeginStep(", "FootFixBeginStep(", "CamFixBeginStep(", "BenchBeforeStep(",
                        "CallHostUpdate(", "CamFixEndStep()", "RateFixEndStep()", "InterpEndStep()", "BenchStep(",
                        "Counter()", "InterpCaptureStep()", "FootBenchStep(", "BenchCamCsvStep(", "StepLoopEndStep("},
                       "a fixed step");
}

// ---- the reader itself

TEST(CompositionReader, ListsRowsAndLiteralsWithoutComments)
{
    const std::string source = "int x;\nconst Step kTable[] = {\n    {nullptr, A, \"A,1\"},  // {\"B\", no}\n"
                               "    /* {\"C\", gone}, */ {\"D\", [] { F(1, 2); }},\n};\nint y = {3};\n";
    const std::vector<std::string> rows = Elements(TableBody(StripComments(source), "kTable[] = "));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "{nullptr, A, \"A,1\"}");
    EXPECT_EQ(StringLiterals(rows[0]), std::vector<std::string>{"A,1"});
    EXPECT_TRUE(HasWord(rows[1], "F"));
    EXPECT_EQ(StringLiterals(rows[1]), std::vector<std::string>{"D"});
    EXPECT_FALSE(HasWord("TickGfxLate", "TickGfx"));
    EXPECT_TRUE(TableBody(source, "kMissing").empty());
    const std::vector<ReadInstallRow> install =
        ReadInstallOrder("const InstallStep kInstallOrder[] = {\n  {nullptr, Go, \"Go\"},\n  {\"Feat\", [] { X(); }},\n};");
    ASSERT_EQ(install.size(), 2u);
    EXPECT_EQ(install[0].feature, "");
    EXPECT_EQ(install[0].name, "Go");
    EXPECT_EQ(install[1].feature, "Feat");
}

// ---- the menu's pages

TEST(CompositionMenuPages, EveryPageUnderItsTitle)
{
    // The rows of each page, with their captions, are held by MenuPagesTable in menu_core_test.
    const char* kTitles[kMenuPageCount] = {
        "Veltra",          "Graphics",         "HUD & HD Art",           "Fixes",          "Camera",
        "World",           "Performance",      "Startup & Saving",       "Restored Content",
        "Restored World & Missions",           "Restored Music",         "Restored Sounds",
        "Restored Voice Lines",                "Console Features",       "Prototype Features",
    };
    for (int page = 0; page < kMenuPageCount; ++page) EXPECT_STREQ(MenuPages[page].title, kTitles[page]) << page;
}

}  // namespace
