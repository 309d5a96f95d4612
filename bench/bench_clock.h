#pragma once
// The benchmarks' clock, the performance counter in seconds, and how they report a figure:
// the minimum of several runs, the run least disturbed by the rest of the machine, with the
// spread of the runs beside it.
#include <windows.h>

inline double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The runs of one figure.
struct Runs {
    double least = 1e300;
    double most = 0;
    void Add(double value)
    {
        if (value < least) least = value;
        if (value > most) most = value;
    }
};
