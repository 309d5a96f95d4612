#pragma once
// A stand-in record's fields as the render tests read them, each checked present first
// (rec::HasFields), so that a field the stand-in stops writing fails the test that reads it
// instead of reading as 0.
#include <string>

#include <gtest/gtest.h>

#include "record.h"
#include "record_checks.h"

namespace rec {

inline std::string Text(const Event& e, const std::string& key)
{
    EXPECT_TRUE(HasFields(e, {key.c_str()}));
    return e.Get(key);
}

inline unsigned long long Number(const Event& e, const std::string& key)
{
    EXPECT_TRUE(HasFields(e, {key.c_str()}));
    return e.Num(key);
}

}  // namespace rec
