#pragma once
// Checks on the stand-ins' records that every scenario test makes: the host's waits for what the
// DLL did ended with what they waited for, and the fields a test reads are there at all, so a
// field the stand-in no longer writes fails rather than reading as 0.
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"

namespace rec {

inline testing::AssertionResult HasFields(const Event& e, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (!e.Has(key)) return testing::AssertionFailure() << "no " << key << "= in: " << e.line;
    return testing::AssertionSuccess();
}

inline testing::AssertionResult HasFields(const std::optional<Event>& e, std::initializer_list<const char*> keys)
{
    if (!e) return testing::AssertionFailure() << "no such record line";
    return HasFields(*e, keys);
}

// Every "wait" line of the host's record says the signals came before the deadline; `stages`
// of them at least (the host waits before its window and before its first frame).
inline testing::AssertionResult WaitedForTheDll(const std::vector<Event>& events, size_t stages = 1)
{
    const auto waits = WithTag(events, "wait");
    if (waits.size() < stages)
        return testing::AssertionFailure() << waits.size() << " wait lines in the host's record, " << stages << " expected";
    for (const auto& w : waits) {
        if (auto has = HasFields(w, {"stage", "timeout", "ms"}); !has) return has;
        if (w.Get("timeout") != "0") return testing::AssertionFailure() << "gave up at the deadline: " << w.line;
    }
    return testing::AssertionSuccess();
}

}  // namespace rec
