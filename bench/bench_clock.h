#pragma once
// The benchmarks' clock, the performance counter in seconds, and how they report a figure:
// the minimum of several runs, the run least disturbed by the rest of the machine, with the
// spread of the runs beside it.
#include <windows.h>

#include <cstdio>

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

// `runs` runs of one figure, each the seconds `run` answers.
template <class F>
Runs MeasureRuns(int runs, F run)
{
    Runs r;
    for (int i = 0; i < runs; ++i) r.Add(run());
    return r;
}

// Seconds per call of `tickFn` over `frames` calls, through a volatile pointer: the call is made
// every time, as a dispatcher makes it.
inline double PerTick(void (*tickFn)(), int frames)
{
    void (*volatile tick)() = tickFn;
    const double start = Now();
    for (int i = 0; i < frames; ++i) tick();
    return (Now() - start) / frames;
}

// One row of a figure's table: the least of its runs [the spread], and its ratio to `base`'s.
inline void PrintAgainst(const char* what, const Runs& r, const Runs& base)
{
    printf("| %s | %.1f ns [%.1f-%.1f] | %.1f x |\n", what, r.least * 1e9, r.least * 1e9, r.most * 1e9,
           r.least / base.least);
}
