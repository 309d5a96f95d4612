#pragma once
// A stand-in record's fields as the tests read them: present first, then their value, so that a
// field the stand-in stops writing fails the test that reads it instead of reading as 0.
#include <string>

#include <gtest/gtest.h>

#include "record.h"

namespace rec {

inline std::string Text(const Event& e, const std::string& key)
{
    EXPECT_TRUE(e.Has(key)) << "no field " << key << " in: " << e.line;
    return e.Get(key);
}

inline unsigned long long Number(const Event& e, const std::string& key)
{
    EXPECT_TRUE(e.Has(key)) << "no field " << key << " in: " << e.line;
    return e.Num(key);
}

}  // namespace rec
